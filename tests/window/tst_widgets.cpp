// The reading controls alone: each must show exactly the text or state it
// holds, after any sequence of changes, as a stock widget draws it afresh.
#include <QtTest>

#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "widgets/historyview.h"
#include "widgets/refindicator.h"
#include "tests/support/rendering.h"
#include "widgets/valuelabel.h"

using namespace kolmir;
using namespace kolmir::test;

class tst_Widgets : public QObject
{
    Q_OBJECT

private slots:
    void valueLabelShowsItsCaption_data();
    void valueLabelShowsItsCaption();
    void rawBoxShowsWhatALineEditShows_data();
    void rawBoxShowsWhatALineEditShows();
    void historyShowsWhatAFreshViewShows_data();
    void historyShowsWhatAFreshViewShows();
    void historyKeepsASelectionOnItsCharacters();
    void historyIsSelectedAndCopiedFromTheKeyboard();
    void lampShowsItsColour_data();
    void lampShowsItsColour();
};

namespace {

QFont pointFont(double pt)
{
    QFont f;
    f.setPointSizeF(pt);
    return f;
}

// Paints what the widget asked for and lets the window's screen catch up.
void paintPending(QWidget* w)
{
    QCoreApplication::sendPostedEvents(w->window(), QEvent::UpdateRequest);
    QCoreApplication::processEvents();
}

// Each history line as the window puts it on top: 46 characters.
QString historyLine(int i)
{
    return QStringLiteral("X  +  %1  Y  -  %2  Z  +  %3")
        .arg(QString::number(i * 1.25, 'f', 3).rightJustified(8), QString::number(i * 0.5, 'f', 3).rightJustified(8),
             QString::number(i % 7, 'f', 3).rightJustified(8));
}

// The history after `lines` readings: newest first, cut at `limit` characters.
QString historyAfter(int lines, int limit)
{
    QString text;
    for (int i = 1; i <= lines; ++i)
        text = (historyLine(i) + u'\n' + text).left(limit);
    return text;
}

} // namespace

void tst_Widgets::valueLabelShowsItsCaption_data()
{
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<double>("pointSize");

    QTest::newRow("as the window opens") << QStringList{"0.000"} << 14.25;
    // Same length, same width: only the changed run is painted again.
    QTest::newRow("last digit changes") << QStringList{"+  6172.499", "+  6172.500"} << 14.25;
    QTest::newRow("first and last change") << QStringList{"+     1.000", "-     1.001"} << 14.25;
    QTest::newRow("one digit in the middle") << QStringList{"+    17.040", "+    17.940"} << 14.25;
    QTest::newRow("wider, then narrower") << QStringList{"+     0.001", "+ 123456.789", "-    10.000"} << 14.25;
    QTest::newRow("to nothing and back") << QStringList{"+    12.500", "", "+    12.500"} << 14.25;
    QTest::newRow("a long stream") << QStringList{"+     0.000", "+     0.125", "+     0.250", "+     1.375",
                                                   "-     1.375", "-    21.375", "+  4567.930"}
                                   << 14.25;
    QTest::newRow("small print") << QStringList{"+  6172.500", "-  6172.500"} << 9.0;
}

void tst_Widgets::valueLabelShowsItsCaption()
{
    QFETCH(QStringList, captions);
    QFETCH(double, pointSize);

    QWidget window;
    auto* label = new ValueLabel(QStringLiteral("8888.888"), &window);
    label->setFont(pointFont(pointSize));
    label->setGeometry(10, 10, 170, 30);
    window.resize(190, 50);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    paintPending(label);

    for (const QString& caption : captions) {
        label->setText(caption);
        paintPending(label);
        QCOMPARE(label->text(), caption);
        const QImage shown = shownOnScreen(label);
        const QImage expected = labelRendering(label, caption, Qt::AlignRight | Qt::AlignVCenter);
        QVERIFY2(sameUpToShift(shown, expected), qPrintable(caption));
    }
}

void tst_Widgets::rawBoxShowsWhatALineEditShows_data()
{
    QTest::addColumn<QStringList>("reads");

    const QString frame = QStringLiteral("X    1234.500      -2.000       0.0005\n");
    QTest::newRow("a frame") << QStringList{frame};
    // A digit changes in place: only its run is drawn again, inside the panel.
    QTest::newRow("one digit changes") << QStringList{frame, QString(frame).replace(u'4', u'7')};
    QTest::newRow("a short read, then a frame") << QStringList{QStringLiteral("X  12"), frame};
    QTest::newRow("a frame, then nothing") << QStringList{frame, QString()};
}

// The raw frame's box is drawn as a read-only line edit shows the same text:
// its panel, and the text at the left of the room inside it. The line feed,
// a control character, is shown as a space, as the line edit shows it.
void tst_Widgets::rawBoxShowsWhatALineEditShows()
{
    QFETCH(QStringList, reads);

    QWidget window;
    auto* box = new ValueLabel(QString(), &window);
    box->setAlignment(Qt::AlignLeft);
    box->setFramed(true);
    box->setGeometry(10, 10, 305, 25);
    auto* edit = new QLineEdit(&window);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    edit->setGeometry(10, 50, 305, 25);
    window.resize(330, 90);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (const QString& read : reads) {
        box->setText(read);
        edit->setText(read);
        paintPending(box);
        QVERIFY2(sameUpToShift(shownOnScreen(box), shownOnScreen(edit)), qPrintable(read));
    }
}

void tst_Widgets::historyShowsWhatAFreshViewShows_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("scrolled");

    QTest::newRow("one line") << 1 << 410 << false;
    // 8 whole lines of 47 characters with their line feeds, and 34 of a ninth.
    QTest::newRow("cut inside the ninth line") << 12 << 410 << false;
    // 47 x 2 = 94: the cut falls right after a line feed.
    QTest::newRow("cut after a line feed") << 5 << 94 << false;
    QTest::newRow("cut before a line feed") << 5 << 93 << false;
    // Nine lines in a view of seven or eight: scrolled to its last ones, the
    // first line drawn is not the document's first.
    QTest::newRow("scrolled to the end") << 12 << 410 << true;
}

// The view edits its text in place frame by frame; a stock view given the
// whole text at once shows what it must.
void tst_Widgets::historyShowsWhatAFreshViewShows()
{
    QFETCH(int, lines);
    QFETCH(int, limit);
    QFETCH(bool, scrolled);

    QWidget window;
    window.setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(&window);
    auto* history = new HistoryView;
    auto* fresh = new QPlainTextEdit;
    for (QPlainTextEdit* view : {static_cast<QPlainTextEdit*>(history), fresh}) {
        view->setFixedSize(385, 113);
        layout->addWidget(view);
    }
    fresh->setReadOnly(true);
    fresh->setTextInteractionFlags(history->textInteractionFlags());
    fresh->setLineWrapMode(QPlainTextEdit::NoWrap);
    fresh->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fresh->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fresh->document()->setDocumentMargin(history->document()->documentMargin());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Neither shows a text cursor.
    window.setFocus();

    for (int i = 1; i <= lines; ++i) {
        const QString text = historyAfter(i, limit);
        history->showHistory(text, qMin(historyLine(i).size() + 1, text.size()));
        paintPending(history);
    }
    const QString expected = historyAfter(lines, limit);
    QCOMPARE(history->toPlainText(), expected);
    fresh->setPlainText(expected);
    if (scrolled) {
        for (QPlainTextEdit* view : {static_cast<QPlainTextEdit*>(history), fresh})
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QVERIFY(history->verticalScrollBar()->value() > 0);
        paintPending(history);
    }
    paintPending(fresh);
    QCOMPARE(shownOnScreen(history->viewport()), shownOnScreen(fresh->viewport()));
    QCOMPARE(history->verticalScrollBar()->maximum(), fresh->verticalScrollBar()->maximum());
}

void tst_Widgets::historyKeepsASelectionOnItsCharacters()
{
    HistoryView history;
    history.resize(385, 113);
    history.showHistory(historyAfter(3, 410), historyLine(3).size() + 1);
    QTextCursor cursor = history.textCursor();
    // The whole second line, the reading of frame 2.
    const int start = int(historyLine(3).size()) + 1;
    cursor.setPosition(start);
    cursor.setPosition(start + int(historyLine(2).size()), QTextCursor::KeepAnchor);
    history.setTextCursor(cursor);
    QCOMPARE(history.textCursor().selectedText(), historyLine(2));

    for (int i = 4; i <= 6; ++i)
        history.showHistory(historyAfter(i, 410), historyLine(i).size() + 1);
    QCOMPARE(history.textCursor().selectedText(), historyLine(2));
}

void tst_Widgets::historyIsSelectedAndCopiedFromTheKeyboard()
{
    HistoryView history;
    history.resize(385, 113);
    history.show();
    QVERIFY(QTest::qWaitForWindowExposed(&history));
    history.setFocus();
    history.showHistory(historyAfter(2, 410), historyLine(2).size() + 1);

    // Shift+End from the start selects the newest line.
    QTest::keyClick(&history, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&history, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(history.textCursor().selectedText(), historyLine(2));
    QTest::keyClick(&history, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), historyLine(2));
    // Select all takes every line; the text stays as it was.
    QTest::keyClick(&history, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&history, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), historyAfter(2, 410));
    QCOMPARE(history.toPlainText(), historyAfter(2, 410));
}

void tst_Widgets::lampShowsItsColour_data()
{
    QTest::addColumn<QList<QColor>>("colours");

    const QColor red(255, 0, 0), white(255, 255, 255);
    QTest::newRow("white as the window opens") << QList<QColor>{white};
    QTest::newRow("lit") << QList<QColor>{red};
    QTest::newRow("lit, then out") << QList<QColor>{red, white};
    QTest::newRow("out, lit, out, lit") << QList<QColor>{white, red, white, red};
}

void tst_Widgets::lampShowsItsColour()
{
    QFETCH(QList<QColor>, colours);

    QWidget window;
    window.setPalette(QPalette(QColor(0, 0, 200)));
    window.setAutoFillBackground(true);
    auto* lamp = new RefIndicator(&window);
    lamp->setGeometry(10, 10, 17, 17);
    window.resize(40, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const QColor& colour : colours) {
        lamp->setFillColor(colour);
        paintPending(lamp);
        const QImage shown = shownOnScreen(lamp);
        // Filled inside its outline; outside the circle, what is behind it.
        QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), colour);
        QCOMPARE(QColor(shown.pixel(0, 0)), QColor(0, 0, 200));
    }
}

QTEST_MAIN(tst_Widgets)
#include "tst_widgets.moc"
