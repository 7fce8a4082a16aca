#pragma once

#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "monitor/WatchDlg.h"
#include "res/DialogRenderer.h"
#include "res/Resource.h"
#include "settings/ProfileStore.h"
#include "sim/ModemSimulator.h"

// A simulated modem on a pseudo-terminal, configured as the user's port 1
// in the user's own lumido.ini (the test runs with private XDG folders).
class MonitorFixture {
  public:
    // Starts the modem and writes the settings (section TARVOX) and the port map.
    bool Start(const std::map<std::string, std::string>& settings = {}) {
        std::string error;
        if (!sim.Start(&error)) {
            qWarning("no pseudo-terminal: %s", error.c_str());
            return false;
        }
        const std::string ini = CProfileStore::DefaultPath();
        std::filesystem::remove(ini);
        CProfileStore store(ini);
        bool ok = store.WriteString("TARVOX", "CommPort", "1") &&
                  store.WriteString("Ports", "COM1", sim.SlavePath());
        for (const auto& [key, value] : settings)
            ok = ok && store.WriteString("TARVOX", key, value);
        // The simulator keeps a descriptor of its own on the device.
        baseline = Openers();
        return ok;
    }

    // How many descriptors of this process have the modem's device open:
    // the monitor's port is open exactly when this is above the baseline.
    int Openers() const {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path(), ec) == sim.SlavePath())
                ++n;
        }
        return n;
    }
    bool PortOpen() const { return Openers() > baseline; }

    static QString Field(const QWidget& dlg, int id) {
        auto* edit = FindControl<QLineEdit>(dlg, id);
        return edit ? edit->text() : QStringLiteral("(no edit %1)").arg(id);
    }

    // The notice line's text, without its breaks between lines.
    static QString Notice(const QWidget& dlg) {
        auto* label = dlg.findChild<QLabel*>(QStringLiteral("noticeLine"));
        return label ? label->text().remove(QLatin1Char('\n')) : QString();
    }

    // Exit, and yes when the monitor asks whether to stop watching.
    static void ExitAnswering(QWidget& dlg) {
        auto* exit = FindControl<QPushButton>(dlg, IDCANCEL);
        QVERIFY(exit);
        QTest::mouseClick(exit, Qt::LeftButton);
        if (auto* question = dlg.findChild<QMessageBox*>(QStringLiteral("stopWatchingQuestion")))
            QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
    }

    CModemSimulator sim;
    int baseline = 0;
};
