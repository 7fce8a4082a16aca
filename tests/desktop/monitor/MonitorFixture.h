#pragma once

#include <unistd.h>

#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "monitor/WatchDlg.h"
#include "res/DialogRenderer.h"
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

    CModemSimulator sim;
    int baseline = 0;
};
