/*
 * Keeps the main window's menus, accelerators and numbered strings in constant tables and hands
 * out views of them. The tables have static storage, so the spans and string views stay valid for
 * the whole run and the caller frees nothing.
 */
#include "res/MenuTable.h"

#include <array>

#include "res/Resource.h"

namespace {

constexpr std::array kHelpItems{
    MenuItem{"&About TARVOX...", ID_APP_ABOUT, {}},
    MenuItem{"Help", ID_HELP_CONTENTS, {}},
};

// The Help entry holds a span over kHelpItems, so that array has to be defined first.
constexpr std::array kMenuBar{
    MenuItem{"Go", ID_GO, {}},
    MenuItem{"Setup", ID_SETUP, {}},
    MenuItem{"&Help", 0, kHelpItems},
    MenuItem{"History", ID_HISTORY, {}},
};

// A command may have two keys: Ctrl+Z and Alt+Backspace both give ID_EDIT_UNDO.
constexpr std::array kAccelerators{
    Accelerator{"Ctrl+N", ID_FILE_NEW},         Accelerator{"Ctrl+O", ID_FILE_OPEN},
    Accelerator{"Ctrl+S", ID_FILE_SAVE},        Accelerator{"Ctrl+Z", ID_EDIT_UNDO},
    Accelerator{"Alt+Backspace", ID_EDIT_UNDO}, Accelerator{"Ctrl+X", ID_EDIT_CUT},
    Accelerator{"Shift+Del", ID_EDIT_CUT},      Accelerator{"Ctrl+C", ID_EDIT_COPY},
    Accelerator{"Ctrl+Ins", ID_EDIT_COPY},      Accelerator{"Ctrl+V", ID_EDIT_PASTE},
    Accelerator{"Shift+Ins", ID_EDIT_PASTE},    Accelerator{"F6", ID_NEXT_PANE},
    Accelerator{"Shift+F6", ID_PREV_PANE},
};

struct StringEntry {
    int id;
    std::string_view text;
};

constexpr std::array kStrings{
    StringEntry{kStringDocument, "TARVOX Windows Application\nTarvox\nTARVOX Document"},
    StringEntry{kStringAppTitle, "TARVOX Windows Application"},
    StringEntry{kStringUntitled, "Untitled"},
};

}  // namespace

std::span<const MenuItem> MainMenu() {
    return kMenuBar;
}

std::span<const Accelerator> MainAccelerators() {
    return kAccelerators;
}

std::string_view LoadResourceString(int id) {
    for (const StringEntry& s : kStrings) {
        // The first match wins, so ids must stay unique.
        if (s.id == id)
            return s.text;
    }
    return {};
}
