// decodeFrame: which reads are discarded, unchecked or accepted, and exactly
// which bytes end up in each field.
#include <QtTest>

#include <string>
#include <string_view>

#include "reading/frame.h"
#include "tests/support/frames.h"

using namespace kolmir;

Q_DECLARE_METATYPE(kolmir::Verdict)

namespace {

constexpr std::string_view kX = "   -1234.567";
constexpr std::string_view kY = "      12.500";
constexpr std::string_view kZ = "       0.000";

using kolmir::test::frame;

// The frame of the worked example: status 3.
QByteArray frame()
{
    return frame(kX, kY, kZ, '3');
}

QByteArray bytes(std::string_view s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string_view view(const QByteArray& b)
{
    return std::string_view(b.constData(), std::size_t(b.size()));
}

} // namespace

class TestFrame : public QObject {
    Q_OBJECT

private slots:
    void wellFormedFrameIsAcceptedAsSent();
    void verdictAndFieldsFollowTheFirstX_data();
    void verdictAndFieldsFollowTheFirstX();
    void everyByteValueIsJustACharacter();
};

void TestFrame::wellFormedFrameIsAcceptedAsSent()
{
    const QByteArray f = frame();
    QCOMPARE(f.size(), qsizetype(kFrameLength));
    const FrameFields r = decodeFrame(view(f));
    QCOMPARE(r.verdict, Verdict::Accepted);
    QCOMPARE(r.x, std::string(kX));
    QCOMPARE(r.y, std::string(kY));
    QCOMPARE(r.z, std::string(kZ));
    QCOMPARE(r.status, std::string("3"));
}

void TestFrame::verdictAndFieldsFollowTheFirstX_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QByteArray>("x");
    QTest::addColumn<QByteArray>("y");
    QTest::addColumn<QByteArray>("z");
    QTest::addColumn<QByteArray>("status");

    const QByteArray x = bytes(kX), y = bytes(kY), z = bytes(kZ);

    QTest::newRow("empty text") << QByteArray() << Verdict::Discarded
                                << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("neither X first nor line feed last")
        << frame().mid(1, 39) << Verdict::Discarded
        << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    // A read that straddles two frames: tail of one, head of the next.
    QTest::newRow("read straddling two frames")
        << frame().mid(5) + frame().left(5) << Verdict::Discarded
        << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("lower-case x without line feed")
        << "x" + frame().mid(1, 39) << Verdict::Discarded
        << QByteArray() << QByteArray() << QByteArray() << QByteArray();

    // Beginning with "X" is enough: the final line feed is never examined.
    QTest::newRow("X first, no line feed")
        << frame().left(40) << Verdict::Accepted << x << y << z << QByteArray("3");
    QTest::newRow("X first, line feed replaced")
        << frame().left(40) + "?" << Verdict::Accepted << x << y << z << QByteArray("3");
    QTest::newRow("X first, status and line feed missing")
        << frame().left(39) << Verdict::Accepted << x << y << z << QByteArray();
    QTest::newRow("longer than a frame")
        << frame() + "X" << Verdict::Accepted << x << y << z << QByteArray("3");

    // Ending with a line feed is enough too; the fields then follow the first "X".
    QTest::newRow("noise before the frame")
        << "ab" + frame() << Verdict::Accepted << x << y << z << QByteArray("3");
    // No "X" at all: cut as if one stood before the text, so a frame missing
    // its "X" still lines up.
    QTest::newRow("no X, fields from the first byte")
        << frame().mid(1) << Verdict::Accepted << x << y << z << QByteArray("3");
    // "x   -1234.56" has "4" where the point belongs.
    QTest::newRow("lower-case x is not a frame start")
        << "x" + frame().mid(1) << Verdict::Unchecked
        << QByteArray("x   -1234.56") << QByteArray("       12.50") << QByteArray("        0.00")
        << QByteArray();
    QTest::newRow("line feed alone")
        << QByteArray("\n") << Verdict::Unchecked
        << QByteArray("\n") << QByteArray() << QByteArray() << QByteArray();

    QTest::newRow("X alone") << QByteArray("X") << Verdict::Unchecked
                             << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    // 30 bytes: z gets only the 3 bytes from position 28 on.
    QTest::newRow("30 bytes from X, z cut short")
        << frame().left(30) << Verdict::Unchecked << x << y << z.left(3) << QByteArray();
    QTest::newRow("Y field without its point")
        << frame(kX, "      12 500", kZ, '3') << Verdict::Unchecked
        << x << QByteArray("      12 500") << z << QByteArray();
    QTest::newRow("point one place early in Z")
        << frame(kX, kY, "      0.0000", '3') << Verdict::Unchecked
        << x << y << QByteArray("      0.0000") << QByteArray();

    // Only the point is checked: digits, separators and status are taken as they come.
    QTest::newRow("fields other than their point not examined")
        << frame("abcdefgh.ijk", "XXXXXXXX.XXX", "        .   ", '9', 'X') << Verdict::Accepted
        << QByteArray("abcdefgh.ijk") << QByteArray("XXXXXXXX.XXX") << QByteArray("        .   ")
        << QByteArray("9");
}

void TestFrame::verdictAndFieldsFollowTheFirstX()
{
    QFETCH(QByteArray, text);
    QFETCH(Verdict, verdict);
    QFETCH(QByteArray, x);
    QFETCH(QByteArray, y);
    QFETCH(QByteArray, z);
    QFETCH(QByteArray, status);

    const FrameFields r = decodeFrame(view(text));
    QCOMPARE(r.verdict, verdict);
    QCOMPARE(bytes(r.x), x);
    QCOMPARE(bytes(r.y), y);
    QCOMPARE(bytes(r.z), z);
    QCOMPARE(bytes(r.status), status);
}

void TestFrame::everyByteValueIsJustACharacter()
{
    // NUL and high bytes inside the fields, as separators and as status, and
    // a NUL before the "X": none of them ends the text or shifts a cut.
    const std::string_view x("\0\xff\x80\x01\0\0\0\0.\0\xfe\0", 12);
    const QByteArray f = QByteArray(1, '\0') + frame(x, kY, kZ, '\0', '\0');
    const FrameFields r = decodeFrame(view(f));
    QCOMPARE(r.verdict, Verdict::Accepted);
    QCOMPARE(r.x, std::string(x));
    QCOMPARE(r.y, std::string(kY));
    QCOMPARE(r.status, std::string(1, '\0'));
}

QTEST_APPLESS_MAIN(TestFrame)
#include "tst_frame.moc"
