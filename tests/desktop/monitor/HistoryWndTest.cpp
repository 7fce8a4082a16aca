// The History window on the offscreen platform: newest first, following the
// file as events are appended, also across its rotation.

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "Patience.h"
#include "monitor/HistoryWnd.h"
#include "watch/History.h"

namespace {

// Takes the fields by value, so callers can pass a braced list and it is moved on. The vector
// keeps them in the order written.
HistoryEvent Event(const std::string& when, const char* kind,
                   std::vector<std::pair<std::string, std::string>> fields) {
    return {when, kind, std::move(fields)};
}

// Gives an empty list when there is no such row, so a comparison fails with a message instead of
// dereferencing null.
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
                        // As an older version kept it: the card number as dialled.
                        {"dial", "ATM1DT4111[PIN]5550100,,,,,*4*3*5*2*414*205*5*25551234#"},
                        {"sent", "yes"}}),
             })
            QVERIFY(file.Append(e));
        QTRY_COMPARE(window.Events()->topLevelItemCount(), 3);
        QCOMPARE(Row(window.Events(), 0),
                 (QStringList{"2026-12-24 14:05:20", "Page",
                              "\"[-] [14 05] 5551234\" dialled "
                              "ATM1DT[CARD][PIN]5550100,,,,,*4*3*5*2*414*205*5*25551234#"}));
        QCOMPARE(Row(window.Events(), 2),
                 (QStringList{"2026-12-24 14:00:07", "Call", "5551234 (ALICE)"}));

        QVERIFY(file.Append(Event("2026-12-24 14:11:00", history::kPortLost,
                                  {{"detail", "Lost COM1 (/dev/ttyACM0): the port went away"}})));
        QVERIFY(std::filesystem::exists(path + ".1"));
        QTRY_COMPARE(window.Events()->topLevelItemCount(), 4);
        QCOMPARE(Row(window.Events(), 0).value(1), QStringLiteral("Port lost"));
        QCOMPARE(window.findChild<QLabel*>("historyNote")->text(), QString::fromStdString(path));

        // A caller's name as the file keeps it: UTF-8 shown as it is, what
        // acts on text spelt out.
        QVERIFY(file.Append(Event("2026-12-24 14:12:00", history::kCall,
                                  {{"number", "5551234"}, {"name", "Zo\xc3\xab\xe2\x80\xae"}})));
        QTRY_COMPARE(window.Events()->topLevelItemCount(), 5);
        QCOMPARE(Row(window.Events(), 0).value(2),
                 QString::fromUtf8("5551234 (Zo\xc3\xab\\u202e)"));

        const QString shot = QDir(QStringLiteral(LUMIDO_GRAB_DIR)).filePath("history.png");
        QVERIFY(window.grab().save(shot));
    }

    // A history of a gigabyte opens with its newest events, read from its
    // end; a pipe in the file's place is refused with the reason.
    void aHugeFileIsReadFromItsEndAndAPipeIsRefused() {
        const std::filesystem::path dir = std::filesystem::path(QDir::tempPath().toStdString()) /
                                          ("lumido-wnd-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string path = (dir / "history").string();
        { std::ofstream out(path); }
        std::filesystem::resize_file(path, std::uintmax_t{1} << 30);  // sparse: costs no disk
        std::ofstream(path, std::ios::app)
            << "\n"
            << history::FormatLine(Event("2026-12-24 14:00:07", history::kCall, {{"number", "1"}}))
            << history::FormatLine(Event("2026-12-24 14:00:08", history::kCall, {{"number", "2"}}));
        {
            CHistoryWnd window(path);
            QCOMPARE(window.Events()->topLevelItemCount(), 2);
            QCOMPARE(Row(window.Events(), 0).value(2), QStringLiteral("2"));
            // It looks no further back than 4 MiB of the file's end, read in
            // chunks of 64 KiB.
            QVERIFY(window.BytesRead() <= (uint64_t{4} << 20) + 64 * 1024);
        }
        std::filesystem::remove(path);
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        {
            CHistoryWnd window(path);
            QCOMPARE(window.findChild<QLabel*>("historyNote")->text(),
                     QString::fromStdString("Cannot read " + path + ": not a regular file"));
            QCOMPARE(window.Events()->topLevelItemCount(), 0);
        }
        std::filesystem::remove_all(dir);
    }
};

QTEST_MAIN(HistoryWndTest)
#include "HistoryWndTest.moc"
