#pragma once

#include <QPalette>

// The colours of every dialog and message box of the program: a light grey
// background (192, 192, 192) and black text, whatever the desktop theme.
QPalette DialogPalette();

// Makes DialogPalette() the palette of every dialog, message boxes included.
// Call once, after the QApplication exists.
void ApplyDialogColours();
