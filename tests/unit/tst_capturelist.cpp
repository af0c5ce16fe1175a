// The capture list operations on a real QListWidget in a real (offscreen) window.
#include <QtTest>

#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "capture/capturelist.h"

using namespace kolmir;

namespace {

// Runs the capture list functions on a real list widget and compares the resulting lines, the
// selected row and the remembered last capture with expected values. Qt Test calls init() and
// cleanup() around each test function and each table row, so every case starts with an empty list
// in a fresh window. Functions ending in _data fill the table that their namesake reads with
// QFETCH. The text of the last capture is kept outside the list, in a string that each test owns
// and passes to every capture, so it outlives the deletion of lines.
enum class Op { MoveUp, MoveDown, Delete, DeleteAll };

// The row of the one selected line, -1 when none, -2 when several.
int selectedRow(const QListWidget& list)
{
    // Asks for the selected items and not the current row, because the view can have a current
    // line that is not selected.
    const QList<QListWidgetItem*> selected = list.selectedItems();
    if (selected.isEmpty())
        return -1;
    // The value -2 equals no expected row, so a selection that grew to several lines fails the
    // comparison.
    return selected.size() == 1 ? list.row(selected.first()) : -2;
}

// Puts the list into a known state. A negative row skips the selection step and leaves the new
// lines unselected.
void fill(QListWidget& list, const QStringList& lines, int selected)
{
    list.clear();
    list.addItems(lines);
    // ClearAndSelect makes the row both current and selected, and drops any earlier selection.
    if (selected >= 0)
        list.setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
}

} // namespace

// Lets a QVariant hold an Op, which is how the test tables carry it. The macro specialises a Qt
// template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Op)

class tst_CaptureList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void captureLineLayout_data();
    void captureLineLayout();
    void captureSkipsRepeatOfLastCapture_data();
    void captureSkipsRepeatOfLastCapture();
    void capturedLineIsAppendedUnselected();
    void captureBeforeAnyFrameAddsNothing();
    void operationsKeepOrMoveTheSelection_data();
    void operationsKeepOrMoveTheSelection();
    void lineThatIsOnlyCurrentCountsAsNotSelected_data();
    void lineThatIsOnlyCurrentCountsAsNotSelected();
    void captureAndDeleteAllGiveTheListFocus_data();
    void captureAndDeleteAllGiveTheListFocus();

private:
    // Owns the two widgets below as their parent. All three pointers are usable only between
    // init() and cleanup().
    QWidget* m_window = nullptr;
    // A second widget that can take the keyboard focus, so a test can see the focus move to the
    // list.
    QLineEdit* m_other = nullptr;
    QListWidget* m_list = nullptr;
};

void tst_CaptureList::init()
{
    m_window = new QWidget;
    auto* layout = new QVBoxLayout(m_window);
    m_other = new QLineEdit(m_window);
    m_list = new QListWidget(m_window);
    // One line at most can be selected, which the expected single row in the tables relies on.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_other);
    layout->addWidget(m_list);
}

void tst_CaptureList::cleanup()
{
    // Deleting the window deletes its layout, the line edit and the list with it.
    delete m_window;
    m_window = nullptr;
}

void tst_CaptureList::captureLineLayout_data()
{
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<QString>("z");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("length");

    // 3 + 11 + 1 + 5 + 11 + 1 + 5 + 11 = 48 characters.
    QTest::newRow("aligned values")
        << "+    12.345" << "-     0.005" << "+  1234.000"
        << "X  +    12.345   Y  -     0.005   Z  +  1234.000" << 48;
    // The layout alone; a capture before any frame adds no such line.
    QTest::newRow("empty values") << "" << "" << "" << "X     Y     Z  " << 15;
    // Each field is 12 characters here, leading blanks included, and goes in untrimmed: 15 fixed
    // characters + 3 × 12 = 51.
    QTest::newRow("raw fields of an unchecked frame")
        << "  +0012.3450" << "  -0000.0050" << "  +1234.0000"
        << "X    +0012.3450   Y    -0000.0050   Z    +1234.0000" << 51;
}

void tst_CaptureList::captureLineLayout()
{
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(QString, z);
    QFETCH(QString, line);
    QFETCH(int, length);

    // The length is checked apart from the text, so a miscounted blank in the table's own line
    // shows up too.
    const QString got = captureLine(x, y, z);
    QCOMPARE(got, line);
    QCOMPARE(got.size(), length);
}

void tst_CaptureList::captureSkipsRepeatOfLastCapture_data()
{
    // Each step is a captured line, or "DELALL" / "DEL" (the last line selected
    // and deleted) between captures.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("lines");
    // What the remembered text must be after the last step, whether or not that step added a line.
    QTest::addColumn<QString>("lastpick");

    // The two readings differ only by 0.005 in X, the least change that must still count as a new
    // line here.
    const QString a = captureLine("+    1.000", "+    2.000", "+    3.000");
    const QString b = captureLine("+    1.005", "+    2.000", "+    3.000");

    QTest::newRow("same reading twice") << QStringList{a, a} << QStringList{a} << a;
    // Only the capture just before is compared. The third step finds b remembered, so a is added
    // again although the list already holds it.
    QTest::newRow("back to an earlier reading")
        << QStringList{a, b, a} << QStringList{a, b, a} << a;
    // Emptying the list does not forget the last capture: the second a is still a repeat, and the
    // list stays empty.
    QTest::newRow("delete all then same reading")
        << QStringList{a, "DELALL", a} << QStringList{} << a;
    QTest::newRow("delete all then new reading")
        << QStringList{a, "DELALL", b} << QStringList{b} << b;
    // Deleting the single line works the same way: a is gone from the list but still remembered,
    // so capturing it again adds nothing.
    QTest::newRow("delete the line then same reading")
        << QStringList{a, "DEL", a} << QStringList{} << a;
}

void tst_CaptureList::captureSkipsRepeatOfLastCapture()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, lines);
    QFETCH(QString, lastpick);

    QString pick;
    for (const QString& step : steps) {
        if (step == "DELALL") {
            deleteAll(*m_list);
        } else if (step == "DEL") {
            // A captured line arrives unselected, so it has to be selected before deleteSelected()
            // can act on it.
            m_list->setCurrentRow(m_list->count() - 1, QItemSelectionModel::ClearAndSelect);
            deleteSelected(*m_list);
        } else {
            const int before = m_list->count();
            const bool appended = captureInto(*m_list, step, pick);
            // The return value must tell whether the list grew by exactly one line. The next check
            // also rules out a refused capture that removes lines.
            QCOMPARE(appended, m_list->count() == before + 1);
            QCOMPARE(m_list->count() - before, appended ? 1 : 0);
        }
    }
    QCOMPARE(listLines(*m_list), lines);
    QCOMPARE(pick, lastpick);
}

void tst_CaptureList::capturedLineIsAppendedUnselected()
{
    QString pick;
    QVERIFY(captureInto(*m_list, "first", pick));
    QCOMPARE(selectedRow(*m_list), -1);

    captureInto(*m_list, "second", pick);
    // With row 0 selected, the next capture goes to row 2 and must leave the selection at row 0.
    m_list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    QVERIFY(captureInto(*m_list, "third", pick));
    QCOMPARE(listLines(*m_list), (QStringList{"first", "second", "third"}));
    QCOMPARE(selectedRow(*m_list), 0);
}

void tst_CaptureList::captureBeforeAnyFrameAddsNothing()
{
    QString pick;
    QVERIFY(!captureReading(*m_list, {}, {}, {}, pick));
    // The second call shows that the first left nothing behind: three empty values are refused
    // again, and the remembered text stays empty.
    QVERIFY(!captureReading(*m_list, {}, {}, {}, pick));
    QCOMPARE(m_list->count(), 0);
    QVERIFY(pick.isEmpty());

    // The first reading is captured as any other, raw fields of an unchecked frame included.
    QVERIFY(captureReading(*m_list, "       1.000", "       2 000", "       3.000", pick));
    QVERIFY(!captureReading(*m_list, "       1.000", "       2 000", "       3.000", pick));
    // A reading that differs from the last is added, so two lines result from the three captures
    // with values.
    QVERIFY(captureReading(*m_list, "+     5.000", "+    10.000", "+    15.000", pick));
    QCOMPARE(listLines(*m_list), (QStringList{"X         1.000   Y         2 000   Z         3.000",
                                              "X  +     5.000   Y  +    10.000   Z  +    15.000"}));
    QCOMPARE(pick, m_list->item(1)->text());
}

void tst_CaptureList::operationsKeepOrMoveTheSelection_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("selected");
    QTest::addColumn<Op>("op");
    QTest::addColumn<QStringList>("after");
    // Row -1 stands for no selection, both before and after the operation.
    QTest::addColumn<int>("selectedAfter");

    const QStringList abc{"a", "b", "c"};

    QTest::newRow("move up first line") << abc << 0 << Op::MoveUp << abc << 0;
    // The selection travels with the moved line: b goes from row 1 to row 0 and stays selected. At
    // either end of the list a move changes nothing.
    QTest::newRow("move up middle line") << abc << 1 << Op::MoveUp << QStringList{"b", "a", "c"} << 0;
    QTest::newRow("move up last line") << abc << 2 << Op::MoveUp << QStringList{"a", "c", "b"} << 1;
    QTest::newRow("move up nothing selected") << abc << -1 << Op::MoveUp << abc << -1;
    QTest::newRow("move up only line") << QStringList{"a"} << 0 << Op::MoveUp << QStringList{"a"} << 0;
    // Equal texts: the selection follows the index, not the first equal text.
    QTest::newRow("move up over an equal line")
        << QStringList{"a", "b", "a"} << 2 << Op::MoveUp << QStringList{"a", "a", "b"} << 1;

    QTest::newRow("move down last line") << abc << 2 << Op::MoveDown << abc << 2;
    QTest::newRow("move down first line") << abc << 0 << Op::MoveDown << QStringList{"b", "a", "c"} << 1;
    QTest::newRow("move down middle line") << abc << 1 << Op::MoveDown << QStringList{"a", "c", "b"} << 2;
    QTest::newRow("move down nothing selected") << abc << -1 << Op::MoveDown << abc << -1;
    QTest::newRow("move down only line") << QStringList{"a"} << 0 << Op::MoveDown << QStringList{"a"} << 0;

    QTest::newRow("delete nothing selected") << abc << -1 << Op::Delete << abc << -1;
    QTest::newRow("delete only line") << QStringList{"a"} << 0 << Op::Delete << QStringList{} << -1;
    // No line follows the deleted one, so the selection steps back from row 2 to the new last row,
    // 1.
    QTest::newRow("delete last of several") << abc << 2 << Op::Delete << QStringList{"a", "b"} << 1;
    // The line below slides into the gap: c takes row 1 and becomes the selected line, so repeated
    // deletes work downwards.
    QTest::newRow("delete middle line") << abc << 1 << Op::Delete << QStringList{"a", "c"} << 1;
    QTest::newRow("delete first line") << abc << 0 << Op::Delete << QStringList{"b", "c"} << 0;
    QTest::newRow("delete on empty list") << QStringList{} << -1 << Op::Delete << QStringList{} << -1;

    QTest::newRow("delete all") << abc << 1 << Op::DeleteAll << QStringList{} << -1;
    QTest::newRow("delete all on empty list") << QStringList{} << -1 << Op::DeleteAll << QStringList{} << -1;
}

void tst_CaptureList::operationsKeepOrMoveTheSelection()
{
    QFETCH(QStringList, before);
    QFETCH(int, selected);
    QFETCH(Op, op);
    QFETCH(QStringList, after);
    QFETCH(int, selectedAfter);

    // Selecting through fill() also makes the row current, the state in which the operations
    // normally find the list.
    fill(*m_list, before, selected);
    switch (op) {
    case Op::MoveUp: moveUp(*m_list); break;
    case Op::MoveDown: moveDown(*m_list); break;
    case Op::Delete: deleteSelected(*m_list); break;
    case Op::DeleteAll: deleteAll(*m_list); break;
    }

    QCOMPARE(listLines(*m_list), after);
    QCOMPARE(selectedRow(*m_list), selectedAfter);
    // Arrow keys go on from the selected line.
    if (selectedAfter >= 0)
        QCOMPARE(m_list->currentRow(), selectedAfter);
}

void tst_CaptureList::lineThatIsOnlyCurrentCountsAsNotSelected_data()
{
    QTest::addColumn<Op>("op");
    QTest::newRow("move up") << Op::MoveUp;
    QTest::newRow("move down") << Op::MoveDown;
    QTest::newRow("delete") << Op::Delete;
}

void tst_CaptureList::lineThatIsOnlyCurrentCountsAsNotSelected()
{
    QFETCH(Op, op);

    // The view may hold a current line without a selection (after focus comes in
    // by keyboard, or after a click with Ctrl clears it); nothing is selected then.
    fill(*m_list, {"a", "b", "c"}, -1);
    // NoUpdate moves the current row to 1 without touching the selection. The check after it
    // confirms this starting state before the operation runs.
    m_list->setCurrentRow(1, QItemSelectionModel::NoUpdate);
    QCOMPARE(selectedRow(*m_list), -1);

    if (op == Op::MoveUp)
        moveUp(*m_list);
    else if (op == Op::MoveDown)
        moveDown(*m_list);
    else
        deleteSelected(*m_list);

    // An operation that went by the current row would have moved or removed b.
    QCOMPARE(listLines(*m_list), (QStringList{"a", "b", "c"}));
    QCOMPARE(selectedRow(*m_list), -1);
}

void tst_CaptureList::captureAndDeleteAllGiveTheListFocus_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("capture of a new line") << "capture";
    QTest::newRow("capture of a repeat") << "repeat";
    QTest::newRow("capture before any frame") << "none";
    QTest::newRow("delete all") << "deleteAll";
}

void tst_CaptureList::captureAndDeleteAllGiveTheListFocus()
{
    QFETCH(QString, action);

    // Matches the one line in the list, so "a" counts as a repeat and "b" as new without a capture
    // beforehand.
    QString pick = "a";
    fill(*m_list, {"a"}, -1);
    m_window->show();
    m_window->activateWindow();
    // A widget reports focus only while its window is active, so the test waits for activation
    // before it places the focus.
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    // Starting with the focus elsewhere proves that the operation itself moved it to the list.
    m_other->setFocus();
    QVERIFY(m_other->hasFocus());

    if (action == "capture")
        QVERIFY(captureInto(*m_list, "b", pick));
    else if (action == "repeat")
        QVERIFY(!captureInto(*m_list, "a", pick));
    else if (action == "none")
        QVERIFY(!captureReading(*m_list, {}, {}, {}, pick));
    else
        deleteAll(*m_list);

    // The focus moves even when nothing is added. The remembered text changes only for the new
    // line; delete all leaves it at "a".
    QVERIFY(m_list->hasFocus());
    QCOMPARE(pick, action == "capture" ? QString("b") : QString("a"));
}

// Creates the application object that the widgets need before any test runs.
QTEST_MAIN(tst_CaptureList)
#include "tst_capturelist.moc"
