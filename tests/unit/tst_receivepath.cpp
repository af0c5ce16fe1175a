// The receive path without a window: reads cut from a byte stream, the stream
// kept in step, damaged reads kept out of everything shown, and the state a
// window shows after each turn.
#include <QtTest>

#include <string>

#include "reading/values.h"
#include "receive/receivepath.h"
#include "tests/support/frames.h"

using namespace kolmir;

namespace {

QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string text(const QByteArray& b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

// The shared frame, as the bytes the path takes.
std::string frame(const char* x, const char* y, const char* z, char status = '0')
{
    return text(test::frame(x, y, z, status));
}

// Frame n of a stream: its X field reads n, so a frame taken says which it was.
std::string numbered(int n)
{
    return frame((std::to_string(n) + ".000").c_str(), "0.000", "0.000", '0');
}

// A frame as the line may damage it: a byte lost, or one byte changed into another.
std::string lose(std::string f, std::size_t at)
{
    return f.erase(at, 1);
}

std::string change(std::string f, std::size_t at, char byte)
{
    f[at] = byte;
    return f;
}

QString firstLine(const std::string& history)
{
    return QString::fromLatin1(history.substr(0, history.find("\r\n")));
}

// Takes everything the way the window does: one turn, the rest left waiting.
std::size_t takeAll(ReceivePath& path, std::string& waiting, const Factors& factors, bool running = true)
{
    const std::size_t used = path.take(waiting, factors, running, ReceiveTime{});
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
    void damageCostsOnlyTheFrameItHit_data();
    void damageCostsOnlyTheFrameItHit();
    void uncheckedFrameLeavesTheLampsAsTheyWere();
    void joinedTailIsPassedOverNotDiscarded_data();
    void joinedTailIsPassedOverNotDiscarded();
    void everyStretchTakenIsToldInLineOrder();
    void lineActivityTellsFramesDamageAndSilence_data();
    void lineActivityTellsFramesDamageAndSilence();
    void outOfStepWithoutAFrameStartUsesEverything();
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
    // DEL is the one byte between the printable ones and those above ASCII.
    QTest::newRow("DEL as separator") << damaged(13, char(0x7F));
    QTest::newRow("DEL as separator, unchecked frame") << bytes(change(change(good, 22, ' '), 26, char(0x7F)));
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

void tst_ReceivePath::damageCostsOnlyTheFrameItHit_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("chunk");   // bytes the line brings per turn; 0: all at once
    QTest::addColumn<QList<int>>("taken");
    QTest::addColumn<int>("discarded");

    const auto f = numbered;
    const auto row = [](const char* tag, const std::string& stream, int chunk, QList<int> taken, int discarded) {
        QTest::newRow(tag) << bytes(stream) << chunk << taken << discarded;
    };
    row("a byte lost in a field, the next frame whole", f(1) + lose(f(2), 20) + f(3) + f(4), 0, {1, 3, 4}, 1);
    row("the X lost", f(1) + lose(f(2), 0) + f(3) + f(4), 0, {1, 3, 4}, 1);
    row("the status lost", f(1) + lose(f(2), 39) + f(3) + f(4), 0, {1, 3, 4}, 1);
    // The read then holds the next frame's X where its line feed belongs.
    row("the line feed lost", f(1) + lose(f(2), 40) + f(3) + f(4), 0, {1, 3, 4}, 1);
    row("two adjacent frames each lose a byte", f(1) + lose(f(2), 5) + lose(f(3), 30) + f(4), 0, {1, 4}, 2);
    row("two adjacent frames lose their line feeds", f(1) + lose(f(2), 40) + lose(f(3), 40) + f(4), 0, {1, 4}, 2);
    row("every frame but the last loses a byte", lose(f(1), 1) + lose(f(2), 12) + lose(f(3), 40) + f(4), 0, {4}, 3);
    row("a byte too many", f(1) + f(2).insert(9, "7") + f(3), 0, {1, 3}, 1);
    // A parity error arrives as a NUL in place of its byte.
    row("parity NUL in a field", f(1) + change(f(2), 5, '\0') + f(3), 0, {1, 3}, 1);
    row("parity NUL in place of the X", f(1) + change(f(2), 0, '\0') + f(3), 0, {1, 3}, 1);
    row("parity NUL in place of the line feed", f(1) + change(f(2), 40, '\0') + f(3) + f(4), 0, {1, 3, 4}, 1);
    row("parity NULs in two adjacent frames", f(1) + change(f(2), 40, '\0') + change(f(3), 3, '\0') + f(4), 0,
        {1, 4}, 2);
    // Noise can make an X where none belongs: one more read out of step.
    row("an X inside a shortened frame", f(1) + lose(change(f(2), 10, 'X'), 30) + f(3), 0, {1, 3}, 2);
    row("a line feed inside a frame", f(1) + change(f(2), 20, '\n') + f(3), 0, {1, 3}, 1);
    // The damaged frame reaches the path in parts, over several turns.
    for (const int chunk : {1, 7, 40, 41, 45}) {
        const std::string tag = "a byte lost, " + std::to_string(chunk) + " bytes a turn";
        row(tag.c_str(), f(1) + lose(f(2), 20) + f(3) + lose(f(4), 40) + f(5), chunk, {1, 3, 5}, 2);
    }
}

void tst_ReceivePath::damageCostsOnlyTheFrameItHit()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, chunk);
    QFETCH(QList<int>, taken);
    QFETCH(int, discarded);

    ReceivePath path;
    QList<int> seen;
    path.setObserver([&seen](const Taken& t, const ReceiveState&) {
        if (t.kind == Taken::Kind::Read && t.verdict == Verdict::Accepted)
            seen << int(leadingNumber(decodeFrame(t.bytes).x));
    });
    std::string waiting;
    const std::string all = text(stream);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t n = chunk > 0 ? std::size_t(chunk) : all.size();
        waiting += all.substr(at, n);
        at += n;
        takeAll(path, waiting, Factors{});
    }
    QCOMPARE(seen, taken);
    QCOMPARE(path.state().counts.accepted, taken.size());
    QCOMPARE(path.state().counts.discarded, discarded);
    QCOMPARE(path.state().counts.unchecked, 0);
    QVERIFY(waiting.empty());
}

void tst_ReceivePath::uncheckedFrameLeavesTheLampsAsTheyWere()
{
    ReceivePath path;
    std::string waiting = frame("1.000", "2.000", "3.000", '7');
    takeAll(path, waiting, Factors{});
    const ReceiveState before = path.state();
    QVERIFY(before.lamps.x && before.lamps.y && before.lamps.z);

    // Status 0 in a frame whose Y point is missing: were it read, all three would go white.
    waiting = change(frame("4.000", "5.000", "6.000", '0'), 14 + 8, ' ');
    takeAll(path, waiting, Factors{});
    const ReceiveState& s = path.state();
    QCOMPARE(s.counts.unchecked, 1);
    QVERIFY(s.lamps.x && s.lamps.y && s.lamps.z);
    QCOMPARE(s.lampsSerial, before.lampsSerial);
    QCOMPARE(s.refstat, std::string("7"));
}

void tst_ReceivePath::joinedTailIsPassedOverNotDiscarded_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("accepted");
    QTest::addColumn<int>("discarded");
    QTest::addColumn<int>("joined");

    const std::string frames = numbered(1) + numbered(2) + numbered(3);
    const std::string head = numbered(7);
    QTest::newRow("opened on a frame start") << bytes(frames) << 3 << 0 << 0;
    QTest::newRow("opened 17 bytes into a frame") << bytes(head.substr(17) + frames) << 3 << 0 << 1;
    QTest::newRow("opened just after the X") << bytes(head.substr(1) + frames) << 3 << 0 << 1;
    QTest::newRow("opened before the line feed") << bytes(head.substr(40) + frames) << 3 << 0 << 1;
    // Only the tail of one frame is a join; damage after it is damage.
    QTest::newRow("joined, then a frame that lost a byte")
        << bytes(head.substr(30) + lose(numbered(1), 5) + numbered(2) + numbered(3)) << 2 << 1 << 1;
    // No "X" within a read's length: that is no tail of a frame, but a read like any other.
    QTest::newRow("no frame start in the first read") << bytes(std::string(45, '5') + frames) << 3 << 1 << 0;
}

void tst_ReceivePath::joinedTailIsPassedOverNotDiscarded()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, accepted);
    QFETCH(int, discarded);
    QFETCH(int, joined);

    ReceivePath path;
    // Whatever came before the open is gone with it, out of step or not.
    std::string waiting = numbered(9).substr(0, 20);
    takeAll(path, waiting, Factors{});
    waiting.clear();
    path.streamOpened(ReceiveTime{});
    waiting = text(stream);
    takeAll(path, waiting, Factors{});
    QVERIFY(waiting.empty());
    QCOMPARE(path.state().counts.accepted, accepted);
    QCOMPARE(path.state().counts.discarded, discarded);
    QCOMPARE(path.state().counts.joined, joined);
    QCOMPARE(path.state().valx, std::string("+     3.000"));
    // The tail passed over is never shown.
    QCOMPARE(path.state().raw, numbered(3));
}

void tst_ReceivePath::everyStretchTakenIsToldInLineOrder()
{
    ReceivePath path;
    struct Told {
        Taken::Kind kind;
        std::string bytes;
        std::uint64_t at;
    };
    std::vector<Told> told;
    path.setObserver([&told](const Taken& t, const ReceiveState&) {
        told.push_back({t.kind, std::string(t.bytes), t.at});
    });
    const std::string tail = numbered(7).substr(30);
    const std::string shortened = lose(numbered(1), 20);
    const std::string line = tail + shortened + numbered(2);
    path.streamOpened(ReceiveTime{});
    std::string waiting = line;
    takeAll(path, waiting, Factors{});

    QCOMPARE(told.size(), std::size_t(4));
    QCOMPARE(int(told[0].kind), int(Taken::Kind::Joined));
    QCOMPARE(told[0].bytes, tail);
    QCOMPARE(told[0].at, 0u);
    // The shortened frame's read runs into the next X; only its first byte is used.
    QCOMPARE(int(told[1].kind), int(Taken::Kind::Read));
    QCOMPARE(told[1].bytes, line.substr(tail.size(), 41));
    QCOMPARE(told[1].at, tail.size());
    QCOMPARE(int(told[2].kind), int(Taken::Kind::PassedOver));
    QCOMPARE(told[2].bytes, shortened.substr(1));
    QCOMPARE(told[2].at, tail.size() + 1);
    QCOMPARE(told[3].bytes, numbered(2));
    QCOMPARE(told[3].at, tail.size() + shortened.size());
    QCOMPARE(path.state().bytesTaken, line.size());
}

void tst_ReceivePath::lineActivityTellsFramesDamageAndSilence_data()
{
    using std::chrono::milliseconds;
    QTest::addColumn<QByteArray>("first");     // taken at 1000 ms
    QTest::addColumn<QByteArray>("then");      // taken at 3000 ms
    QTest::addColumn<int>("askedAtMs");
    QTest::addColumn<int>("activity");

    const QByteArray good = bytes(numbered(1));
    const QByteArray bad = bytes(lose(numbered(2), 5) + numbered(3).substr(0, 1));
    const auto frames = int(LineActivity::Frames);
    const auto damaged = int(LineActivity::Damaged);
    const auto silent = int(LineActivity::Silent);
    // The stream opened at 0 ms; the span is 2000 ms.
    QTest::newRow("just opened, nothing yet") << QByteArray() << QByteArray() << 500 << frames;
    QTest::newRow("opened a span ago, nothing since") << QByteArray() << QByteArray() << 2000 << silent;
    QTest::newRow("a frame within the span") << good << QByteArray() << 2900 << frames;
    QTest::newRow("a frame a span ago, nothing since") << good << QByteArray() << 3000 << silent;
    QTest::newRow("a frame, then only damage for a span") << good << bad << 3100 << damaged;
    QTest::newRow("damage from the open on") << bad << bad << 3100 << damaged;
    QTest::newRow("damage a span ago, nothing since") << bad << bad << 5000 << silent;
    QTest::newRow("damage, then a frame") << bad << good << 4000 << frames;
}

void tst_ReceivePath::lineActivityTellsFramesDamageAndSilence()
{
    using std::chrono::milliseconds;
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, then);
    QFETCH(int, askedAtMs);
    QFETCH(int, activity);

    ReceivePath path;
    path.streamOpened(milliseconds(0));
    std::string waiting = text(first);
    path.take(waiting, Factors{}, true, milliseconds(1000));
    waiting = text(then);
    path.take(waiting, Factors{}, true, milliseconds(3000));
    QCOMPARE(int(lineActivity(path.state(), milliseconds(askedAtMs), milliseconds(2000))), activity);
}

void tst_ReceivePath::outOfStepWithoutAFrameStartUsesEverything()
{
    ReceivePath path;
    std::string waiting = std::string(50, 'Q');
    takeAll(path, waiting, Factors{});
    QVERIFY(path.outOfStep());
    QCOMPARE(path.state().counts.discarded, 1);
    waiting = std::string(60, 'Q');
    QCOMPARE(path.take(waiting, Factors{}, true, ReceiveTime{}), waiting.size());
    waiting = "tail\n" + frame("5.000", "0.000", "0.000");
    takeAll(path, waiting, Factors{});
    QVERIFY(!path.outOfStep());
    QCOMPARE(path.state().counts.discarded, 1);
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
