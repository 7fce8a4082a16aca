#pragma once

#include <string>
#include <vector>

#include "settings/CallerRules.h"

class CProfileStore;

// Settings of our own, in section [Lumido] of lumido.ini: kept apart from
// the settings record and its key list, so GetSetting and SetSetting know
// nothing of them. Every key is off by default: a file without the section
// behaves as one that never had it.
struct LumidoSettings {
    // AT commands sent one by one after the port opens, separated by "|"
    // (as written, NUL bytes and all: the sending refuses what a modem
    // cannot take).
    std::string initString;
    // 1: the caller's number follows the time in the page.
    bool callerIdInPage = false;
    // How many times a page that the service did not take (BUSY, NO ANSWER,
    // NO DIALTONE, ERROR) is dialled again; 0 to kMaxRetries.
    int retries = 0;
    static constexpr int kMaxRetries = 9;
    // Section [Names]: a name for each number the user knows.
    CCallerNames names;
    // Callers whose calls page no one, and, when not empty, the only ones
    // whose calls page.
    CCallerPatterns neverPage;
    CCallerPatterns pageOnly;
    // Words of NeverPage and PageOnly that are no pattern and no name in
    // [Names], with the key they stand in ("NeverPage: Ofice").
    std::vector<std::string> strangers;
    // A program run for each event the history records, with its arguments
    // (split as a shell splits words, but never run by one). Empty when the
    // value holds a NUL byte: no program could be given it as written.
    std::string onEvent;
    // Seconds before a program of OnEvent that has not ended is killed.
    int onEventTimeout = kDefaultOnEventTimeout;
    static constexpr int kDefaultOnEventTimeout = 30;
    static constexpr int kMaxOnEventTimeout = 3600;
    // 1: the window program announces calls, pages and the port through the
    // desktop's notification service.
    bool notify = false;
    // 1: the window program keeps an icon in the system tray.
    bool trayIcon = false;
    // 1: the desktop's notifications announce callers that NeverPage or
    // PageOnly hold back too; by default they are kept quiet there (the
    // monitor, the history and OnEvent still say them).
    bool announceHeld = false;
    // 0: with no pager number, the dial step leaves the line alone (no
    // probe): the call is reported, nothing else. With a number the probe
    // runs whatever this says, since the page carries its finding.
    bool probe = true;
    // Values that read otherwise than they are written (a number out of its
    // range or none, a NUL byte, two names for one number), one sentence
    // each, naming the key and the file: said at each opening and by
    // --check. The texts are read in full, never cut.
    std::vector<std::string> doubts;
    // The history file's size in MiB past which it becomes history.1, and
    // how many such old files (history.1 .. history.N) are kept. A busy
    // line's cycle writes about 350 bytes (call, ring, probe, page, result):
    // at 100 calls a day, 12 MB a year, so 4 MiB and 12 old files hold about
    // four years of it, and a year of 400 calls a day. A value out of range
    // is the default.
    int historyFileMiB = kDefaultHistoryFileMiB;
    int historyOldFiles = kDefaultHistoryOldFiles;
    static constexpr int kDefaultHistoryFileMiB = 4;
    static constexpr int kMaxHistoryFileMiB = 1024;
    static constexpr int kDefaultHistoryOldFiles = 12;
    static constexpr int kMaxHistoryOldFiles = 100;
};

LumidoSettings LoadLumidoSettings(const CProfileStore& profile);
