// The desktop shell: start-up order, caption, menu, accelerators, routing,
// the About box and Help.

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "ModalWatcher.h"
#include "Patience.h"
#include "monitor/HistoryWnd.h"
#include "monitor/WatchDlg.h"
#include "res/Resource.h"
#include "shell/CmdTarget.h"
#include "shell/HelpFile.h"
#include "shell/MainFrame.h"
#include "shell/TarvoxApp.h"
#include "shell/TarvoxDoc.h"
#include "shell/TarvoxView.h"
#include "shell/TrayIcon.h"

namespace {

// The monitor runs on the built-in simulated modem, so no test touches a
// real serial port.
WatchDlgOptions Simulated() {
    WatchDlgOptions o;
    o.simulate = true;
    return o;
}

// Clicks the monitor's "Exit" (ends it at once) and closes any other dialog
// as Escape would.
void ExitOrClose(QWidget* w) {
    // The class is matched by name through the meta-object and the button by its visible text, so
    // renaming either one changes which path is taken. A CWatchDlg with no button reading "Exit"
    // falls through to the plain close below.
    if (w->inherits("CWatchDlg")) {
        for (auto* b : w->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("Exit")) {
                QTest::mouseClick(b, Qt::LeftButton);
                // Leaving here keeps the monitor from also being closed as Escape would close it,
                // once its own button has ended it.
                return;
            }
        }
    }
    ModalWatcher::Close(w);
}

// Types the path into the file dialog's name field and presses Enter, as a
// person would.
void TypeFileName(QFileDialog* files, const QString& path) {
    // "fileNameEdit" is the object name inside Qt's own file dialog; a native platform dialog has
    // no such child. A failed check here leaves only this helper, so the test is marked as failed
    // but its caller carries on.
    auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Presses the keys in the main window, once it is the active window again
// (a dialog that has just closed hands the activation back).
// Returns when the command has run, its dialogs included.
bool Press(QWidget* frame, const QKeySequence& keys) {
    frame->activateWindow();
    // Activation arrives as an event, so the event loop has to run until the window has it. On a
    // timeout no key is sent and the caller gets false, which the tests check with QVERIFY.
    if (!QTest::qWaitFor([frame] { return frame->isActiveWindow(); }))
        return false;
    QTest::keySequence(frame, keys);
    return true;
}

// Compares the raw text, ampersand included, so Help is found only as "&Help". Only the bar's own
// items are searched: an item inside a pop-up gives null, and menuCommandsOpenTheirDialogs relies
// on that to tell the two kinds apart.
QAction* MenuAction(QMenuBar* bar, const QString& text) {
    for (QAction* a : bar->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Records the URLs handed to the desktop for opening, instead of opening them.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public Q_SLOTS:
    // QDesktopServices calls this by its name as a string, so it has to stay a slot that takes one
    // QUrl.
    void open(const QUrl& url) { urls << url; }
};

// An application whose own About handler only records that it ran.
class SpyApp : public CTarvoxApp {
  public:
    explicit SpyApp(WatchDlgOptions o) : CTarvoxApp(o) {
        OnCommand(ID_APP_ABOUT, [this] { ++appAbout; });
    }
    int appAbout = 0;
};

// A command target with a handler for one command that counts its runs.
class Target : public CCmdTarget {
  public:
    // Without a handler the target stands in the route but does not take the command, so
    // RouteCommand has to go on to the next one. The id 7 registered here must match the one
    // routingAsksViewDocumentFrameApplicationInTurn sends.
    explicit Target(bool handles) {
        if (handles)
            OnCommand(7, [this] { ++runs; });
    }
    int runs = 0;
};

}  // namespace

// Each test that needs a running application builds its own through Started(), so no window or
// document carries over to the next. A function ending in _data feeds its rows to the test of the
// same name, which runs once per row.
class ShellTest : public QObject {
    Q_OBJECT

  private:
    // A started application, its first monitor closed.
    std::unique_ptr<SpyApp> Started() {
        auto app = std::make_unique<SpyApp>(Simulated());
        // InitInstance() does not return until the first monitor has ended, so the watcher that
        // ends it must exist beforehand. It goes away with this function, and a test's own watcher
        // therefore starts without that first CWatchDlg in its list.
        ModalWatcher watcher(ExitOrClose);
        app->InitInstance();
        CMainFrame* frame = app->GetMainWnd();
        frame->activateWindow();
        // QTRY_VERIFY leaves its function with a bare return on failure, which a function
        // returning a pointer cannot do; the lambda gives it a void one. On a timeout the test is
        // marked as failed, and the application is still returned.
        [&] { QTRY_VERIFY(frame->isActiveWindow()); }();
        return app;
    }

  private Q_SLOTS:
    void startsWithTheMonitorAloneThenShowsTheMainWindow() {
        CTarvoxApp app(Simulated());
        bool frameHiddenMeanwhile = false;
        QString captionMeanwhile;
        // Runs while the monitor is open, inside InitInstance(). It only copies what it sees into
        // the locals, and the checks follow once start-up is over, because a failing check in here
        // would leave the lambda and not the test.
        ModalWatcher watcher([&](QWidget* w) {
            // The window is tested for existence first, so the flag means "created but hidden" and
            // stays false if there is no main window yet.
            frameHiddenMeanwhile = app.GetMainWnd() && !app.GetMainWnd()->isVisible();
            captionMeanwhile = w->windowTitle();
            ExitOrClose(w);
        });
        QVERIFY(app.InitInstance());

        QCOMPARE(watcher.Seen(), QStringList{QStringLiteral("CWatchDlg")});
        QVERIFY(frameHiddenMeanwhile);
        QCOMPARE(captionMeanwhile, QStringLiteral("Lumido"));

        CMainFrame* frame = app.GetMainWnd();
        QVERIFY(frame->isVisible());
        QCOMPARE(frame->windowTitle(), QStringLiteral("TARVOX Windows Application - Untitled"));
        QCOMPARE(frame->size(), QSize(400, 300));
        // Searched for among the children, because asking a QMainWindow for its statusBar() would
        // create one.
        QVERIFY(frame->findChild<QStatusBar*>() == nullptr);
        QVERIFY(frame->findChildren<QToolBar*>().isEmpty());

        QStringList bar;
        for (QAction* a : frame->menuBar()->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{"Go", "Setup", "&Help", "History"}));
        QStringList help;
        // The result is used without a null check, which holds because the comparison above has
        // already ended the test if "&Help" is not on the bar.
        for (QAction* a : MenuAction(frame->menuBar(), "&Help")->menu()->actions())
            help << a->text();
        QCOMPARE(help, (QStringList{"&About TARVOX...", "Help"}));
    }

    void menuCommandsOpenTheirDialogs_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("Go") << "Go"
                            << "CWatchDlg";
        QTest::newRow("Setup") << "Setup"
                               << "CSetupDlg";
        QTest::newRow("About") << "&About TARVOX..."
                               << "CAboutDlg";
    }
    void menuCommandsOpenTheirDialogs() {
        QFETCH(QString, item);
        QFETCH(QString, dialog);
        auto app = Started();
        QMenuBar* bar = app->GetMainWnd()->menuBar();

        ModalWatcher watcher(ExitOrClose);
        // "Go" and "Setup" are on the bar and are clicked directly. "&About TARVOX..." is not, so
        // MenuAction gives null and the item is looked for in the Help pop-up.
        if (QAction* top = MenuAction(bar, item)) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        } else {
            // An item of the Help pop-up: open the pop-up, then click the item.
            QAction* helpMenu = MenuAction(bar, "&Help");
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(helpMenu).center());
            QMenu* menu = helpMenu->menu();
            // The pop-up must be showing before its item can be clicked at the position taken from
            // actionGeometry.
            QTRY_VERIFY(menu->isVisible());
            QAction* sub = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == item)
                    sub = a;
            QVERIFY(sub);
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(sub).center());
        }
        QTRY_COMPARE(watcher.Seen(), QStringList{dialog});
        // The dialog is noted while it is still open, so the test waits until it is gone before
        // the checks end and the application is destroyed.
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        // The view has the About handler, so the application's never runs.
        QCOMPARE(app->appAbout, 0);
    }

    void theHistoryItemOpensOneHistoryWindowBesideTheMainWindow() {
        auto app = Started();
        QMenuBar* bar = app->GetMainWnd()->menuBar();
        ModalWatcher watcher(ExitOrClose);
        // Two clicks, to show that the second one opens no further window while the first is still
        // there.
        for (int i = 0; i < 2; ++i) {
            QAction* item = MenuAction(bar, "History");
            QVERIFY(item);
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(item).center());
        }
        QTRY_VERIFY(app->GetMainWnd()->History() != nullptr);
        const QWidgetList windows = QApplication::topLevelWidgets();
        // Counts over all top-level windows, since History() gives just one pointer and could not
        // reveal a second window. The predicate's pointer counts as true when the cast succeeds.
        QCOMPARE(std::count_if(windows.begin(), windows.end(),
                               [](QWidget* w) { return qobject_cast<CHistoryWnd*>(w); }),
                 1);
        auto* window = app->GetMainWnd()->History();
        QVERIFY(window->isVisible() && window->isWindow());
        QCOMPARE(watcher.Seen(), QStringList{});  // no modal dialog
        QVERIFY(app->GetMainWnd()->isVisible());
    }

    void acceleratorsOpenWhatTheyShould_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QStringList>("dialogs");
        const QStringList none;
        QTest::newRow("Ctrl+N") << QKeySequence("Ctrl+N") << QStringList{"CWatchDlg"};
        // The file dialogs are closed without choosing: nothing else follows.
        QTest::newRow("Ctrl+O") << QKeySequence("Ctrl+O") << QStringList{"QFileDialog"};
        QTest::newRow("Ctrl+S") << QKeySequence("Ctrl+S") << QStringList{"QFileDialog"};
        // These keys must open no dialog and leave the window visible with its caption unchanged.
        // Each key's text also serves as its row name.
        for (const char* keys : {"Ctrl+Z", "Alt+Backspace", "Ctrl+X", "Shift+Del", "Ctrl+C",
                                 "Ctrl+Ins", "Ctrl+V", "Shift+Ins", "F6", "Shift+F6"})
            QTest::newRow(keys) << QKeySequence(keys) << none;
    }
    void acceleratorsOpenWhatTheyShould() {
        QFETCH(QKeySequence, keys);
        QFETCH(QStringList, dialogs);
        auto app = Started();
        CMainFrame* frame = app->GetMainWnd();

        ModalWatcher watcher(ExitOrClose);
        QVERIFY(Press(frame, keys));
        // The whole list is compared, so for Ctrl+O a monitor opening after the cancelled file
        // dialog would fail the row: the list would be QFileDialog, CWatchDlg.
        QCOMPARE(watcher.Seen(), dialogs);
        QVERIFY(frame->isVisible());
        QCOMPARE(frame->windowTitle(), QStringLiteral("TARVOX Windows Application - Untitled"));
    }

    void openingAFileNamesTheDocumentAndRunsTheMonitorAgain() {
        auto app = Started();
        QTemporaryDir dir;
        const QString path = dir.filePath("calls.tvx");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not read");
        }
        {
            QString captionDuringMonitor;
            ModalWatcher watcher([&](QWidget* w) {
                // One watcher serves both dialogs in turn. The file dialog gets the path; what
                // follows is the monitor, and the caption is read while it is up, which proves
                // that the document is named before the monitor runs.
                if (auto* files = qobject_cast<QFileDialog*>(w)) {
                    TypeFileName(files, path);
                    return;
                }
                captionDuringMonitor = app->GetMainWnd()->windowTitle();
                ExitOrClose(w);
            });
            // Press returns only after both dialogs have ended, so the list and the caption can be
            // compared straight away.
            QVERIFY(Press(app->GetMainWnd(), QKeySequence("Ctrl+O")));
            QCOMPARE(watcher.Seen(), (QStringList{"QFileDialog", "CWatchDlg"}));
            QCOMPARE(captionDuringMonitor,
                     QStringLiteral("TARVOX Windows Application - calls.tvx"));
            QCOMPARE(app->GetMainWnd()->windowTitle(),
                     QStringLiteral("TARVOX Windows Application - calls.tvx"));
        }
        // A new document is untitled again, and the monitor opens once more.
        ModalWatcher again(ExitOrClose);
        QVERIFY(Press(app->GetMainWnd(), QKeySequence("Ctrl+N")));
        QCOMPARE(again.Seen(), QStringList{"CWatchDlg"});
        QCOMPARE(app->GetMainWnd()->windowTitle(),
                 QStringLiteral("TARVOX Windows Application - Untitled"));
    }

    void savingStoresNothing() {
        auto app = Started();
        QTemporaryDir dir;
        const QString path = dir.filePath("saved.tvx");
        ModalWatcher watcher([&](QWidget* w) {
            auto* files = qobject_cast<QFileDialog*>(w);
            QVERIFY(files);
            QCOMPARE(files->acceptMode(), QFileDialog::AcceptSave);
            TypeFileName(files, path);
        });
        QVERIFY(Press(app->GetMainWnd(), QKeySequence("Ctrl+S")));
        QCOMPARE(watcher.Seen(), QStringList{"QFileDialog"});
        QVERIFY(!QFile::exists(path));
        // The whole folder is checked as well, so a file saved under another name, such as one
        // with an added suffix, would also be noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{});
        QCOMPARE(app->GetMainWnd()->windowTitle(),
                 QStringLiteral("TARVOX Windows Application - Untitled"));
    }

    void routingAsksViewDocumentFrameApplicationInTurn_data() {
        QTest::addColumn<QString>("handlers");  // which of v, d, f, a have a handler
        QTest::addColumn<QString>("runs");      // which one runs; empty: none
        QTest::newRow("all") << "vdfa"
                             << "v";
        QTest::newRow("view and app") << "va"
                                      << "v";
        QTest::newRow("document first") << "dfa"
                                        << "d";
        QTest::newRow("frame before app") << "fa"
                                          << "f";
        QTest::newRow("app last") << "a"
                                  << "a";
        QTest::newRow("nobody") << ""
                                << "";
    }
    void routingAsksViewDocumentFrameApplicationInTurn() {
        QFETCH(QString, handlers);
        QFETCH(QString, runs);
        // For the row "dfa", v has no handler and the null target is passed over, so d takes the
        // command and f and a are not reached: ran is "d" and handled is true. For the empty row
        // nobody runs it and handled must be false.
        Target v(handlers.contains('v')), d(handlers.contains('d')), f(handlers.contains('f')),
            a(handlers.contains('a'));
        // A missing document (a null target) is skipped.
        const bool handled = RouteCommand(7, {&v, nullptr, &d, &f, &a});
        QCOMPARE(handled, !runs.isEmpty());
        // Joins the letters of all targets that ran, so a command delivered twice shows up as,
        // say, "vd" and fails, which looking only for the expected target would miss.
        const QString ran = QString(v.runs ? "v" : "") + (d.runs ? "d" : "") + (f.runs ? "f" : "") +
                            (a.runs ? "a" : "");
        QCOMPARE(ran, runs);
    }

    void aboutBoxShowsVersionIconAndClosesEveryWay_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK") << "OK";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("Close") << "Close";
    }
    // The handler gathers the caption, icon and text while the box is open and then closes it in
    // the row's way. SendCommand returns only after that, so each way has to end the dialog for
    // the checks to be reached at all.
    void aboutBoxShowsVersionIconAndClosesEveryWay() {
        QFETCH(QString, how);
        auto app = Started();
        QString caption, text;
        bool hasIcon = false;
        ModalWatcher watcher([&](QWidget* w) {
            caption = w->windowTitle();
            for (auto* label : w->findChildren<QLabel*>()) {
                if (!label->pixmap().isNull())
                    hasIcon = true;
                // The texts of all labels are joined, so the version may stand in any one of them.
                text += label->text();
            }
            if (how == "OK") {
                for (auto* b : w->findChildren<QPushButton*>())
                    if (b->text() == "OK")
                        QTest::mouseClick(b, Qt::LeftButton);
            } else if (how == "Escape") {
                QTest::keyClick(w, Qt::Key_Escape);
            } else {
                w->close();
            }
        });
        QVERIFY(app->GetMainWnd()->SendCommand(ID_APP_ABOUT));
        QCOMPARE(watcher.Seen(), QStringList{"CAboutDlg"});
        QCOMPARE(caption, QStringLiteral("About TARVOX"));
        // The space after 1.5 is part of the check: "Version 1.51 " would not match.
        QVERIFY2(text.contains("Lumido Version 1.5 "), qPrintable(text));
        QVERIFY(hasIcon);
        QCOMPARE(app->appAbout, 0);
    }

    void helpOpensTheShippedManual() {
        // A manual in the user's data folder comes before the source tree's.
        const QString dataHome =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QVERIFY(QDir().mkpath(dataHome + "/lumido"));
        const QString manual = dataHome + "/lumido/Lumido.hlp";
        {
            QFile f(manual);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<html><body>Lumido</body></html>");
        }
        UrlRecorder recorder;
        // From here on, file URLs given to QDesktopServices go to recorder.open() and no viewer
        // starts.
        QDesktopServices::setUrlHandler("file", &recorder, "open");
        auto app = Started();
        ModalWatcher watcher;
        QVERIFY(app->GetMainWnd()->SendCommand(ID_HELP_CONTENTS));
        // The handler and the manual are removed before the comparisons, because a failing
        // comparison leaves the test at once. The handler must also be gone before the recorder is
        // destroyed.
        QDesktopServices::unsetUrlHandler("file");
        QFile::remove(manual);

        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(manual)});
        // An empty list means Help showed no message box, so the manual counted as opened.
        QCOMPARE(watcher.Seen(), QStringList{});
    }

    void helpWithNoViewerSaysWhereTheManualIs() {
        // No program that opens a file can be found.
        QTemporaryDir nothing;
        const QByteArray path = qgetenv("PATH");
        // On a Linux desktop Qt hands files to a helper program found through PATH; with only an
        // empty folder there, none is found. The old value is put back before the comparisons, so
        // that later tests get it even if one fails.
        qputenv("PATH", nothing.path().toLocal8Bit());
        auto app = Started();
        QStringList texts;
        ModalWatcher watcher([&texts](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                texts << box->text();
            ModalWatcher::Close(w);
        });
        QVERIFY(app->GetMainWnd()->SendCommand(ID_HELP_CONTENTS));
        qputenv("PATH", path);

        QCOMPARE(watcher.Seen(), QStringList{"QMessageBox"});
        const QString manual = FindHelpFile(HelpSearchDirs());
        // A manual must be found here, as otherwise the box would give the other message, the one
        // listing the searched folders.
        QVERIFY(!manual.isEmpty());
        // The box is compared with the text the same helper builds, and the next check pins down
        // that it ends with the manual's full path after a blank line.
        QCOMPARE(texts, QStringList{HelpNotShownText(manual, HelpSearchDirs())});
        QVERIFY2(texts[0].endsWith("\n\n" + manual), qPrintable(texts[0]));
    }

    void helpWithoutTheManualSaysWhereItLooked() {
        const QStringList dirs{"/opt/a", "/opt/b"};
        // An empty path selects the "not found" wording. The folders are only listed in the text,
        // one per line after a blank line, and need not exist.
        const QString text = HelpNotShownText(QString(), dirs);
        QVERIFY2(text.startsWith("The manual Lumido.hlp was not found."), qPrintable(text));
        QVERIFY2(text.endsWith("\n\n/opt/a\n/opt/b"), qPrintable(text));
    }

    void helpFileIsTheFirstThatExists() {
        QTemporaryDir root;
        const QString empty = root.filePath("empty"), shipped = root.filePath("shipped"),
                      later = root.filePath("later"), odd = root.filePath("odd");
        // For odd the path includes the manual's name, so Lumido.hlp is a folder there and must
        // not be taken for the manual. The folder empty gets nothing, and missing is never
        // created.
        for (const QString& d : {empty, shipped, later, odd + "/Lumido.hlp"})
            QVERIFY(QDir().mkpath(d));
        for (const QString& d : {shipped, later}) {
            QFile f(d + "/Lumido.hlp");
            // Opening for writing creates the file with no content, so its existence alone has to
            // be enough for FindHelpFile.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString missing = root.filePath("missing");
        // The first three are passed over: no folder, no manual in it, and a folder in the
        // manual's place. Both shipped and later have the file, and the earlier one in the list
        // wins.
        QCOMPARE(FindHelpFile({missing, empty, odd, shipped, later}), shipped + "/Lumido.hlp");
        // Nothing found: no file to hand to the viewer, so Help does nothing.
        QCOMPARE(FindHelpFile({missing, empty, odd}), QString());
        QCOMPARE(FindHelpFile({}), QString());
    }

    // The tray's tooltip shows the line's status as the text it is: a
    // tooltip takes what looks like markup for markup, and a status holds
    // text from the line and the settings (a device path, a caller's name).
    void theTrayTooltipShowsTheStatusAsItIs() {
        CWatchDlg monitor(Simulated());
        CTrayIcon tray;
        tray.Attach(&monitor);
        const QString status = QStringLiteral("Port <b>/dev/ttyS0</b> & <i>none</i> in use");
        // The signal is emitted by hand, so the status reaches the tray without a monitor having
        // to run.
        Q_EMIT monitor.textsChanged(status, QString(), QString());
        const QString tip = tray.Icon()->toolTip();
        // Read as a tooltip reads it.
        QTextDocument shown;
        // The same test a Qt tooltip uses to choose between markup and plain text. Given
        // unescaped, this status would be read as markup and come out as "Port /dev/ttyS0 & none
        // in use", with its tags gone.
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        QCOMPARE(shown.toPlainText(), status);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file must be included after
// it because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(ShellTest)
#include "ShellTest.moc"
