#pragma once

#include <QString>
#include <QStringList>

class QListWidget;

namespace kolmir {

// "X  " + x + " " + "  Y  " + y + " " + "  Z  " + z: three spaces before "Y" and
// "Z". With 11-character aligned values the line is 48 characters long.
QString captureLine(const QString& x, const QString& y, const QString& z);

// Gives `list` the focus and appends `line` at the end, not selected, unless it
// equals `lastpick` exactly; then `lastpick` becomes `line`. Returns whether a
// line was appended.
bool captureInto(QListWidget& list, const QString& line, QString& lastpick);

// Captures the reading x, y, z into `list` as captureInto does. Before any
// frame there is no reading (all three are empty): the list gets the focus and
// nothing is appended, so that no line without a value is ever exported.
bool captureReading(QListWidget& list, const QString& x, const QString& y, const QString& z, QString& lastpick);

// The moved line stays selected. Nothing happens unless exactly one line is
// selected, or when the line is already at that end of the list.
void moveUp(QListWidget& list);
void moveDown(QListWidget& list);

// Removes the selected line and selects the line that took its place, or the
// new last line when the last one was removed.
void deleteSelected(QListWidget& list);

// Empties the list and gives it the focus. The caller's lastpick is kept, so
// capturing the same reading again adds nothing.
void deleteAll(QListWidget& list);

QStringList listLines(const QListWidget& list);

} // namespace kolmir
