// The reading controls alone: each must show exactly the text or state it
// holds, after any sequence of changes, as a stock widget draws it afresh.
#include <QtTest>

#include <utility>

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include "widgets/bytemarks.h"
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
    void byteMarkIsNothingAReadingHolds_data();
    void byteMarkIsNothingAReadingHolds();
    void everyByteHasItsMark();
    void valueLabelShowsItsCaption_data();
    void valueLabelShowsItsCaption();
    void valueTooWideIsDrawnWholeAndSmaller_data();
    void valueTooWideIsDrawnWholeAndSmaller();
    void valueFarTooWideIsSqueezedAcross();
    void rawBoxShowsWhatALineEditShows_data();
    void rawBoxShowsWhatALineEditShows();
    void rawBoxDrawsEveryByteAsItsMark();
    void rawBoxTooLongIsDrawnSmaller_data();
    void rawBoxTooLongIsDrawnSmaller();
    void historyShowsWhatAFreshViewShows_data();
    void historyShowsWhatAFreshViewShows();
    void historyWrapsALineWiderThanThePane();
    void historyKeepsASelectionOnItsCharacters();
    void historyHoldsStillWhileTheMouseSelects();
    void historyIsSelectedFromTheKeyboardWhileLinesArrive_data();
    void historyIsSelectedFromTheKeyboardWhileLinesArrive();
    void historyCatchesUpWhenLetGo_data();
    void historyCatchesUpWhenLetGo();
    void historyIsCopiedWhileLinesStreamAtLineRate();
    void lampShowsItsColour_data();
    void lampShowsItsColour();
    void lampTellsAssistiveToolsItsState();
};

namespace {

constexpr int kHistoryLimit = 410;
const QString kHeldNote = QStringLiteral("已暂停滚动：按 Esc 或离开此处后继续");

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

// What is shown of the widget. At a scale factor other than 1 the offscreen
// platform hands back only part of a window's image: there the widget's own
// rendering at the screen's pixel ratio stands in for it.
QImage shown(QWidget* w)
{
    if (w->devicePixelRatioF() == 1)
        return shownOnScreen(w);
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What must be shown for each byte, written out range by range.
QString expectedMark(uchar byte)
{
    if (byte >= 0x20 && byte <= 0x7E)
        return QString(QChar(byte));
    if (byte < 0x20)
        return QString(QChar(char16_t(0x2400 + byte)));
    if (byte == 0x7F)
        return QStringLiteral("\u2421");
    return QStringLiteral("\uFFFD");
}

// A Song face, as the window uses, where one is installed.
QString installedSongFace()
{
    const QStringList installed = QFontDatabase::families();
    for (const char* face : {"SimSun", "AR PL UMing CN", "Noto Serif CJK SC"}) {
        if (installed.contains(QLatin1String(face)))
            return QLatin1String(face);
    }
    return {};
}

QString bytes(const QByteArray& raw)
{
    return QString::fromLatin1(raw);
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

// Gives the view one reading at a time, as the window does with each frame.
struct HistoryFeed {
    explicit HistoryFeed(HistoryView& v)
        : view(v)
    {
    }

    HistoryView& view;
    int lines = 0;
    QString text;

    void feed(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            ++lines;
            const QString line = historyLine(lines) + u'\n';
            text = (line + text).left(kHistoryLimit);
            view.showHistory(text, qMin(line.size(), text.size()));
        }
    }
};

// The line of the held text that starts at line `index` (0 the newest).
QString lineOf(const QString& text, int index)
{
    return text.split(u'\n').value(index);
}

// Where a click puts the caret at `position` of the view's text.
QPoint pointAt(QPlainTextEdit& view, int position)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(position);
    return view.cursorRect(cursor).center();
}

// A view of the size the window gives the history, shown in a window with
// a line edit to take the focus away.
struct HistoryWindow {
    QWidget window;
    HistoryView* history = nullptr;
    QLineEdit* other = nullptr;

    HistoryWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        // First in the focus chain: the window opens with the focus there.
        other = new QLineEdit(&window);
        history = new HistoryView(&window);
        history->setFixedSize(385, 113);
        layout->addWidget(history);
        layout->addWidget(other);
    }

    // Keys and the focus go to the active window only: where other windows
    // may hold the desktop, this one is made active before the test goes on.
    bool showActive()
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

// The raw frame's box, framed and left-aligned as the window has it, above a
// read-only line edit of the same size that draws the same text as Qt does.
std::pair<ValueLabel*, QLineEdit*> rawBoxBesideLineEdit(QWidget& window)
{
    auto* box = new ValueLabel(QString(), &window);
    box->setAlignment(Qt::AlignLeft);
    box->setFramed(true);
    box->setGeometry(10, 10, 305, 25);
    auto* edit = new QLineEdit(&window);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    edit->setGeometry(10, 50, 305, 25);
    window.resize(330, 90);
    // A text box's colour set in the palette: a native style then draws the
    // panel's state without fading from one to the next, so two pictures of
    // one state agree.
    QPalette palette = window.palette();
    palette.setBrush(QPalette::Base, palette.base());
    window.setPalette(palette);
    return {box, edit};
}

} // namespace

void tst_Widgets::byteMarkIsNothingAReadingHolds_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("mark");

    QTest::newRow("NUL") << 0x00 << QStringLiteral("\u2400");
    QTest::newRow("tab, not a space") << 0x09 << QStringLiteral("\u2409");
    QTest::newRow("line feed") << 0x0A << QStringLiteral("\u240A");
    QTest::newRow("carriage return") << 0x0D << QStringLiteral("\u240D");
    QTest::newRow("unit separator") << 0x1F << QStringLiteral("\u241F");
    QTest::newRow("DEL") << 0x7F << QStringLiteral("\u2421");
    QTest::newRow("0x80") << 0x80 << QStringLiteral("\uFFFD");
    QTest::newRow("0x9F, no blank") << 0x9F << QStringLiteral("\uFFFD");
    QTest::newRow("no-break space, not a space") << 0xA0 << QStringLiteral("\uFFFD");
    QTest::newRow("soft hyphen, not a minus") << 0xAD << QStringLiteral("\uFFFD");
    QTest::newRow("0xFF") << 0xFF << QStringLiteral("\uFFFD");
    QTest::newRow("space") << 0x20 << QStringLiteral(" ");
    QTest::newRow("minus") << 0x2D << QStringLiteral("-");
    QTest::newRow("tilde") << 0x7E << QStringLiteral("~");
}

void tst_Widgets::byteMarkIsNothingAReadingHolds()
{
    QFETCH(int, byte);
    QFETCH(QString, mark);
    QCOMPARE(QString(byteMark(uchar(byte))), mark);
    QCOMPARE(markedBytes(bytes(QByteArray("12") + char(byte) + "34")), QStringLiteral("12") + mark + "34");
}

void tst_Widgets::everyByteHasItsMark()
{
    QString all;
    QString expected;
    for (int b = 0; b < 256; ++b) {
        const QString mark = expectedMark(uchar(b));
        QCOMPARE(QString(byteMark(uchar(b))), mark);
        // A byte that is not printable ASCII is shown as no ASCII character.
        if (b < 0x20 || b > 0x7E)
            QVERIFY2(mark.front().unicode() > 0x7F, qPrintable(QString::number(b, 16)));
        all += QChar(b);
        expected += mark;
    }
    QCOMPARE(markedBytes(all), expected);
    // Characters beyond the bytes are kept.
    QCOMPARE(markedBytes(u"X\u4E2D\u2400"), QStringLiteral("X\u4E2D\u2400"));
}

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
    // Too wide, then fitting again: drawn at its own size once more.
    QTest::newRow("too wide and back") << QStringList{"+  6172.500", "-1234567890123.000", "+  6172.500"} << 14.25;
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
        if (QFontMetricsF(label->font()).horizontalAdvance(caption) > label->width())
            continue;
        const QImage expected = labelRendering(label, caption, Qt::AlignRight | Qt::AlignVCenter);
        QVERIFY2(sameUpToShift(shown(label), expected), qPrintable(caption));
    }
}

void tst_Widgets::valueTooWideIsDrawnWholeAndSmaller_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("size");

    // The window's value labels at 96 dots an inch: valx, then valy and valz.
    const QSize valx(113, 25), valy(113, 17), valz(121, 17);
    // X resolution 1000000 and the field -24.999.
    QTest::newRow("eight digits, the sign first") << QStringLiteral("-24999000.000") << valx;
    QTest::newRow("nine digits") << QStringLiteral("-249990000.000") << valx;
    QTest::newRow("positive, nine digits") << QStringLiteral("+ 249990000.000") << valx;
    QTest::newRow("in a short label") << QStringLiteral("-24999000.000") << valy;
    QTest::newRow("fifteen digits") << QStringLiteral("-123456789012345.000") << valz;
}

// A stock label given a font of the largest whole pixel size at which the
// text fits the label shows what must be seen: all of it, sign first.
void tst_Widgets::valueTooWideIsDrawnWholeAndSmaller()
{
    QFETCH(QString, caption);
    QFETCH(QSize, size);

    QWidget window;
    auto* label = new ValueLabel(QStringLiteral("+     0.000"), &window);
    label->setFont(pointFont(14.25));
    label->setGeometry(QRect(QPoint(10, 10), size));
    window.resize(size + QSize(20, 20));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    paintPending(label);
    label->setText(caption);
    paintPending(label);

    QFont fitted = label->font();
    int pixels = QFontInfo(fitted).pixelSize();
    QVERIFY2(pixels > ValueLabel::kSmallestPixelSize, "the font has no pixel size: no face drew it");
    QVERIFY(QFontMetricsF(fitted).horizontalAdvance(caption) > size.width());
    do {
        fitted.setPixelSize(--pixels);
    } while (pixels > ValueLabel::kSmallestPixelSize && QFontMetricsF(fitted).horizontalAdvance(caption) > size.width());
    QVERIFY(QFontMetricsF(fitted).horizontalAdvance(caption) <= size.width());

    const QImage expected = [&] {
        QLabel l(caption);
        l.setFont(fitted);
        l.setPalette(label->palette());
        l.setAutoFillBackground(true);
        l.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l.setMargin(0);
        l.setIndent(0);
        l.resize(size);
        return l.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }();
    QVERIFY2(sameUpToShift(shown(label), expected), qPrintable(caption));
    QCOMPARE(label->text(), caption);
    QCOMPARE(label->shownText(), caption);
}

// A text no print size fits is drawn at the smallest, squeezed across to the
// label's width: still all of it, right-aligned.
void tst_Widgets::valueFarTooWideIsSqueezedAcross()
{
    const QString caption = QStringLiteral("-") + QString(300, u'9') + QStringLiteral(".000");
    const QSize size(113, 25);
    QWidget window;
    auto* label = new ValueLabel(QString(), &window);
    label->setFont(pointFont(14.25));
    label->setGeometry(QRect(QPoint(10, 10), size));
    window.resize(size + QSize(20, 20));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    label->setText(caption);
    paintPending(label);

    QFont smallest = label->font();
    smallest.setPixelSize(ValueLabel::kSmallestPixelSize);
    const QFontMetricsF metrics(smallest);
    const qreal width = metrics.horizontalAdvance(caption);
    const qreal squeeze = (size.width() - 1) / width;
    const qreal dpr = label->devicePixelRatioF();
    QImage expected((QSizeF(size) * dpr).toSize(), QImage::Format_RGB32);
    expected.setDevicePixelRatio(dpr);
    expected.fill(label->palette().window().color());
    {
        QPainter painter(&expected);
        painter.setFont(smallest);
        painter.setPen(label->palette().windowText().color());
        painter.translate(size.width() - width * squeeze, (size.height() - metrics.height()) / 2 + metrics.ascent());
        painter.scale(squeeze, 1);
        painter.drawText(QPointF(0, 0), caption);
    }
    QVERIFY(sameUpToShift(shown(label), expected));
}

void tst_Widgets::rawBoxShowsWhatALineEditShows_data()
{
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QStringList>("marked");
    QTest::addColumn<bool>("songFace");

    const QString frame = QStringLiteral("X    1234.500      -2.000       0.0005\n");
    const QString frameShown = QStringLiteral("X    1234.500      -2.000       0.0005\u240A");
    QTest::newRow("a frame") << QStringList{frame} << QStringList{frameShown} << false;
    // Printable bytes only: where the line stands, at every scale, in the
    // default face and in the window's.
    QTest::newRow("a frame without its line feed") << QStringList{frame.chopped(1)} << QStringList{frame.chopped(1)} << false;
    QTest::newRow("a frame without its line feed, Song face") << QStringList{frame.chopped(1)}
                                                              << QStringList{frame.chopped(1)} << true;
    QTest::newRow("a frame, Song face") << QStringList{frame} << QStringList{frameShown} << true;
    QTest::newRow("a damaged read, Song face") << QStringList{bytes("X  \xad\xff\x01" "12\t")}
                                               << QStringList{QStringLiteral("X  \uFFFD\uFFFD\u240112\u2409")} << true;
    // A digit changes in place: only its run is drawn again, inside the panel.
    QTest::newRow("one digit changes") << QStringList{frame, QString(frame).replace(u'4', u'7')}
                                       << QStringList{frameShown, QString(frameShown).replace(u'4', u'7')} << false;
    QTest::newRow("a short read, then a frame") << QStringList{QStringLiteral("X  12"), frame}
                                                << QStringList{QStringLiteral("X  12"), frameShown} << false;
    QTest::newRow("a frame, then nothing") << QStringList{frame, QString()} << QStringList{frameShown, QString()} << false;
    QTest::newRow("a soft hyphen among digits") << QStringList{bytes("X12\xad" "34")}
                                                << QStringList{QStringLiteral("X12\uFFFD34")} << false;
    QTest::newRow("a tab and a NUL") << QStringList{bytes(QByteArray("X12\t34\0 56", 10))}
                                     << QStringList{QStringLiteral("X12\u240934\u2400 56")} << false;
    QTest::newRow("bytes 0x7F to 0x9F") << QStringList{bytes("1\x7f\x80\x9f" "2")}
                                        << QStringList{QStringLiteral("1\u2421\uFFFD\uFFFD2")} << false;
    QTest::newRow("a damaged read, then a frame") << QStringList{bytes("X  \xad\xff\x01" "12"), frame}
                                                  << QStringList{QStringLiteral("X  \uFFFD\uFFFD\u240112"), frameShown} << false;
}

// The raw frame's box is drawn as a read-only line edit holding the read's
// marks shows them: its panel, and the text at the left of the room inside
// it, to the device pixel, at every scale. Assistive tools read the marks.
void tst_Widgets::rawBoxShowsWhatALineEditShows()
{
    QFETCH(QStringList, reads);
    QFETCH(QStringList, marked);
    QFETCH(bool, songFace);

    QWidget window;
    if (songFace) {
        const QString face = installedSongFace();
        if (face.isEmpty())
            QSKIP("no Song face installed");
        window.setFont(QFont(face));
    }
    auto [box, edit] = rawBoxBesideLineEdit(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (qsizetype i = 0; i < reads.size(); ++i) {
        box->setText(reads[i]);
        edit->setText(marked[i]);
        paintPending(box);
        QCOMPARE(box->text(), reads[i]);
        QCOMPARE(shown(box), shown(edit));
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(box);
        QVERIFY(access);
        QCOMPARE(access->text(QAccessible::Value), marked[i]);
        QCOMPARE(access->text(QAccessible::Name), marked[i]);
    }
}

// Every byte between printable ones, in the default face and in the
// window's, drawn and heard as its mark.
void tst_Widgets::rawBoxDrawsEveryByteAsItsMark()
{
    QWidget window;
    auto [box, edit] = rawBoxBesideLineEdit(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStringList faces{QString()};
    if (const QString song = installedSongFace(); !song.isEmpty())
        faces.append(song);
    for (const QString& face : faces) {
        window.setFont(face.isEmpty() ? QFont() : QFont(face));
        for (int b = 0; b < 256; ++b) {
            const QString read = QStringLiteral("X12") + QChar(b) + QStringLiteral("34");
            const QString expected = QStringLiteral("X12") + expectedMark(uchar(b)) + QStringLiteral("34");
            box->setText(read);
            edit->setText(expected);
            paintPending(box);
            const QString which = QStringLiteral("byte 0x%1 %2").arg(b, 2, 16, QLatin1Char('0')).arg(face);
            QVERIFY2(shown(box) == shown(edit), qPrintable(which));
            const QString heard = QAccessible::queryAccessibleInterface(box)->text(QAccessible::Value);
            QVERIFY2(heard == expected, qPrintable(which));
        }
    }
}

void tst_Widgets::rawBoxTooLongIsDrawnSmaller_data()
{
    QTest::addColumn<QString>("read");

    QString controls;
    for (int i = 0; i < 41; ++i)
        controls += QChar(i % 32);
    QTest::newRow("41 control bytes") << controls;
    QTest::newRow("a long read of digits") << QStringLiteral("X    1234.500      -2.000       0.0005  12345678901234");
    QTest::newRow("high bytes and a frame") << bytes("\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfeX    1234.500      -2.000       0.0005\n");
}

// A read the box cannot show at its own size is drawn as a line edit shows it
// at the largest whole pixel size at which the line edit shows all of it,
// which is where it draws the same with its cursor at the start and the end.
void tst_Widgets::rawBoxTooLongIsDrawnSmaller()
{
    QFETCH(QString, read);

    QWidget window;
    const auto [box, edit_] = rawBoxBesideLineEdit(window);
    // A plain pointer for the lambda below: not every compiler captures a structured binding.
    QLineEdit* const edit = edit_;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QString marks = markedBytes(read);
    edit->setText(marks);
    auto showsAll = [&] {
        edit->setCursorPosition(0);
        const QImage start = edit->grab().toImage();
        edit->setCursorPosition(int(marks.size()));
        return edit->grab().toImage() == start;
    };
    QVERIFY(!showsAll());
    QFont f = edit->font();
    int pixels = QFontInfo(f).pixelSize();
    do {
        f.setPixelSize(--pixels);
        edit->setFont(f);
    } while (!showsAll() && pixels > 1);
    QVERIFY(pixels >= ValueLabel::kSmallestPixelSize);
    edit->setCursorPosition(0);

    box->setText(read);
    paintPending(box);
    paintPending(edit);
    QCOMPARE(shown(box), shown(edit));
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
    fresh->setLineWrapMode(QPlainTextEdit::WidgetWidth);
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
    QCOMPARE(shown(history->viewport()), shown(fresh->viewport()));
    QCOMPARE(history->verticalScrollBar()->maximum(), fresh->verticalScrollBar()->maximum());
}

// A reading wider than the pane (values of many digits) is wrapped: every
// character stands inside the pane, as a stock view wrapping it shows it.
void tst_Widgets::historyWrapsALineWiderThanThePane()
{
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
    fresh->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    fresh->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fresh->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fresh->document()->setDocumentMargin(history->document()->documentMargin());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setFocus();

    // Fifteen digits on each axis: wider than the pane in any face.
    const QString wide = QStringLiteral("X  -123456789012345.000  Y  -123456789012345.000  Z  +  123456789012345.000");
    QVERIFY(QFontMetricsF(history->font()).horizontalAdvance(wide) > history->viewport()->width());
    QString text;
    for (const QString& line : {historyLine(1), historyLine(2), wide, historyLine(3)}) {
        text = (line + u'\n' + text).left(kHistoryLimit);
        history->showHistory(text, line.size() + 1);
        paintPending(history);
    }
    fresh->setPlainText(text);
    paintPending(fresh);
    QCOMPARE(shown(history->viewport()), shown(fresh->viewport()));

    const QTextBlock block = history->document()->findBlockByNumber(1);
    QCOMPARE(block.text(), wide);
    QVERIFY(block.layout()->lineCount() > 1);
    for (int i = 0; i < block.layout()->lineCount(); ++i) {
        const QTextLine line = block.layout()->lineAt(i);
        QVERIFY(line.x() + line.naturalTextWidth() <= history->viewport()->width());
    }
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

// From the press of the button the pane holds still: a drag over two lines
// while readings keep coming selects those two lines, and Ctrl+C copies them.
void tst_Widgets::historyHoldsStillWhileTheMouseSelects()
{
    HistoryWindow w;
    QVERIFY(w.showActive());
    HistoryView& history = *w.history;
    HistoryFeed feed{history};
    feed.feed(4);
    paintPending(&history);
    auto* note = history.findChild<QLabel*>(QStringLiteral("heldNote"));
    QVERIFY(note);
    QVERIFY(!note->isVisible());

    const QString held = history.toPlainText();
    const int second = int(lineOf(held, 0).size()) + 1;
    const int thirdEnd = second + int(lineOf(held, 1).size()) + 1 + int(lineOf(held, 2).size());
    QTest::mousePress(history.viewport(), Qt::LeftButton, {}, pointAt(history, second));
    QVERIFY(history.isHeld());
    feed.feed(3);
    QTest::mouseMove(history.viewport(), pointAt(history, thirdEnd));
    feed.feed(3);
    QTest::mouseRelease(history.viewport(), Qt::LeftButton, {}, pointAt(history, thirdEnd));
    feed.feed(3);

    QCOMPARE(history.toPlainText(), held);
    QCOMPARE(history.text(), feed.text);
    QTest::keyClick(&history, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), lineOf(held, 1) + u'\n' + lineOf(held, 2));
    // The pane says it holds still, in a strip of its own below the lines.
    paintPending(&history);
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), kHeldNote);
    QVERIFY(note->geometry().top() > history.viewport()->geometry().bottom());
}

void tst_Widgets::historyIsSelectedFromTheKeyboardWhileLinesArrive_data()
{
    QTest::addColumn<bool>("clickSecondLine");
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<int>("fromLine");
    QTest::addColumn<int>("lineCount");

    // A caret placed with a click stays where it was put.
    QTest::newRow("Shift+Down from a click")
        << true << QList<QKeyCombination>{Qt::ShiftModifier | Qt::Key_Down} << 1 << 1;
    QTest::newRow("Shift+Down twice from a click")
        << true << QList<QKeyCombination>{Qt::ShiftModifier | Qt::Key_Down, Qt::ShiftModifier | Qt::Key_Down}
        << 1 << 2;
    QTest::newRow("Shift+End from a click") << true << QList<QKeyCombination>{Qt::ShiftModifier | Qt::Key_End} << 1
                                            << 0;
    QTest::newRow("Shift+End from the start")
        << false << QList<QKeyCombination>{Qt::ControlModifier | Qt::Key_Home, Qt::ShiftModifier | Qt::Key_End} << 0
        << 0;
    QTest::newRow("Shift+Right along a line")
        << true << QList<QKeyCombination>(46, Qt::ShiftModifier | Qt::Key_Right) << 1 << 0;
    // Line count -1: every line held.
    QTest::newRow("Ctrl+A") << false << QList<QKeyCombination>{Qt::ControlModifier | Qt::Key_A} << 0 << -1;
}

// With readings arriving between every two keys, the keys select what the
// person saw when the pane took hold: a line (count 0), a line and its line
// feed and those below it (count n), or all of it.
void tst_Widgets::historyIsSelectedFromTheKeyboardWhileLinesArrive()
{
    QFETCH(bool, clickSecondLine);
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(int, fromLine);
    QFETCH(int, lineCount);

    HistoryWindow w;
    QVERIFY(w.showActive());
    HistoryView& history = *w.history;
    HistoryFeed feed{history};
    feed.feed(5);
    w.other->setFocus();
    paintPending(&history);

    const QString held = history.toPlainText();
    if (clickSecondLine) {
        QTest::mouseClick(history.viewport(), Qt::LeftButton, {}, pointAt(history, int(lineOf(held, 0).size()) + 1));
    } else {
        history.setFocus(Qt::TabFocusReason);
    }
    QVERIFY(history.hasFocus());
    for (const QKeyCombination key : keys) {
        feed.feed(2);
        QTest::keyClick(&history, key.key(), key.keyboardModifiers());
    }
    feed.feed(2);
    QTest::keyClick(&history, Qt::Key_C, Qt::ControlModifier);

    QString expected;
    if (lineCount < 0) {
        expected = held;
    } else if (lineCount == 0) {
        expected = lineOf(held, fromLine);
    } else {
        for (int i = 0; i < lineCount; ++i)
            expected += lineOf(held, fromLine + i) + u'\n';
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QCOMPARE(history.toPlainText(), held);
}

void tst_Widgets::historyCatchesUpWhenLetGo_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("Esc") << QStringLiteral("escape");
    QTest::newRow("Tab to the next control") << QStringLiteral("tab");
    QTest::newRow("another control takes the focus") << QStringLiteral("other");
}

// Let go, the pane shows the newest lines at once and the note goes; every
// line given while it held still is there, and later ones follow as usual.
void tst_Widgets::historyCatchesUpWhenLetGo()
{
    QFETCH(QString, how);

    HistoryWindow w;
    QVERIFY(w.showActive());
    HistoryView& history = *w.history;
    HistoryFeed feed{history};
    feed.feed(3);
    QTest::mouseClick(history.viewport(), Qt::LeftButton, {}, pointAt(history, 2));
    QTest::keyClick(&history, Qt::Key_End, Qt::ShiftModifier);
    QVERIFY(history.isHeld());
    const QString held = history.toPlainText();
    QSignalSpy heldChanges(&history, &HistoryView::heldChanged);
    feed.feed(4);
    QCOMPARE(history.toPlainText(), held);

    if (how == QLatin1String("escape"))
        QTest::keyClick(&history, Qt::Key_Escape);
    else if (how == QLatin1String("tab"))
        QTest::keyClick(&history, Qt::Key_Tab);
    else
        w.other->setFocus();
    QVERIFY(!history.isHeld());
    QCOMPARE(heldChanges.size(), 1);
    QCOMPARE(history.toPlainText(), feed.text);
    QCOMPARE(feed.text, historyAfter(7, kHistoryLimit));
    if (how == QLatin1String("escape"))
        QVERIFY(!history.textCursor().hasSelection());
    paintPending(&history);
    QVERIFY(!history.findChild<QLabel*>(QStringLiteral("heldNote"))->isVisible());
    feed.feed();
    QCOMPARE(history.toPlainText(), historyAfter(8, kHistoryLimit));
}

// Readings streaming at the device's line rate from a timer, as they come
// from the port: a mouse selection and its copy are made between them. Each
// step waits for more readings to have come, never for a time.
void tst_Widgets::historyIsCopiedWhileLinesStreamAtLineRate()
{
    HistoryWindow w;
    QVERIFY(w.showActive());
    HistoryView& history = *w.history;
    HistoryFeed feed{history};
    QTimer stream;
    // 64 frames a second.
    stream.setInterval(1000 / 64);
    connect(&stream, &QTimer::timeout, &history, [&] { feed.feed(); });
    stream.start();
    // Whether `more` readings have come, within a bound far beyond their time.
    auto readingsCome = [&](int more) {
        const int until = feed.lines + more;
        const QDeadlineTimer deadline(10000);
        while (feed.lines < until && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return feed.lines >= until;
    };
    QVERIFY(readingsCome(12));

    const QString held = history.toPlainText();
    const int second = int(lineOf(held, 0).size()) + 1;
    QTest::mousePress(history.viewport(), Qt::LeftButton, {}, pointAt(history, second));
    QVERIFY(readingsCome(3));
    QTest::mouseMove(history.viewport(), pointAt(history, second + int(lineOf(held, 1).size())));
    QVERIFY(readingsCome(3));
    QTest::mouseRelease(history.viewport(), Qt::LeftButton, {}, pointAt(history, second + int(lineOf(held, 1).size())));
    QVERIFY(readingsCome(3));
    QTest::keyClick(&history, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), lineOf(held, 1));
    QVERIFY(readingsCome(3));
    QTest::keyClick(&history, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(readingsCome(3));
    QTest::keyClick(&history, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), held);

    QTest::keyClick(&history, Qt::Key_Escape);
    QCOMPARE(history.toPlainText(), feed.text);
    QVERIFY(readingsCome(2));
    QCOMPARE(history.toPlainText(), feed.text);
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
        const QImage image = shown(lamp);
        // Filled inside its outline; outside the circle, what is behind it.
        QCOMPARE(QColor(image.pixel(image.width() / 2, image.height() / 2)), colour);
        QCOMPARE(QColor(image.pixel(0, 0)), QColor(0, 0, 200));
    }
}

// An assistive tool reads the lamp by the name its window gives it and hears
// its state, as it stands after each change. (Qt hands a change's event to
// a bridge only while one is active, which the offscreen platform never is.)
void tst_Widgets::lampTellsAssistiveToolsItsState()
{
    QWidget window;
    auto* lamp = new RefIndicator(&window);
    lamp->setAccessibleName(QStringLiteral("X 参考点"));
    lamp->setGeometry(10, 10, 17, 17);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(lamp);
    QVERIFY(access);
    QCOMPARE(access->text(QAccessible::Name), QStringLiteral("X 参考点"));
    QCOMPARE(access->role(), QAccessible::StaticText);

    const QColor red(255, 0, 0), white(255, 255, 255);
    const QList<std::pair<QColor, QString>> steps{
        {white, QStringLiteral("不亮")}, {red, QStringLiteral("亮")}, {red, QStringLiteral("亮")},
        {white, QStringLiteral("不亮")}, {red, QStringLiteral("亮")}};
    for (const auto& [colour, state] : steps) {
        lamp->setFillColor(colour);
        QCOMPARE(access->text(QAccessible::Value), state);
        QCOMPARE(access->text(QAccessible::Description), state);
        QCOMPARE(access->text(QAccessible::Name), QStringLiteral("X 参考点"));
    }
    // A description given by the window is kept; the value still tells the state.
    lamp->setAccessibleDescription(QStringLiteral("X 轴参考点指示灯"));
    QCOMPARE(access->text(QAccessible::Description), QStringLiteral("X 轴参考点指示灯"));
    QCOMPARE(access->text(QAccessible::Value), QStringLiteral("亮"));
}

QTEST_MAIN(tst_Widgets)
#include "tst_widgets.moc"
