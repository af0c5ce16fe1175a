// Every button of the real window, clicked as a person clicks it, against what
// reaches the device byte for byte and what the status line then says. The
// devices are two pseudo-terminals whose other ends the test holds: COM1 and
// COM2, each checked for what it was sent and the speed it was set to.
#include <QtTest>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

#include "app/form1.h"
#include "tests/support/frames.h"
#include "tests/support/pty.h"

using namespace kolmir;

namespace {

// Every write reaches the device before the click returns: what is not there at once was not sent.
constexpr int kNow = 0;
// Upper limit in milliseconds for waits on data that should arrive. It bounds a failing run and is
// no fixed delay in the polling waits.
constexpr int kWaitMs = 5000;

// One combination of port and speed; the tag becomes part of the row's name. The speed is a long
// because QFETCH requires the same type as the column it reads.
struct Selection {
    const char* tag;
    int port;
    long speed;
};

constexpr Selection kSelections[] = {
    {"COM1 28800", 1, 28800},
    {"COM1 9600", 1, 9600},
    {"COM2 28800", 2, 28800},
    {"COM2 9600", 2, 9600},
};

// The name is the object name by which control() finds the button in the window, so renaming a
// button there means changing it here.
struct DeviceButton {
    const char* name;
    unsigned char command;
};

// The command of each button, as the device must receive it: that byte, twice.
constexpr DeviceButton kDeviceButtons[] = {
    {"CLRX", 0x1F}, {"CLRY", 0x20},     {"CLRZ", 0x21},     {"CLRALL", 0x23}, {"FINDX", 0x24}, {"FINDY", 0x25},
    {"FINDZ", 0x26}, {"Command1", 0x29}, {"READDATA", 0x2C}, {"COMRST", 0x1E}, {"STOP", 0x2A},
};

// The count comes first in this constructor, so twice(0x2A) is the two bytes 2A 2A.
QByteArray twice(unsigned char byte)
{
    return QByteArray(2, char(byte));
}

} // namespace

// Each check, and each row of a table, gets new pseudo-terminals and a new window from init().
// Neither bytes left unread nor counts or list lines can leak from one row into the next.
class tst_Buttons : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deviceButtonSendsItsCommandToTheChosenPort_data();
    void deviceButtonSendsItsCommandToTheChosenPort();
    void deviceButtonsWhileStoppedSendNothing();
    void statusLineCountsWhatTheDeviceSent_data();
    void statusLineCountsWhatTheDeviceSent();
    void countsStartAgainFromNothingAtEachStart();
    void linkLostWhileStoppingKeepsItsMessage();
    void listButtonsRearrangeTheCapturedLines_data();
    void listButtonsRearrangeTheCapturedLines();

private:
    Pty& device(int port) { return port == 1 ? *m_com1 : *m_com2; }
    template<typename T = QPushButton>
    T* control(const char* name)
    {
        // The search matches both type and name. On a miss the name is logged, so the failure that
        // follows can be traced to a control.
        T* w = m_form->findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr)
            qWarning("no control %s", name);
        return w;
    }
    // Looks for the common base class, so push buttons and radio buttons can both be clicked
    // through it.
    void click(const char* name) { QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton); }
    // The port and speed chosen on the window, by clicking their options.
    void choose(int port, long speed)
    {
        click(port == 1 ? "PCOM1" : "PCOM2");
        click(speed == 28800 ? "BAUD28" : "BAUD96");
    }
    QString statusMessage() { return control<QLabel>("statusMessage")->text(); }
    QString statusCounts() { return control<QLabel>("statusCounts")->text(); }
    // One read for each letter: a = accepted, u = unchecked, d = discarded.
    QByteArray reads(const QByteArray& kinds, int first = 1);
    // Captures lines made of readings 1..n; returns them in list order.
    QStringList captureLines(int n);

    std::unique_ptr<Pty> m_com1;
    std::unique_ptr<Pty> m_com2;
    std::unique_ptr<Form1> m_form;
};

// The devices are opened first because the window is constructed with their paths. Waiting until
// it is exposed makes sure the simulated clicks meet a window that is really shown.
void tst_Buttons::init()
{
    m_com1 = std::make_unique<Pty>();
    m_com2 = std::make_unique<Pty>();
    QVERIFY(m_com1->open());
    QVERIFY(m_com2->open());
    m_form = std::make_unique<Form1>(m_com1->slavePath(), m_com2->slavePath());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

// The window goes first, while the other ends of its devices still exist. Otherwise it would lose
// its device during its own shutdown.
void tst_Buttons::cleanup()
{
    m_form.reset();
    m_com1.reset();
    m_com2.reset();
}

// The number advances for every letter, so a reading's X value tells its place: "ada" carries
// 1.000, 2.000 and 3.000, with the middle one spoiled. The parameter first lets a caller continue
// with values not used before.
QByteArray tst_Buttons::reads(const QByteArray& kinds, int first)
{
    QByteArray bytes;
    int n = first;
    for (const char kind : kinds) {
        const QByteArray x = QByteArray::number(n++) + ".000";
        if (kind == 'a')
            bytes += test::frame(x.constData(), "2.000", "3.000");
        else if (kind == 'u')
            // A whole frame, the point of its X field out of place.
            bytes += test::frame("1234", "2.000", "3.000");
        else
            // A whole frame, a NUL (a byte with a parity error) for a separator.
            bytes += test::frame(x.constData(), "2.000", "3.000", '0', '\0');
    }
    return bytes;
}

// Needs a started window with COM1 chosen. Each round sends one reading, waits for it and captures
// it with Cmdget. An empty list reports a failed round, which the caller notices by its size.
QStringList tst_Buttons::captureLines(int n)
{
    auto* list = control<QListWidget>("List1");
    for (int i = 1; i <= n; ++i) {
        const qsizetype before = list->count();
        const QString lastX = m_form->xdata();
        if (!m_com1->write(reads("a", i)))
            return {};
        // The readings must differ from one another, since arrival is recognised by a change of X.
        // A repeated value would run into the timeout, and a click without this wait could capture
        // the previous reading.
        if (!QTest::qWaitFor([&] { return m_form->xdata() != lastX; }, kWaitMs))
            return {};
        click("Cmdget");
        if (list->count() != before + 1)
            return {};
    }
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// Crosses the 11 buttons with the 4 selections into 44 rows, so a command tied to one port or
// speed cannot go unnoticed.
void tst_Buttons::deviceButtonSendsItsCommandToTheChosenPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<long>("speed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("sent");
    for (const DeviceButton& b : kDeviceButtons) {
        for (const Selection& s : kSelections)
            QTest::addRow("%s %s", b.name, s.tag) << s.port << s.speed << QString::fromLatin1(b.name) << twice(b.command);
    }
}

void tst_Buttons::deviceButtonSendsItsCommandToTheChosenPort()
{
    QFETCH(int, port);
    QFETCH(long, speed);
    QFETCH(QString, button);
    QFETCH(QByteArray, sent);
    Pty& chosen = device(port);
    // Ports are 1 and 2, so 3 - port is the other one: 3 - 1 = 2 and 3 - 2 = 1.
    Pty& other = device(3 - port);
    // Remembered before the start, to show afterwards that opening the chosen port did not touch
    // the other one.
    const long otherSpeed = other.slaveSpeed();

    choose(port, speed);
    click("START");
    QVERIFY2(m_form->running(), qPrintable(statusMessage()));
    QCOMPARE(statusMessage(), QStringLiteral("已打开 COM%1 (%2)，%3,e,8,1").arg(port).arg(chosen.slavePath()).arg(speed));
    QCOMPARE(chosen.slaveSpeed(), speed);
    QCOMPARE(other.slaveSpeed(), otherSpeed);
    // Start sends nothing.
    QCOMPARE(chosen.readAvailable(kNow), QByteArray());

    click(button.toLatin1().constData());
    // First the two expected bytes are collected, then both devices must be empty. This catches a
    // third byte as well as a copy sent to the wrong port.
    QCOMPARE(chosen.readCount(sent.size(), kWaitMs), sent);
    QCOMPARE(chosen.readAvailable(kNow), QByteArray());
    QCOMPARE(other.readAvailable(kNow), QByteArray());

    // STOP closes the link itself, so its rows end here. The rows for the other buttons go on to
    // show that the link is still usable.
    if (button == QLatin1String("STOP")) {
        QVERIFY(!m_form->running());
        QVERIFY(!m_form->comm().PortOpen());
        QCOMPARE(statusMessage(), QStringLiteral("已停止"));
        return;
    }
    // Restart reopens the same device at the same speed; every other command leaves the link as it was.
    QVERIFY(m_form->running());
    QVERIFY(m_form->comm().PortOpen());
    QCOMPARE(chosen.slaveSpeed(), speed);
    // The two stop bytes must still arrive at the chosen device, which shows that the earlier
    // command left a working link.
    click("STOP");
    QCOMPARE(chosen.readCount(2, kWaitMs), twice(0x2A));
    QCOMPARE(other.readAvailable(kNow), QByteArray());
}

// Covers both ways of being stopped: a window never started, and one that was started and stopped
// again.
void tst_Buttons::deviceButtonsWhileStoppedSendNothing()
{
    const auto clickEvery = [this] {
        for (const DeviceButton& b : kDeviceButtons)
            click(b.name);
    };
    clickEvery();
    QVERIFY(!m_form->running());
    QCOMPARE(m_com1->readAvailable(kNow), QByteArray());
    QCOMPARE(m_com2->readAvailable(kNow), QByteArray());

    click("START");
    QVERIFY(m_form->running());
    click("STOP");
    // Takes the two bytes of the stop command off the device, or the check for silence below would
    // find them.
    QCOMPARE(m_com1->readCount(2, kWaitMs), twice(0x2A));
    clickEvery();
    QVERIFY(!m_form->running());
    QCOMPARE(m_com1->readAvailable(kNow), QByteArray());
    QCOMPARE(m_com2->readAvailable(kNow), QByteArray());
}

// The last two rows use unequal counts for unchecked and discarded. A row with 2 and 2 would still
// pass if the two counters were swapped.
void tst_Buttons::statusLineCountsWhatTheDeviceSent_data()
{
    QTest::addColumn<QByteArray>("kinds");
    QTest::addColumn<QString>("counts");
    QTest::newRow("three accepted") << QByteArray("aaa") << QStringLiteral("接收 3  未校验 0  丢弃 0");
    QTest::newRow("one unchecked") << QByteArray("aua") << QStringLiteral("接收 2  未校验 1  丢弃 0");
    QTest::newRow("one discarded") << QByteArray("ada") << QStringLiteral("接收 2  未校验 0  丢弃 1");
    QTest::newRow("each of them") << QByteArray("auddua") << QStringLiteral("接收 2  未校验 2  丢弃 2");
    QTest::newRow("more unchecked than discarded") << QByteArray("auuda") << QStringLiteral("接收 2  未校验 2  丢弃 1");
    QTest::newRow("more discarded than unchecked") << QByteArray("audda") << QStringLiteral("接收 2  未校验 1  丢弃 2");
}

// The port is not chosen here, so the check relies on a new window starting with COM1 selected.
void tst_Buttons::statusLineCountsWhatTheDeviceSent()
{
    QFETCH(QByteArray, kinds);
    QFETCH(QString, counts);
    click("START");
    QVERIFY(m_form->running());
    QVERIFY(m_com1->write(reads(kinds)));
    QTRY_COMPARE_WITH_TIMEOUT(statusCounts(), counts, kWaitMs);
    click("STOP");
    // Stopped, the line shows no counts.
    QCOMPARE(statusCounts(), QString());
}

void tst_Buttons::countsStartAgainFromNothingAtEachStart()
{
    click("START");
    QVERIFY(m_com1->write(reads("aaud")));
    QTRY_COMPARE_WITH_TIMEOUT(statusCounts(), QStringLiteral("接收 2  未校验 1  丢弃 1"), kWaitMs);
    click("STOP");

    click("START");
    QVERIFY(m_form->running());
    QCOMPARE(statusCounts(), QStringLiteral("接收 0  未校验 0  丢弃 0"));
    // Numbered from 10, so this reading differs from those of the first run. Counts carried over
    // would show 3 accepted instead of 1.
    QVERIFY(m_com1->write(reads("a", 10)));
    QTRY_COMPARE_WITH_TIMEOUT(statusCounts(), QStringLiteral("接收 1  未校验 0  丢弃 0"), kWaitMs);
}

void tst_Buttons::linkLostWhileStoppingKeepsItsMessage()
{
    click("START");
    QVERIFY(m_form->running());
    // Kept for the comparison at the end, when the device has been closed.
    const QString path = m_com1->slavePath();

    // The adapter is pulled once the stop command is out, at stop's first yield; the
    // loss is seen while stop waits, and it is what the status line says after it.
    QObject context;
    QByteArray heard;
    // A queued call runs only when events are processed, and nothing processes them before the
    // click. It therefore runs inside the stop handling, after the command was written.
    QMetaObject::invokeMethod(&context, [&] {
        heard = m_com1->readAvailable(kNow);
        m_com1->closeMaster();
    }, Qt::QueuedConnection);
    click("STOP");

    // Shows that the queued call did run and that both stop bytes had been sent before the device
    // vanished.
    QCOMPARE(heard, twice(0x2A));
    QVERIFY(!m_form->running());
    QVERIFY(!m_form->comm().PortOpen());
    // Only the beginning is compared; the reason after the colon is left open.
    QVERIFY2(statusMessage().startsWith(QStringLiteral("与 COM1 (%1) 的连接已断开：").arg(path)),
             qPrintable(statusMessage()));
}

void tst_Buttons::listButtonsRearrangeTheCapturedLines_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("selected");   // -1: none
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("after");   // the captured lines, by number, in list order
    QTest::addColumn<int>("selectedAfter");

    QTest::newRow("上移 the middle of three") << 3 << 1 << "MOVEUP" << QList<int>{2, 1, 3} << 0;
    QTest::newRow("上移 the last of two") << 2 << 1 << "MOVEUP" << QList<int>{2, 1} << 0;
    QTest::newRow("上移 the first") << 2 << 0 << "MOVEUP" << QList<int>{1, 2} << 0;
    QTest::newRow("上移 with none selected") << 2 << -1 << "MOVEUP" << QList<int>{1, 2} << -1;
    QTest::newRow("下移 the middle of three") << 3 << 1 << "MOVEDOWN" << QList<int>{1, 3, 2} << 2;
    QTest::newRow("下移 the first of two") << 2 << 0 << "MOVEDOWN" << QList<int>{2, 1} << 1;
    QTest::newRow("下移 the last") << 2 << 1 << "MOVEDOWN" << QList<int>{1, 2} << 1;
    QTest::newRow("下移 with none selected") << 2 << -1 << "MOVEDOWN" << QList<int>{1, 2} << -1;
    // After a deletion the same row stays selected, now holding the next line. If the bottom line
    // went, the new bottom line is selected: deleting row 1 of two leaves row 0.
    QTest::newRow("删除 the bottom line of two") << 2 << 1 << "DEL" << QList<int>{1} << 0;
    QTest::newRow("删除 the top line of two") << 2 << 0 << "DEL" << QList<int>{2} << 0;
    QTest::newRow("删除 the middle of three") << 3 << 1 << "DEL" << QList<int>{1, 3} << 1;
    QTest::newRow("删除 the only line") << 1 << 0 << "DEL" << QList<int>{} << -1;
    QTest::newRow("删除 with none selected") << 2 << -1 << "DEL" << QList<int>{1, 2} << -1;
    QTest::newRow("全部删除") << 3 << 1 << "DELALL" << QList<int>{} << -1;
}

void tst_Buttons::listButtonsRearrangeTheCapturedLines()
{
    QFETCH(int, lines);
    QFETCH(int, selected);
    QFETCH(QString, button);
    QFETCH(QList<int>, after);
    QFETCH(int, selectedAfter);

    click("START");
    QVERIFY(m_form->running());
    const QStringList captured = captureLines(lines);
    QCOMPARE(captured.size(), lines);
    auto* list = control<QListWidget>("List1");
    if (selected >= 0) {
        // The rectangle is in the viewport's coordinates, so the click must go to the viewport and
        // not to the list widget itself.
        const QRect line = list->visualItemRect(list->item(selected));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line.center());
        // Confirms that the click selected the intended line, so that a later mismatch can be
        // blamed on the button.
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(list->row(list->selectedItems().first()), selected);
    }

    click(button.toLatin1().constData());

    QStringList expected;
    for (int n : after)
        expected << captured.at(n - 1);
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->item(i)->text();
    QCOMPARE(shown, expected);
    const QList<QListWidgetItem*> chosen = list->selectedItems();
    // No selection is mapped to -1, the same mark the table uses.
    QCOMPARE(chosen.isEmpty() ? -1 : list->row(chosen.first()), selectedAfter);
}

QTEST_MAIN(tst_Buttons)
#include "tst_buttons.moc"
