#pragma once

#include <cstdint>
#include <span>

// A dialog described as data: one row per control with its id, kind, text,
// position and size in dialog units, and style flags. RenderTemplate()
// (DialogRenderer.h) builds the widgets from it.

enum class ControlKind {
    PushButton,
    DefPushButton,  // the dialog's default button (Enter presses it)
    Edit,
    AutoCheckBox,
    Static,
    Icon,    // text: the number of the icon resource
    Custom,  // a control the dialog hosts itself; rendered as an empty placeholder
};

// Style flags of a control.
namespace ControlStyle {
inline constexpr uint32_t Visible = 1u << 0;
inline constexpr uint32_t Disabled = 1u << 1;
inline constexpr uint32_t TabStop = 1u << 2;
inline constexpr uint32_t Group = 1u << 3;
inline constexpr uint32_t Border = 1u << 4;
inline constexpr uint32_t AutoHScroll = 1u << 5;
inline constexpr uint32_t MultiLine = 1u << 6;
inline constexpr uint32_t Password = 1u << 7;  // typed characters shown masked
inline constexpr uint32_t AlignLeft = 1u << 8;
inline constexpr uint32_t AlignCenter = 1u << 9;
inline constexpr uint32_t ClipSiblings = 1u << 10;
}  // namespace ControlStyle

// Style flags of a dialog window.
namespace DialogStyle {
inline constexpr uint32_t Popup = 1u << 0;
inline constexpr uint32_t Caption = 1u << 1;
inline constexpr uint32_t SysMenu = 1u << 2;
inline constexpr uint32_t MinimizeBox = 1u << 3;
inline constexpr uint32_t ModalFrame = 1u << 4;
inline constexpr uint32_t Visible = 1u << 5;
}  // namespace DialogStyle

struct ControlRow {
    int id;  // kNoControlId for controls nobody addresses
    ControlKind kind;
    const char* text;  // nullptr: none
    int x, y, cx, cy;  // dialog units
    uint32_t style;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int x, y, cx, cy;  // dialog units; the size is the client area's
    uint32_t style;
    int fontPointSize;                     // the size the layout was drawn for; see DialogFont()
    std::span<const ControlRow> controls;  // in template order, which is the tab order
};

// The template with the given number, or nullptr.
const DialogTemplate* FindDialogTemplate(int id);
