#pragma once

#include <QString>
#include <QStringList>

// Where the shipped manual "Lumido.hlp" may be, most specific first: beside
// an installed binary (<prefix>/share/lumido), the desktop's data folders,
// then the source tree the program was built from.
QStringList HelpSearchDirs();

// The first existing "Lumido.hlp" in the folders; empty when there is none.
QString FindHelpFile(const QStringList& dirs);

// What Help says when the manual cannot be shown: where it is and that no
// viewer opened it, or, with no manual found, where it was looked for.
QString HelpNotShownText(const QString& manual, const QStringList& dirs);
