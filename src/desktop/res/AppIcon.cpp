/*
 * Builds the icon from an image in the Qt resources.
 */
#include "res/AppIcon.h"

QIcon AppIcon() {
    return QIcon(QStringLiteral(":/lumido/pager.png"));
}
