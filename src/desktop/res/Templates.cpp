/*
 * Lays out four dialogs as constant rows and finds them by number. The spans in kTemplates point
 * at the control arrays, which therefore stand above it. Control ids are unique only within one
 * dialog: 103 is an edit in three of them. By default a button's id, not its text, decides what a
 * click does, so the monitor's Exit, being IDCANCEL, closes the dialog as Cancel would.
 */
#include <array>

#include "res/DialogTemplate.h"
#include "res/Resource.h"

namespace {

using namespace ControlStyle;
using K = ControlKind;

// For edits the user types in; the PIN fields add Password. The monitor's edits spell out their
// own flags because they are Disabled, and one of them has no Border.
constexpr uint32_t kEdit = Visible | Border | TabStop | AutoHScroll;
// Has no TabStop, as a label takes no input. The About text and the PIN prompt differ in alignment
// or Group and list their flags themselves.
constexpr uint32_t kLabel = Visible | AlignLeft | Group;
// Serves the check box as well as the buttons. Test Dial does not use it: its row has TabStop
// without Visible.
constexpr uint32_t kButton = Visible | TabStop;

// The DialogStyle prefix is needed here: only ControlStyle is imported, and its Visible is bit 0,
// which in DialogStyle means Popup.
constexpr uint32_t kModalPopup = DialogStyle::Popup | DialogStyle::Caption | DialogStyle::SysMenu |
                                 DialogStyle::ModalFrame | DialogStyle::Visible;

// The About box.
constexpr std::array kAboutControls{
    ControlRow{kNoControlId, K::Icon, "2", 11, 17, 18, 20, Visible},
    ControlRow{kNoControlId, K::Static, "Lumido Version 1.5 \nCall-to-pager notifier", 40, 23, 119,
               21, Visible | AlignCenter},
    ControlRow{IDOK, K::DefPushButton, "OK", 176, 6, 32, 14, kButton | Group},
};

// The monitor. Control 106 is where the serial-port control sits; it has no
// face of its own, so it renders as an empty placeholder named after it.
constexpr std::array kWatchControls{
    ControlRow{IDCANCEL, K::PushButton, "Exit", 73, 26, 50, 14, kButton},
    ControlRow{103, K::Edit, nullptr, 3, 2, 119, 13,
               Visible | Disabled | MultiLine | AutoHScroll | TabStop},
    ControlRow{104, K::Edit, nullptr, 48, 25, 19, 16,
               Visible | Disabled | Border | AutoHScroll | TabStop},
    ControlRow{105, K::Edit, nullptr, 48, 46, 19, 16,
               Visible | Disabled | Border | AutoHScroll | TabStop},
    ControlRow{106, K::Custom, "IDC_COMM1", 103, 6, 16, 17, Visible | ClipSiblings | TabStop},
    ControlRow{107, K::PushButton, "Test Dial", 74, 45, 45, 10, TabStop},
    ControlRow{kNoControlId, K::Static, "Till Dialing", 3, 25, 40, 11, kLabel},
    ControlRow{kNoControlId, K::Static, "Waiting", 3, 47, 33, 12, kLabel},
};

// The setup dialog.
constexpr std::array kSetupControls{
    ControlRow{114, K::Edit, nullptr, 69, 4, 69, 12, kEdit},
    ControlRow{115, K::Edit, nullptr, 69, 21, 23, 12, kEdit},
    ControlRow{103, K::Edit, nullptr, 69, 48, 71, 12, kEdit},
    ControlRow{104, K::Edit, nullptr, 69, 62, 29, 12, kEdit},
    ControlRow{105, K::Edit, nullptr, 69, 76, 101, 13, kEdit},
    ControlRow{106, K::Edit, nullptr, 69, 90, 29, 12, kEdit},
    ControlRow{108, K::Edit, nullptr, 69, 104, 101, 13, kEdit},
    ControlRow{109, K::Edit, nullptr, 181, 104, 41, 13, kEdit | Password},
    ControlRow{110, K::Edit, nullptr, 69, 118, 30, 12, kEdit},
    ControlRow{111, K::Edit, nullptr, 69, 132, 101, 13, kEdit},
    ControlRow{112, K::Edit, nullptr, 69, 146, 30, 12, kEdit},
    ControlRow{IDOK, K::DefPushButton, "OK", 122, 204, 50, 14, kButton},
    ControlRow{IDCANCEL, K::PushButton, "Cancel", 56, 204, 50, 14, kButton},
    ControlRow{117, K::AutoCheckBox, "Call Minder Only", 153, 2, 70, 16, kButton},
    ControlRow{kNoControlId, K::Static, "Access Digit", 6, 50, 42, 8, kLabel},
    ControlRow{kNoControlId, K::Static, "Wait", 6, 93, 16, 8, kLabel},
    ControlRow{kNoControlId, K::Static, "Wait ", 6, 65, 19, 8, kLabel},
    ControlRow{kNoControlId, K::Static, "Access Number", 6, 80, 52, 8, kLabel},
    ControlRow{kNoControlId, K::Static, "Wait", 6, 150, 20, 8, kLabel},
    ControlRow{kNoControlId, K::Static, "Wait", 6, 121, 20, 8, kLabel},
    ControlRow{kNoControlId, K::Static, "Credit Card No.", 6, 110, 51, 8, kLabel},
    ControlRow{kNoControlId, K::Static, "Pager Number", 6, 134, 47, 8, kLabel},
    ControlRow{kNoControlId, K::Static, "Modem String", 6, 4, 50, 10, kLabel},
    ControlRow{kNoControlId, K::Static, "Comm Port", 6, 21, 56, 12, kLabel},
};

// The PIN prompt.
constexpr std::array kPinControls{
    ControlRow{103, K::Edit, nullptr, 15, 32, 31, 16, kEdit | Password},
    ControlRow{IDOK, K::DefPushButton, "OK", 58, 33, 50, 16, kButton},
    ControlRow{kNoControlId, K::Static, "Enter your credit card PIN", 15, 7, 93, 15,
               Visible | AlignLeft},
};

// Sizes must enclose the rows: in the setup dialog the buttons end at 204 + 14 = 218, inside the
// height of 219.
constexpr std::array kTemplates{
    DialogTemplate{kAboutTemplate, "About TARVOX", 34, 22, 217, 55, kModalPopup, 8, kAboutControls},
    DialogTemplate{kWatchTemplate, "Lumido", 0, 0, 129, 86, kModalPopup | DialogStyle::MinimizeBox,
                   8, kWatchControls},
    DialogTemplate{kSetupTemplate, "Dialog", 0, 0, 229, 219, kModalPopup, 8, kSetupControls},
    DialogTemplate{kPinTemplate, "PIN", 0, 0, 119, 57, kModalPopup, 8, kPinControls},
};

}  // namespace

// The result points into the static table, so it stays valid and is not the caller's to free. An
// unknown number such as 102 gives nullptr, and CTemplateDialog then renders no controls.
const DialogTemplate* FindDialogTemplate(int id) {
    for (const DialogTemplate& t : kTemplates) {
        if (t.id == id)
            return &t;
    }
    return nullptr;
}
