#pragma once

#include <string>

class CProfileStore;

// Settings of our own, in section [Lumido] of lumido.ini: kept apart from
// the settings record and its key list, so GetSetting and SetSetting know
// nothing of them. Every key is off by default: a file without the section
// behaves as one that never had it.
struct LumidoSettings {
    // AT commands sent one by one after the port opens, separated by "|".
    std::string initString;
    // 1: the caller's number follows the time in the page.
    bool callerIdInPage = false;
    // How many times a page that the service did not take (BUSY, NO ANSWER,
    // NO DIALTONE, ERROR) is dialled again; 0 to kMaxRetries.
    int retries = 0;
    static constexpr int kMaxRetries = 9;
    // 1: the window program announces calls, pages and the port through the
    // desktop's notification service.
    bool notify = false;
    // 1: the window program keeps an icon in the system tray.
    bool trayIcon = false;
};

LumidoSettings LoadLumidoSettings(const CProfileStore& profile);
