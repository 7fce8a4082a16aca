// The History window on the offscreen platform: newest first, following the
// file as events are appended, also across its rotation.

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "monitor/HistoryWnd.h"
#include "watch/History.h"

namespace {

HistoryEvent Event(const std::string& when, const char* kind,
                   std::vector<std::pair<std::string, std::string>> fields) {
    return {when, kind, std::move(fields)};
}

QStringList Row(QTreeWidget* events, int row) {
    QTreeWidgetItem* item = events->topLevelItem(row);
    if (!item)
        return {};
    return {item->text(0), item->text(1), item->text(2)};
}

}  // namespace

class HistoryWndTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void listsNewestFirstAndFollowsTheFile() {
        const std::string path = history::DefaultPath();
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".1");
        CHistoryWnd window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.Events()->topLevelItemCount(), 0);
        QVERIFY(window.findChild<QLabel*>("historyNote")->text().startsWith("No history yet"));

        // Small, so that the fourth event rotates the file.
        CHistoryFile file(path, 150);
        for (const HistoryEvent& e : {
                 Event("2026-12-24 14:00:07", history::kCall,
                       {{"number", "5551234"}, {"name", "ALICE"}}),
                 Event("2026-12-24 14:05:01", history::kProbe, {{"result", "voicemail"}}),
                 Event("2026-12-24 14:05:20", history::kPage,
                       {{"text", "[-] [14 05] 5551234"},
                        {"dial", "ATM1DT[PIN]5550100,,,,,*4*3*5*2*414*205*5*25551234#"},
                        {"sent", "yes"}}),
             })
            QVERIFY(file.Append(e, nullptr));
        QTRY_COMPARE(window.Events()->topLevelItemCount(), 3);
        QCOMPARE(Row(window.Events(), 0),
                 (QStringList{"2026-12-24 14:05:20", "Page",
                              "\"[-] [14 05] 5551234\" dialled "
                              "ATM1DT[PIN]5550100,,,,,*4*3*5*2*414*205*5*25551234#"}));
        QCOMPARE(Row(window.Events(), 2),
                 (QStringList{"2026-12-24 14:00:07", "Call", "5551234 (ALICE)"}));

        QVERIFY(file.Append(Event("2026-12-24 14:11:00", history::kPortLost,
                                  {{"detail", "Lost COM1 (/dev/ttyACM0): the port went away"}}),
                            nullptr));
        QVERIFY(std::filesystem::exists(path + ".1"));
        QTRY_COMPARE(window.Events()->topLevelItemCount(), 4);
        QCOMPARE(Row(window.Events(), 0).value(1), QStringLiteral("Port lost"));
        QCOMPARE(window.findChild<QLabel*>("historyNote")->text(), QString::fromStdString(path));

        // A caller's name as the file keeps it: UTF-8 shown as it is, what
        // acts on text spelt out.
        QVERIFY(file.Append(Event("2026-12-24 14:12:00", history::kCall,
                                  {{"number", "5551234"}, {"name", "Zo\xc3\xab\xe2\x80\xae"}}),
                            nullptr));
        QTRY_COMPARE(window.Events()->topLevelItemCount(), 5);
        QCOMPARE(Row(window.Events(), 0).value(2),
                 QString::fromUtf8("5551234 (Zo\xc3\xab\\u202e)"));

        const QString shot = QDir(QStringLiteral(LUMIDO_GRAB_DIR)).filePath("history.png");
        QVERIFY(window.grab().save(shot));
    }
};

QTEST_MAIN(HistoryWndTest)
#include "HistoryWndTest.moc"
