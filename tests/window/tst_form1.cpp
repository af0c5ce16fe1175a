// The window against its layout table: every control's kind, caption, container,
// geometry, font size and initial state; and the window itself.
#include <QtTest>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QAccessible>
#include <QPushButton>
#include <QRadioButton>
#include <QToolTip>

#include "app/captionfit.h"
#include "app/form1.h"
#include "widgets/historyview.h"
#include "widgets/refindicator.h"
#include "widgets/valuelabel.h"
#include "app/windowtext.h"

using namespace kolmir;

namespace {

// The casts are tried in turn and the first that succeeds decides which text counts as the
// caption. QAbstractButton covers both push buttons and radio buttons. A widget that matches none
// of the casts gives an empty string, which compares equal to the empty captions in the layout
// table.
QString captionOf(QWidget* w)
{
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* v = qobject_cast<ValueLabel*>(w))
        return v->text();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        return p->toPlainText();
    return {};
}

// The tooltip shown when the pointer rests on the widget, as the toolkit shows it.
QString shownToolTip(QWidget* w)
{
    // A tip left up by an earlier call could be mistaken for this widget's, so it is told to go
    // before the event is sent.
    QToolTip::hideText();
    // The same point is given twice, in widget and in screen coordinates. It lies two pixels
    // inside the top left corner, so it falls on the widget whatever its size in the table.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    // The event is delivered before sendEvent returns, so there is no hover delay to wait for and
    // the tip can be read on the next line.
    QApplication::sendEvent(w, &help);
    // A widget that shows no tip gives an empty string, so a caller comparing it with an expected
    // text fails there.
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

// Qt Test calls init and cleanup around each test function and, for a function with a _data slot,
// around each of its rows. A test may therefore click, select or set texts freely without
// disturbing the next one.
class tst_Form1 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controlMatchesLayoutTable_data();
    void controlMatchesLayoutTable();
    void windowHasFixedClientAreaAndCaption();
    void startsStoppedWithDefaults();
    void valueLabelsAreRightAligned();
    void paneTextsStaySelectable();
    void portButtonsShowTheirDevice();
    void portsWithoutADeviceFollowTheSystemsPorts();
    void portOptionsAreExclusive();

private:
    // Owned here and valid from init to cleanup. Pointers got from it with findChild die with it.
    Form1* m_form = nullptr;
};

void tst_Form1::init()
{
    // Neither path names a real device, so the outcome does not depend on the ports of the machine
    // running the tests. The tooltip tests expect these same two strings.
    m_form = new Form1(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
    m_form->show();
    // Visibility, geometry and pictures are read later, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
}

void tst_Form1::cleanup()
{
    delete m_form;
    // Cleared so that nothing can reach the deleted window between two tests.
    m_form = nullptr;
}

// Geometry is in twips, measured from the top left corner of the named container, and
// controlMatchesLayoutTable converts it at the window's DPI. A control that is moved, renamed or
// given another parent needs its row changed too.
void tst_Form1::controlMatchesLayoutTable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<double>("pointSize");   // 0: the window's default size

    // The first argument serves twice: it is the row's tag in the test report and the object name
    // by which the control is looked up. Captions go through fromUtf8 because many are Chinese;
    // the other names are plain ASCII.
    auto row = [](const char* name, const char* kind, const char* caption, const char* container,
                  int l, int t, int w, int h, double pt) {
        QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromUtf8(caption)
                            << QString::fromLatin1(container) << QRect(l, t, w, h) << pt;
    };
    // At 96 DPI a pixel is 15 twips, so this row expects x 16, y 0, width 121 and height 65.
    row("Frame1", "QGroupBox", "端口", "client", 240, 0, 1815, 975, 10.5);
    // Measured inside Frame1: 600, 240 is pixel 40, 16 of the frame at 96 DPI, which is 56, 16 in
    // the client area. PCOM1 ends at 240 + 375 = 615 twips while PCOM2 starts at 600, so the two
    // overlap by one pixel.
    row("PCOM1", "QRadioButton", "COM1", "Frame1", 600, 240, 855, 375, 10.5);
    row("PCOM2", "QRadioButton", "COM2", "Frame1", 600, 600, 855, 255, 10.5);
    row("Frame2", "QGroupBox", "波特率", "client", 2760, 0, 1815, 975, 10.5);
    row("BAUD28", "QRadioButton", "28800", "Frame2", 600, 240, 975, 255, 10.5);
    row("BAUD96", "QRadioButton", "9600", "Frame2", 600, 480, 975, 375, 10.5);
    row("Frame3", "QGroupBox", "模式", "client", 5520, 0, 1815, 975, 10.5);
    row("Command1", "QPushButton", "连续读数", "Frame3", 360, 240, 1095, 255, 10.5);
    row("READDATA", "QPushButton", "单步读数", "Frame3", 360, 600, 1095, 255, 10.5);

    row("Label10", "QLabel", "X分辨率", "client", 120, 1140, 975, 255, 12);
    row("xunit", "QLineEdit", "5", "client", 1320, 1080, 735, 375, 12);
    row("Label5", "QLabel", "Y分辨率", "client", 2640, 1080, 975, 255, 12);
    row("yunit", "QLineEdit", "5", "client", 3720, 1080, 855, 375, 12);
    row("Label4", "QLabel", "Z分辨率", "client", 5160, 1140, 855, 255, 12);
    row("zunit", "QLineEdit", "5", "client", 6480, 1080, 855, 375, 12);
    row("Label1", "QLabel", "X", "client", 120, 1560, 255, 375, 14.25);
    // The meta object reports a class with its namespace, so the program's own widgets are written
    // with kolmir:: and the toolkit's without.
    row("valx", "kolmir::ValueLabel", "0.000", "client", 480, 1560, 1695, 375, 14.25);
    row("Label3", "QLabel", "Y", "client", 2640, 1560, 255, 375, 14.25);
    row("valy", "kolmir::ValueLabel", "0.000", "client", 3000, 1560, 1695, 255, 14.25);
    row("Label7", "QLabel", "Z", "client", 5040, 1560, 255, 375, 14.25);
    row("valz", "kolmir::ValueLabel", "0.000", "client", 5400, 1560, 1815, 255, 14.25);
    // The size 0 makes the test expect the window's own font size instead of a number fixed here.
    row("REFX", "kolmir::RefIndicator", "", "client", 240, 2040, 255, 255, 0);
    row("CLRX", "QPushButton", "清零", "client", 600, 2040, 615, 375, 10.5);
    row("FINDX", "QPushButton", "找参考点", "client", 1320, 2040, 1095, 375, 10.5);
    row("REFY", "kolmir::RefIndicator", "", "client", 2640, 2040, 255, 255, 0);
    row("CLRY", "QPushButton", "清零", "client", 3000, 2040, 615, 375, 10.5);
    row("FINDY", "QPushButton", "找参考点", "client", 3720, 2040, 1095, 375, 10.5);
    row("REFZ", "kolmir::RefIndicator", "", "client", 5160, 2040, 255, 255, 0);
    row("CLRZ", "QPushButton", "清零", "client", 5520, 2040, 615, 375, 10.5);
    row("FINDZ", "QPushButton", "找参考点", "client", 6240, 2040, 1095, 375, 10.5);

    // Text4, Text5 and Frame4 all end at 6015 twips (240 + 5775, 1440 + 4575, 120 + 5895), which
    // leaves 225 twips before the button column at 6240.
    row("Text4", "kolmir::HistoryView", "", "client", 240, 2520, 5775, 1695, 0);
    row("Label2", "QLabel", "原始数据", "client", 240, 4440, 1095, 255, 12);
    row("Text5", "kolmir::ValueLabel", "", "client", 1440, 4320, 4575, 375, 0);
    row("Frame4", "QGroupBox", "保存区", "client", 120, 4920, 5895, 2415, 0);
    row("List1", "QListWidget", "", "Frame4", 120, 240, 5655, 1860, 0);

    // The column steps by 480 twips, with a wider step of 600 between COMRST and Cmdget. SAVE ends
    // at 7080 + 375 = 7455, 75 twips above the bottom of the 7530 twip client area, so there is no
    // room for another button below it.
    row("CLRALL", "QPushButton", "三轴清零", "client", 6240, 2640, 1095, 375, 10.5);
    row("START", "QPushButton", "开始", "client", 6240, 3120, 1095, 375, 10.5);
    row("STOP", "QPushButton", "停止", "client", 6240, 3600, 1095, 375, 10.5);
    row("COMRST", "QPushButton", "重启", "client", 6240, 4080, 1095, 375, 10.5);
    row("Cmdget", "QPushButton", "摘录数据", "client", 6240, 4680, 1095, 375, 10.5);
    row("MOVEUP", "QPushButton", "上移", "client", 6240, 5160, 1095, 375, 10.5);
    row("MOVEDOWN", "QPushButton", "下移", "client", 6240, 5640, 1095, 375, 10.5);
    row("DEL", "QPushButton", "删除", "client", 6240, 6120, 1095, 375, 10.5);
    row("DELALL", "QPushButton", "全部删除", "client", 6240, 6600, 1095, 375, 10.5);
    row("SAVE", "QPushButton", "保存", "client", 6240, 7080, 1095, 375, 10.5);
}

void tst_Form1::controlMatchesLayoutTable()
{
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QString, container);
    QFETCH(QRect, twips);
    QFETCH(double, pointSize);

    const QString name = QString::fromLatin1(QTest::currentDataTag());
    auto* w = m_form->findChild<QWidget*>(name);
    // A failed QVERIFY2 leaves the function, so the lines below may use the pointer. The name in
    // the message tells which control is absent.
    QVERIFY2(w, qPrintable(name));
    // The class name must match exactly: a subclass with its own Q_OBJECT would fail here even
    // though a qobject_cast to the base would succeed.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(captionOf(w), caption);
    QVERIFY(w->parentWidget());
    QCOMPARE(w->parentWidget()->objectName(), container);
    // isVisible() is true only when the parents are shown as well, which is why init shows the
    // window.
    QVERIFY(w->isVisible());

    const double dpi = m_form->dpi();
    // Position and size are converted one by one, as four separate lengths. Converting the right
    // and bottom edges and subtracting could round differently at a DPI where a twip count is no
    // whole number of pixels.
    const QRect expected(twipsToPixels(twips.x(), dpi), twipsToPixels(twips.y(), dpi),
                         twipsToPixels(twips.width(), dpi), twipsToPixels(twips.height(), dpi));
    QCOMPARE(w->geometry(), expected);

    // The table's size, or a smaller one where the face would lose part of the
    // caption at that size: the largest at which it keeps all of it.
    const double expectedPt = pointSize > 0 ? pointSize : m_form->font().pointSizeF();
    // A differing size has to pass three checks. For a table size of 12 and a control drawn at 11,
    // the 11 must be smaller, 12 must not fit and 11 must fit. A control that was made smaller
    // without need, or larger, fails.
    if (w->font().pointSizeF() != expectedPt) {
        // Copied from the control's own font and changed in size alone, so the question put to
        // captionFitsControl is about the size and not about another face or weight.
        QFont tableSize = w->font();
        tableSize.setPointSizeF(expectedPt);
        QVERIFY2(w->font().pointSizeF() < expectedPt, qPrintable(name));
        QVERIFY2(!captionFitsControl(w, tableSize), qPrintable(name));
        QVERIFY2(captionFitsControl(w, w->font()), qPrintable(name));
    }
    QCOMPARE(w->font().family(), m_form->font().family());
}

void tst_Form1::windowHasFixedClientAreaAndCaption()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("KOLMIR"));
    const Qt::WindowFlags flags = m_form->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    QCOMPARE(m_form->minimumSize(), m_form->maximumSize());

    auto* client = m_form->findChild<QWidget*>(QStringLiteral("client"));
    QVERIFY(client);
    const double dpi = m_form->dpi();
    // 7485 x 7530 twips: 499 x 502 pixels at 96 DPI.
    QCOMPARE(client->size(), QSize(twipsToPixels(7485, dpi), twipsToPixels(7530, dpi)));

    // The status line is added below the client area, never over it.
    auto* status = m_form->findChild<QWidget*>(QStringLiteral("statusLine"));
    QVERIFY(status);
    // With a client area 502 pixels high, the line starts at y 502 and the window is 502 plus the
    // line's height, so there is no margin or gap between them.
    QCOMPARE(status->y(), client->height());
    QCOMPARE(m_form->height(), client->height() + status->height());
}

void tst_Form1::startsStoppedWithDefaults()
{
    QVERIFY(!m_form->running());
    // Both buttons of a pair are asked, so a pair with two buttons checked would fail as well as
    // one with the wrong button checked.
    QVERIFY(m_form->findChild<QRadioButton*>(QStringLiteral("PCOM1"))->isChecked());
    QVERIFY(!m_form->findChild<QRadioButton*>(QStringLiteral("PCOM2"))->isChecked());
    QVERIFY(m_form->findChild<QRadioButton*>(QStringLiteral("BAUD28"))->isChecked());
    QVERIFY(!m_form->findChild<QRadioButton*>(QStringLiteral("BAUD96"))->isChecked());
    for (const char* lamp : {"REFX", "REFY", "REFZ"})
        QCOMPARE(m_form->findChild<RefIndicator*>(QString::fromLatin1(lamp))->fillColor(),
                 QColor(255, 255, 255));
    QCOMPARE(m_form->findChild<QListWidget*>(QStringLiteral("List1"))->count(), 0);
    QCOMPARE(m_form->findChild<QListWidget*>(QStringLiteral("List1"))->selectionMode(),
             QAbstractItemView::SingleSelection);
    QVERIFY(m_form->xdata().isEmpty() && m_form->ydata().isEmpty() && m_form->zdata().isEmpty());
    QVERIFY(m_form->refstat().isEmpty());
    QVERIFY(m_form->lastpick().isEmpty());
    QCOMPARE(m_form->comm().objectName(), QStringLiteral("MSComm1"));
    QCOMPARE(m_form->saveDialog().objectName(), QStringLiteral("CommonDialog1"));
    // The whole string counts, including the bar at its end.
    QCOMPARE(m_form->saveDialog().Filter(), QStringLiteral("文本文件 (*.txt)|*.txt|"));

    // No reading yet: 摘录数据 adds nothing.
    m_form->findChild<QPushButton*>(QStringLiteral("Cmdget"))->click();
    // click() emits its signal before it returns, so the count can be read at once.
    QCOMPARE(m_form->findChild<QListWidget*>(QStringLiteral("List1"))->count(), 0);
    QVERIFY(m_form->lastpick().isEmpty());
}

void tst_Form1::valueLabelsAreRightAligned()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    for (const char* name : {"valx", "valy", "valz"}) {
        auto* label = m_form->findChild<ValueLabel*>(QString::fromLatin1(name));
        // The caption's last glyph ends at the label's right edge, its first far from the left.
        const QImage image = label->grab().toImage();
        // The corner pixel stands for the background. That holds while the text is short enough to
        // leave the left end of the label empty.
        const QRgb background = image.pixel(0, 0);
        // The start values lie outside the picture on both sides. If no ink is found, rightmost
        // stays -1 and the first check below fails, so a blank label cannot pass.
        int leftmost = image.width(), rightmost = -1;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != background) {
                    leftmost = qMin(leftmost, x);
                    rightmost = qMax(rightmost, x);
                }
        // For valx, 1695 twips are 113 pixels at 96 DPI. The last inked column must then be 110 or
        // more out of 0 to 112, which allows two blank columns at the edge, and the first must be
        // beyond 56.
        QVERIFY2(rightmost >= image.width() - 3, name);
        QVERIFY2(leftmost > image.width() / 2, name);
    }
}

void tst_Form1::paneTextsStaySelectable()
{
    auto* text4 = m_form->findChild<HistoryView*>(QStringLiteral("Text4"));
    // An always-on scroll bar takes its space even while the history is empty, so the text width
    // does not change when lines arrive.
    QCOMPARE(text4->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(text4->isReadOnly());
    // Assistive tools read the history as a read-only text, and the raw
    // frame's box by its text.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(text4);
    // The query gives null for an object without an interface, and QVERIFY stops here before the
    // next line uses it. The interface belongs to the toolkit and must not be deleted.
    QVERIFY(a && a->textInterface());
    QVERIFY(a->state().readOnly);
    auto* text5 = m_form->findChild<ValueLabel*>(QStringLiteral("Text5"));
    text5->setText(QStringLiteral("X abc"));
    QCOMPARE(QAccessible::queryAccessibleInterface(text5)->text(QAccessible::Name), QStringLiteral("X abc"));
}

void tst_Form1::portButtonsShowTheirDevice()
{
    // What a person resting the pointer on each port button reads.
    QCOMPARE(shownToolTip(m_form->findChild<QRadioButton*>(QStringLiteral("PCOM1"))),
             QStringLiteral("/nonexistent/com1"));
    QCOMPARE(shownToolTip(m_form->findChild<QRadioButton*>(QStringLiteral("PCOM2"))),
             QStringLiteral("/nonexistent/com2"));
}

void tst_Form1::portsWithoutADeviceFollowTheSystemsPorts()
{
    // An empty first path leaves PCOM1 without a device of its own, while PCOM2 keeps a fixed one
    // for comparison. This window is separate from the one init made.
    Form1 form{QString(), QStringLiteral("/nonexistent/com2")};
    QStringList system;
    // The list is captured by reference, so assigning to it later changes what the finder reports
    // without setting the finder again. No real port of the machine is consulted.
    form.comm().setPortFinder([&] { return system; });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* pcom1 = form.findChild<QRadioButton*>(QStringLiteral("PCOM1"));
    auto* pcom2 = form.findChild<QRadioButton*>(QStringLiteral("PCOM2"));
    // This reads the stored property, which still holds the general wording. The checks after it
    // go through shownToolTip, whose event makes the text current.
    QCOMPARE(pcom1->toolTip(), QStringLiteral("本机的第 1 个串口"));
    // The tooltip says what the port stands for when it is about to be shown.
    QCOMPARE(shownToolTip(pcom1), QStringLiteral("本机现在没有串口：请接上串口适配器"));
    QCOMPARE(shownToolTip(pcom2), QStringLiteral("/nonexistent/com2"));

    // No port at all: the status line says so and what to do.
    form.findChild<QPushButton*>(QStringLiteral("START"))->click();
    QVERIFY(!form.running());
    QCOMPARE(form.statusMessage(),
             QStringLiteral("无法打开 COM1：本机没有串口（请接上串口适配器；kolmir --list-ports 列出本机的串口）"));

    // The number in the tooltip is the port's place in the found list, not the digit in its name:
    // ttyUSB7 is the only entry, so it is the first port. The window picks it up while open.
    system = QStringList{QStringLiteral("/dev/ttyUSB7")};
    QCOMPARE(shownToolTip(pcom1), QStringLiteral("/dev/ttyUSB7（本机的第 1 个串口）"));
}

void tst_Form1::portOptionsAreExclusive()
{
    auto* pcom1 = m_form->findChild<QRadioButton*>(QStringLiteral("PCOM1"));
    auto* pcom2 = m_form->findChild<QRadioButton*>(QStringLiteral("PCOM2"));
    auto* baud28 = m_form->findChild<QRadioButton*>(QStringLiteral("BAUD28"));
    auto* baud96 = m_form->findChild<QRadioButton*>(QStringLiteral("BAUD96"));
    // Radio buttons exclude each other within one parent by default. The layout table puts the
    // ports in Frame1 and the speeds in Frame2, and moving them into a common parent could make a
    // port click clear the speed.
    QTest::mouseClick(pcom2, Qt::LeftButton);
    QVERIFY(pcom2->isChecked() && !pcom1->isChecked());
    // The speed group is its own: choosing a port leaves the speed alone.
    QVERIFY(baud28->isChecked());
    QTest::mouseClick(baud96, Qt::LeftButton);
    QVERIFY(baud96->isChecked() && !baud28->isChecked());
    QVERIFY(pcom2->isChecked());
    // Going back to the first port shows that the pair switches both ways.
    QTest::mouseClick(pcom1, Qt::LeftButton);
    QVERIFY(pcom1->isChecked() && !pcom2->isChecked());
}

// Creates the application object that widgets need and runs the slots. The moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(tst_Form1)
#include "tst_form1.moc"
