// The receive path without a window: reads cut from a byte stream, the stream
// kept in step, damaged reads kept out of everything shown, and the state a
// window shows after each turn.
#include <QtTest>

#include <string>

#include "receive/receivepath.h"

using namespace kolmir;

namespace {

// "X" + three 12-character fields, a separator before Y and Z, the status and a line feed.
std::string frame(const char* x, const char* y, const char* z, char status = '0')
{
    auto field = [](const char* v) { return std::string(12 - std::strlen(v), ' ') + v; };
    std::string f = "X" + field(x) + " " + field(y) + " " + field(z) + status + "\n";
    Q_ASSERT(f.size() == 41);
    return f;
}

QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string text(const QByteArray& b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

QString firstLine(const std::string& history)
{
    return QString::fromLatin1(history.substr(0, history.find("\r\n")));
}

// Takes everything the way the window does: one turn, the rest left waiting.
std::size_t takeAll(ReceivePath& path, std::string& waiting, const Factors& factors, bool running = true)
{
    const std::size_t used = path.take(waiting, factors, running);
    waiting.erase(0, used);
    return used;
}

} // namespace

class tst_ReceivePath : public QObject
{
    Q_OBJECT

private slots:
    void damagedReadChangesNothingButTheRawBox_data();
    void damagedReadChangesNothingButTheRawBox();
    void framesAsTheDeviceWritesThemAreAccepted_data();
    void framesAsTheDeviceWritesThemAreAccepted();
    void acceptedFrameIsScaledAlignedAndKept();
    void uncheckedFrameKeepsItsRawFields();
    void stoppedLinkPutsRawFieldsInHistory();
    void partialReadWaitsForTheRest();
    void outOfStepDropsThroughTheNextLineFeed();
    void backlogIsTakenInOneTurnNewestShown();
    void historyKeepsNewestFirstWithin410();
};

void tst_ReceivePath::damagedReadChangesNothingButTheRawBox_data()
{
    QTest::addColumn<QByteArray>("read");

    const std::string good = frame("4.000", "5.000", "6.000", '7');
    auto damaged = [&](std::size_t at, char byte) {
        std::string f = good;
        f[at] = byte;
        return bytes(f);
    };
    // A parity error reaches us as a NUL in place of the byte.
    QTest::newRow("NUL in X field") << damaged(5, '\0');
    QTest::newRow("NUL in Z digit") << damaged(36, '\0');
    QTest::newRow("question mark in Y field") << damaged(20, '?');
    QTest::newRow("byte above ASCII in X field") << damaged(11, char(0xE9));
    QTest::newRow("letter in Z field") << damaged(30, 'A');
    QTest::newRow("NUL as status") << damaged(39, '\0');
    QTest::newRow("control byte as status") << damaged(39, '\r');
    QTest::newRow("letter as status") << damaged(39, 'Z');
    // The separators carry nothing, but a parity error there is one all the same.
    QTest::newRow("NUL as separator after X") << damaged(13, '\0');
    QTest::newRow("NUL as separator after Y") << damaged(26, '\0');
    QTest::newRow("control byte as separator") << damaged(13, '\t');
    QTest::newRow("byte above ASCII as separator") << damaged(26, char(0xA0));
    // Number characters, but not where the device puts them: each could be
    // read as a number it never sent.
    QTest::newRow("space changed into a digit before the number") << bytes(frame("1 7.040", "5.000", "6.000"));
    QTest::newRow("space inside the digits") << bytes(frame("4.000", "12 5.000", "6.000"));
    QTest::newRow("sign after a digit") << bytes(frame("4.000", "5.000", "12-6.000"));
    QTest::newRow("two signs") << bytes(frame("+-4.000", "5.000", "6.000"));
    QTest::newRow("space after the sign") << bytes(frame("- 4.000", "5.000", "6.000"));
    QTest::newRow("sign without digits") << bytes(frame("4.000", "-.000", "6.000"));
    QTest::newRow("no digit before the point") << bytes(frame("4.000", "5.000", ".000"));
    QTest::newRow("second point") << bytes(frame("1.2.000", "5.000", "6.000"));
    QTest::newRow("space among the decimals") << bytes(frame("4.0 0", "5.000", "6.000"));
    QTest::newRow("sign among the decimals") << bytes(frame("4.00-", "5.000", "6.000"));
    // No "X": the fields are cut from the first byte, and this read has its
    // points where that puts them, but the device sends no such frame.
    QTest::newRow("no X, fields a byte to the left")
        << bytes(frame("0.000", "0.000", "-2.500", '0').substr(1, 39) + "'\n");
    // Unchecked frames keep their raw fields, but not one with a parity error.
    std::string unchecked = good;
    unchecked[22] = ' ';
    unchecked[26] = '\0';
    QTest::newRow("unchecked frame with NUL as separator") << bytes(unchecked);
    unchecked[26] = ' ';
    unchecked[39] = '\0';
    QTest::newRow("unchecked frame with NUL as status") << bytes(unchecked);
    // A lost byte: the read runs into the next frame's "X".
    QTest::newRow("read without line feed") << bytes(good.substr(0, 20) + good.substr(21) + "X");
    QTest::newRow("neither X first nor line feed last") << QByteArray(41, 'Y');
}

void tst_ReceivePath::damagedReadChangesNothingButTheRawBox()
{
    QFETCH(QByteArray, read);

    ReceivePath path;
    const Factors ones;
    std::string waiting = frame("1.000", "2.000", "3.000", '1');
    takeAll(path, waiting, ones);
    const ReceiveState before = path.state();

    waiting = text(read);
    takeAll(path, waiting, ones);
    const ReceiveState& s = path.state();
    QCOMPARE(QByteArray::fromStdString(s.raw), read);
    QCOMPARE(s.counts.discarded, 1);
    QCOMPARE(s.counts.accepted, 1);
    QCOMPARE(s.xdata, before.xdata);
    QCOMPARE(s.ydata, before.ydata);
    QCOMPARE(s.zdata, before.zdata);
    QCOMPARE(s.dataSerial, before.dataSerial);
    QCOMPARE(s.valx, before.valx);
    QCOMPARE(s.labelsSerial, before.labelsSerial);
    QCOMPARE(s.refstat, before.refstat);
    QCOMPARE(s.lampsSerial, before.lampsSerial);
    QCOMPARE(s.history, before.history);
}

void tst_ReceivePath::framesAsTheDeviceWritesThemAreAccepted_data()
{
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QString>("valx");

    QTest::newRow("small values") << bytes(frame("4.000", "0.005", "0.000")) << "+     4.000";
    QTest::newRow("negative") << bytes(frame("-1234.567", "-0.005", "-7.000")) << "-  1234.567";
    QTest::newRow("plus sign") << bytes(frame("+12.500", "5.000", "6.000")) << "+    12.500";
    QTest::newRow("no space left") << bytes(frame("4.000", "12345678.000", "-1234567.000")) << "+     4.000";
    QTest::newRow("leading zeros") << bytes(frame("0012.500", "5.000", "6.000")) << "+    12.500";
    std::string separators = frame("4.000", "5.000", "6.000");
    separators[13] = '~';
    separators[26] = '?';
    // Any printable byte may stand between the fields.
    QTest::newRow("printable separators") << bytes(separators) << "+     4.000";
}

void tst_ReceivePath::framesAsTheDeviceWritesThemAreAccepted()
{
    QFETCH(QByteArray, read);
    QFETCH(QString, valx);
    ReceivePath path;
    std::string waiting = text(read);
    takeAll(path, waiting, Factors{});
    const ReceiveState& s = path.state();
    QCOMPARE(s.counts.accepted, 1);
    QCOMPARE(QString::fromLatin1(s.valx), valx);
    QCOMPARE(s.historyLines, 1u);
}

void tst_ReceivePath::acceptedFrameIsScaledAlignedAndKept()
{
    ReceivePath path;
    std::string waiting = frame("1234.500", "-2.000", "0.000", '5');
    // 1234.5 x 5 = 6172.5; -2 x 5 = -10; 0 x 5 = 0.
    takeAll(path, waiting, Factors{5, 5, 5});
    const ReceiveState& s = path.state();
    QCOMPARE(s.counts.accepted, 1);
    QCOMPARE(s.xdata, std::string("+  6172.500"));
    QCOMPARE(s.ydata, std::string("-    10.000"));
    QCOMPARE(s.zdata, std::string("+     0.000"));
    QCOMPARE(s.valx, s.xdata);
    QCOMPARE(s.valz, s.zdata);
    QCOMPARE(s.refstat, std::string("5"));
    QVERIFY(s.lamps.x && !s.lamps.y && s.lamps.z);
    QCOMPARE(s.history, std::string("X  +  6172.500  Y  -    10.000  Z  +     0.000\r\n"));
    QCOMPARE(s.historyLines, 1u);
}

void tst_ReceivePath::uncheckedFrameKeepsItsRawFields()
{
    ReceivePath path;
    std::string waiting = frame("1.000", "2.000", "3.000", '0');
    takeAll(path, waiting, Factors{});
    // A space where Y's point belongs: every byte is one a number has, so the
    // frame is whole but unchecked and its raw fields become the data.
    std::string unchecked = frame("4.000", "5.000", "6.000", '7');
    unchecked[14 + 8] = ' ';
    waiting = unchecked;
    takeAll(path, waiting, Factors{});
    const ReceiveState& s = path.state();
    QCOMPARE(s.counts.unchecked, 1);
    QCOMPARE(s.xdata, std::string("       4.000"));
    QCOMPARE(s.ydata, std::string("       5 000"));
    QCOMPARE(s.valx, std::string("+     1.000"));
    QVERIFY(!s.lamps.x);
    QCOMPARE(s.historyLines, 1u);
}

void tst_ReceivePath::stoppedLinkPutsRawFieldsInHistory()
{
    ReceivePath path;
    std::string waiting = frame("1.000", "2.000", "3.000", '3');
    takeAll(path, waiting, Factors{5, 5, 5}, false);
    const ReceiveState& s = path.state();
    QCOMPARE(s.valx, std::string("0.000"));
    QCOMPARE(s.labelsSerial, 0u);
    QCOMPARE(s.xdata, std::string("       1.000"));
    QVERIFY(s.lamps.x && s.lamps.y);
    QCOMPARE(firstLine(s.history), QStringLiteral("X         1.000  Y         2.000  Z         3.000"));
}

void tst_ReceivePath::partialReadWaitsForTheRest()
{
    ReceivePath path;
    const std::string f = frame("1.000", "2.000", "3.000");
    std::string waiting = f + f.substr(0, 20);
    QCOMPARE(takeAll(path, waiting, Factors{}), f.size());
    QCOMPARE(waiting.size(), 20u);
    waiting += f.substr(20);
    QCOMPARE(takeAll(path, waiting, Factors{}), f.size());
    QCOMPARE(path.state().counts.accepted, 2);
    QVERIFY(waiting.empty());
}

void tst_ReceivePath::outOfStepDropsThroughTheNextLineFeed()
{
    ReceivePath path;
    // Joined 17 bytes into a frame: the first read ends inside frame 1, whose
    // line feed is where the stream gets back in step.
    std::string waiting = frame("7.000", "0.000", "0.000").substr(17);
    for (const char* x : {"1.000", "2.000", "3.000", "4.000"})
        waiting += frame(x, "0.000", "0.000");
    takeAll(path, waiting, Factors{});
    QVERIFY(waiting.empty());
    QCOMPARE(path.state().counts.accepted, 3);
    QCOMPARE(path.state().counts.discarded, 1);
    QCOMPARE(path.state().valx, std::string("+     4.000"));

    // Out of step with no line feed in sight: everything waiting is used up.
    waiting = std::string(50, 'Q');
    takeAll(path, waiting, Factors{});
    QVERIFY(path.outOfStep());
    waiting = std::string(60, 'Q');
    QCOMPARE(path.take(waiting, Factors{}, true), waiting.size());
    waiting = "tail\n" + frame("5.000", "0.000", "0.000");
    takeAll(path, waiting, Factors{});
    QVERIFY(!path.outOfStep());
    QCOMPARE(path.state().valx, std::string("+     5.000"));
}

void tst_ReceivePath::backlogIsTakenInOneTurnNewestShown()
{
    ReceivePath path;
    std::string waiting;
    for (int i = 1; i <= 300; ++i)
        waiting += frame((std::to_string(i) + ".000").c_str(), "0.000", "0.000");
    takeAll(path, waiting, Factors{});
    QVERIFY(waiting.empty());
    const ReceiveState& s = path.state();
    QCOMPARE(s.counts.accepted, 300);
    QCOMPARE(s.historyLines, 300u);
    QCOMPARE(s.valx, std::string("+   300.000"));
    QCOMPARE(firstLine(s.history), QStringLiteral("X  +   300.000  Y  +     0.000  Z  +     0.000"));
}

void tst_ReceivePath::historyKeepsNewestFirstWithin410()
{
    ReceivePath path;
    std::string waiting;
    for (int i = 1; i <= 9; ++i)
        waiting += frame((std::to_string(i) + ".000").c_str(), "0.000", "0.000");
    takeAll(path, waiting, Factors{});
    // Eight whole entries of 46 + CR LF (384) and the first 26 of the ninth.
    const QString h = QString::fromLatin1(path.state().history);
    QCOMPARE(h.size(), 410);
    QVERIFY(h.startsWith(QStringLiteral("X  +     9.000")));
    QCOMPARE(h.mid(8 * 48), QStringLiteral("X  +     1.000  Y  +     0"));
}

QTEST_APPLESS_MAIN(tst_ReceivePath)
#include "tst_receivepath.moc"
