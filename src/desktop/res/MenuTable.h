#pragma once

#include <span>
#include <string_view>

// Menu 2, accelerator table 2 and the string table, as data.

struct MenuItem {
    const char* text;
    int command;                      // 0 for a pop-up
    std::span<const MenuItem> popup;  // the pop-up's items; empty for a command
};

struct Accelerator {
    const char* keys;  // in QKeySequence's portable text form, e.g. "Ctrl+N"
    int command;
};

// The menu bar of the main window (menu 2), left to right.
std::span<const MenuItem> MainMenu();

// Accelerator table 2, in table order.
std::span<const Accelerator> MainAccelerators();

// The string with the given number; empty when the table has none.
std::string_view LoadResourceString(int id);
