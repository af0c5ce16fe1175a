#include "capture/capturelist.h"

#include <QListWidget>

namespace kolmir {

namespace {

// The row of the one selected line, or -1 unless exactly one line is selected.
// The current item is not used: it can be set without being selected.
int selectedRow(const QListWidget& list)
{
    const QList<QListWidgetItem*> selected = list.selectedItems();
    if (selected.size() != 1)
        return -1;
    return list.row(selected.first());
}

void selectRow(QListWidget& list, int row)
{
    list.setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

// Removing the current line makes the view select a neighbour on its own; the
// caller then selects the row it wants explicitly.
struct Move {
    int from;
    int to;
};

void moveLine(QListWidget& list, Move move)
{
    const int from = move.from;
    const int to = move.to;
    const QString text = list.item(from)->text();
    delete list.takeItem(from);
    list.insertItem(to, text);
    selectRow(list, to);
}

} // namespace

QString captureLine(const QString& x, const QString& y, const QString& z)
{
    return QStringLiteral("X  ") + x + QStringLiteral(" ") + QStringLiteral("  Y  ") + y
        + QStringLiteral(" ") + QStringLiteral("  Z  ") + z;
}

bool captureInto(QListWidget& list, const QString& line, QString& lastpick)
{
    list.setFocus();
    if (line == lastpick)
        return false;
    list.addItem(line);
    lastpick = line;
    return true;
}

bool captureReading(QListWidget& list, const QString& x, const QString& y, const QString& z, QString& lastpick)
{
    if (x.isEmpty() && y.isEmpty() && z.isEmpty()) {
        list.setFocus();
        return false;
    }
    return captureInto(list, captureLine(x, y, z), lastpick);
}

void moveUp(QListWidget& list)
{
    const int n = selectedRow(list);
    if (n <= 0)
        return;
    moveLine(list, {.from = n, .to = n - 1});
}

void moveDown(QListWidget& list)
{
    const int n = selectedRow(list);
    if (n < 0 || list.count() == n + 1)
        return;
    moveLine(list, {.from = n, .to = n + 1});
}

void deleteSelected(QListWidget& list)
{
    const int n = selectedRow(list);
    if (n < 0)
        return;
    const bool wasLast = list.count() == n + 1;
    delete list.takeItem(n);
    if (wasLast) {
        if (n - 1 >= 0)
            selectRow(list, n - 1);
        else
            list.clearSelection();
    } else {
        selectRow(list, n);
    }
}

void deleteAll(QListWidget& list)
{
    list.clear();
    list.setFocus();
}

QStringList listLines(const QListWidget& list)
{
    QStringList lines;
    lines.reserve(list.count());
    for (int i = 0; i < list.count(); ++i)
        lines.append(list.item(i)->text());
    return lines;
}

} // namespace kolmir
