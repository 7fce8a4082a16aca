#pragma once

#include <QIcon>

// The application icon (icon 2): the About box's icon and every window's.
QIcon AppIcon();
