#pragma once

// Resource numbers shared by the templates, the menu, the accelerators, the
// string table and the code that uses them.

// Dialog templates.
inline constexpr int kAboutTemplate = 100;
inline constexpr int kWatchTemplate = 101;
inline constexpr int kSetupTemplate = 103;
inline constexpr int kPinTemplate = 104;

// The document structure's resources: menu 2, accelerator table 2, the
// application icon 2 and the document strings 2.
inline constexpr int kMainResource = 2;

// Control ids every dialog shares.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// Controls that nothing addresses (labels, the About box's icon).
inline constexpr int kNoControlId = -1;

// Commands.
inline constexpr int ID_GO = 32768;
inline constexpr int ID_SETUP = 32769;
inline constexpr int ID_HELP_CONTENTS = 32770;
inline constexpr int ID_APP_ABOUT = 57664;
// Ours: the History window, after the menu's own items.
inline constexpr int ID_HISTORY = 32771;
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_EDIT_UNDO = 57643;
inline constexpr int ID_EDIT_CUT = 57635;
inline constexpr int ID_EDIT_COPY = 57634;
inline constexpr int ID_EDIT_PASTE = 57637;
inline constexpr int ID_NEXT_PANE = 57680;
inline constexpr int ID_PREV_PANE = 57681;

// Strings.
inline constexpr int kStringDocument = 2;
inline constexpr int kStringAppTitle = 57344;
inline constexpr int kStringUntitled = 61443;
