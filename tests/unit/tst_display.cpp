// The pure parts of the live display: the history line, the history pane with
// its cut, and which reference indicators light.
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "reading/display.h"

using namespace kolmir;

namespace {

// Checks the history text and the reference lamps as plain functions on byte strings, with no
// window. The tables hold QByteArray values, and view() and bytes() convert them to and from the
// standard string types the functions use. The program also replaces the global operator new so
// that each call raises this counter, and one test reads it before and after a run of insertions.
// The counter is atomic because allocations may come from more than one thread.
std::atomic<long> g_allocations{0};

// The result points into b's own buffer, so b must outlive it and stay unchanged meanwhile.
std::string_view view(const QByteArray& b)
{
    return std::string_view(b.constData(), std::size_t(b.size()));
}

QByteArray bytes(const std::string& s)
{
    // Passing the size keeps NUL bytes, where a plain C string would end at the first one.
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Builds a sign and a magnitude padded to 10 characters: 7 gives "+", five blanks and "7.000", 11
// in all. n must be non-negative with at most six digits, since the blank count is unsigned and
// would wrap.
std::string aligned(int n)
{
    const std::string magnitude = std::to_string(n) + ".000";
    std::string v(1, '+');
    v.append(10 - magnitude.size(), ' ').append(magnitude);
    return v;
}

// A history line as the receive handler builds it from aligned values:
// 3 + 11 + 5 + 11 + 5 + 11 = 46 characters.
std::string alignedLine(int n)
{
    // Each n gives a different line, 20 for example giving 20, 120 and 220, so a line's place in
    // the pane can be recognised.
    return historyLine(aligned(n), aligned(n + 100), aligned(n + 200));
}

} // namespace

// Counts every allocation in this program, so a test can show a stretch of
// code allocates nothing.
void* operator new(std::size_t size)
{
    // Array allocations are counted too, because the default new[] calls this function.
    ++g_allocations;
    // malloc(0) may return null, which would look like a failure, so a request for 0 bytes asks
    // for 1.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    // Memory from the operator new above comes from malloc, so it has to go back through free.
    std::free(p);
}

// The compiler may call this sized form instead. It has to release the memory in the same way, and
// free needs no size.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

class TestDisplay : public QObject {
    Q_OBJECT

private slots:
    void historyLineJoinsTheAxes_data();
    void historyLineJoinsTheAxes();
    void prependHistoryPutsNewestFirstAndCuts_data();
    void prependHistoryPutsNewestFirstAndCuts();
    void paneHoldsEightEntriesAndPartOfANinth();
    void textOfExactlyTheLimitIsNotCut();
    void lineTakenFromTheHistoryItself_data();
    void lineTakenFromTheHistoryItself();
    void prependHistoryAllocatesNothingOnceReserved();
    void referenceLampsFollowTheStatusBits_data();
    void referenceLampsFollowTheStatusBits();
};

void TestDisplay::historyLineJoinsTheAxes_data()
{
    QTest::addColumn<QByteArray>("x");
    QTest::addColumn<QByteArray>("y");
    QTest::addColumn<QByteArray>("z");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("aligned values")
        << QByteArray("+  6172.500") << QByteArray("-    10.000") << QByteArray("+     0.000")
        << QByteArray("X  +  6172.500  Y  -    10.000  Z  +     0.000");
    // When the link is down the raw fields go into the history as they came.
    QTest::newRow("raw fields")
        << QByteArray("    1234.500") << QByteArray("      -2.000") << QByteArray("       0.000")
        << QByteArray("X      1234.500  Y        -2.000  Z         0.000");
    // The fixed text alone is 3 + 5 + 5 = 13 characters, with the blanks after Z kept.
    QTest::newRow("empty values") << QByteArray() << QByteArray() << QByteArray()
                                  << QByteArray("X    Y    Z  ");
}

void TestDisplay::historyLineJoinsTheAxes()
{
    QFETCH(QByteArray, x);
    QFETCH(QByteArray, y);
    QFETCH(QByteArray, z);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(historyLine(view(x), view(y), view(z))), expected);
}

void TestDisplay::prependHistoryPutsNewestFirstAndCuts_data()
{
    QTest::addColumn<QByteArray>("history");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("first line") << QByteArray() << QByteArray("a") << 410 << QByteArray("a\r\n");
    QTest::newRow("newest on top") << QByteArray("a\r\n") << QByteArray("b") << 410 << QByteArray("b\r\na\r\n");
    QTest::newRow("empty line") << QByteArray("a\r\n") << QByteArray() << 410 << QByteArray("\r\na\r\n");
    // The new entry takes 3 of the 6 bytes, which leaves room for "a" and its line end; b, the
    // oldest, is lost.
    QTest::newRow("older text cut") << QByteArray("a\r\nb\r\n") << QByteArray("c") << 6 << QByteArray("c\r\na\r\n");
    QTest::newRow("cut inside an old line") << QByteArray("abc\r\n") << QByteArray("d") << 5 << QByteArray("d\r\nab");
    // The cut counts CR LF as two bytes and may fall between them.
    QTest::newRow("cut between CR and LF") << QByteArray() << QByteArray("abc") << 4 << QByteArray("abc\r");
    // The limit holds for the new line as well: 3 bytes keep "abc" and neither the line end nor
    // any old text.
    QTest::newRow("cut inside the new line") << QByteArray("old\r\n") << QByteArray("abcdef") << 3 << QByteArray("abc");
    QTest::newRow("limit 0") << QByteArray("old\r\n") << QByteArray("new") << 0 << QByteArray();
    QTest::newRow("history longer than the limit")
        << QByteArray(500, 'o') << QByteArray("n") << 410 << "n\r\n" + QByteArray(407, 'o');
    // The lengths are given because a literal without one would end at its first NUL byte.
    QTest::newRow("NUL bytes kept") << QByteArray("\0\r\n", 3) << QByteArray("\0", 1) << 410
                                    << QByteArray("\0\r\n\0\r\n", 6);
}

void TestDisplay::prependHistoryPutsNewestFirstAndCuts()
{
    QFETCH(QByteArray, history);
    QFETCH(QByteArray, line);
    QFETCH(int, limit);
    QFETCH(QByteArray, expected);
    std::string h = history.toStdString();
    // h is changed in place. Tests that pass no limit get the default one, 410 bytes.
    prependHistory(h, view(line), std::size_t(limit));
    QCOMPARE(bytes(h), expected);
}

void TestDisplay::paneHoldsEightEntriesAndPartOfANinth()
{
    std::string history;
    for (int i = 1; i <= 20; ++i)
        prependHistory(history, alignedLine(i));

    // Each entry is 46 + 2 bytes; 8 × 48 = 384, so 26 bytes of the ninth remain.
    QCOMPARE(alignedLine(1).size(), std::size_t(46));
    QCOMPARE(history.size(), kHistoryLimit);
    for (int k = 0; k < 8; ++k)
        QCOMPARE(history.substr(std::size_t(48 * k), 48), alignedLine(20 - k) + "\r\n");
    QCOMPARE(history.substr(384), alignedLine(12).substr(0, 26));
}

void TestDisplay::textOfExactlyTheLimitIsNotCut()
{
    // 408 bytes of old text and a line of 0 bytes plus CR LF: 410 exactly.
    const std::string old = std::string(407, 'o') + "!";
    // The closing "!" marks the oldest byte, so losing just that one is visible: 3 + 408 = 411
    // drops it.
    std::string history = old;
    prependHistory(history, "");
    QCOMPARE(history, "\r\n" + old);

    // One byte more and the last old byte goes.
    history = old;
    prependHistory(history, "n");
    QCOMPARE(history, "n\r\n" + old.substr(0, 407));
}

void TestDisplay::lineTakenFromTheHistoryItself_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");

    // At the start the moved text still begins with the same bytes; further in it does not.
    QTest::newRow("newest line") << 0 << 3 << QByteArray("abc\r\nabc\r\ndef\r\n");
    QTest::newRow("older line") << 5 << 3 << QByteArray("def\r\nabc\r\ndef\r\n");
    QTest::newRow("across a line end") << 2 << 5 << QByteArray("c\r\nde\r\nabc\r\ndef\r\n");
}

void TestDisplay::lineTakenFromTheHistoryItself()
{
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);

    std::string history = "abc\r\ndef\r\n";
    // The slice is no copy but points into the buffer that prependHistory() is about to change.
    // The inserted line must still be the bytes it showed before the call.
    const std::string_view slice = std::string_view(history).substr(std::size_t(offset), std::size_t(length));
    prependHistory(history, slice);
    QCOMPARE(bytes(history), expected);
}

void TestDisplay::prependHistoryAllocatesNothingOnceReserved()
{
    std::string history;
    // Has to come before the buffer address is noted and the count starts, as it allocates.
    history.reserve(kHistoryLimit);
    const std::string line = alignedLine(7);
    const char* buffer = history.data();

    const long before = g_allocations.load();
    // The limit is passed at the ninth insertion (9 × 48 = 432), so both the filling and the
    // cutting are covered.
    for (int i = 0; i < 50; ++i)
        prependHistory(history, line);
    // Read before the comparisons, so that nothing they allocate is counted.
    const long after = g_allocations.load();

    QCOMPARE(after - before, 0L);
    // Cast to void pointers because QCOMPARE would compare the text behind two char pointers, not
    // their addresses.
    QCOMPARE(static_cast<const void*>(history.data()), static_cast<const void*>(buffer));
    QCOMPARE(history.size(), kHistoryLimit);
}

void TestDisplay::referenceLampsFollowTheStatusBits_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("x");
    QTest::addColumn<bool>("y");
    QTest::addColumn<bool>("z");

    // The digit is a sum of 1 for X, 2 for Y and 4 for Z: "5" is 1 + 4 and lights X and Z.
    QTest::newRow("0") << QByteArray("0") << false << false << false;
    QTest::newRow("1") << QByteArray("1") << true << false << false;
    QTest::newRow("2") << QByteArray("2") << false << true << false;
    QTest::newRow("3") << QByteArray("3") << true << true << false;
    QTest::newRow("4") << QByteArray("4") << false << false << true;
    QTest::newRow("5") << QByteArray("5") << true << false << true;
    QTest::newRow("6") << QByteArray("6") << false << true << true;
    QTest::newRow("7") << QByteArray("7") << true << true << true;
    QTest::newRow("8") << QByteArray("8") << false << false << false;
    // 9 has the bit for X set, yet nothing lights: only the digits 0 to 7 count as a status.
    QTest::newRow("9") << QByteArray("9") << false << false << false;
    QTest::newRow("empty") << QByteArray() << false << false << false;
    QTest::newRow("letter") << QByteArray("a") << false << false << false;
    QTest::newRow("NUL") << QByteArray("\0", 1) << false << false << false;
    // "7" with its bits would light all three: a longer text is no status.
    QTest::newRow("two characters") << QByteArray("77") << false << false << false;
    // Blanks are not trimmed, so this too is a text of two characters and lights nothing.
    QTest::newRow("blank before") << QByteArray(" 7") << false << false << false;
}

void TestDisplay::referenceLampsFollowTheStatusBits()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, x);
    QFETCH(bool, y);
    QFETCH(bool, z);
    const ReferenceLamps lamps = referenceLamps(view(status));
    QCOMPARE(lamps.x, x);
    QCOMPARE(lamps.y, y);
    QCOMPARE(lamps.z, z);
}

// Runs without an application object, which these plain functions do not need.
QTEST_APPLESS_MAIN(TestDisplay)
#include "tst_display.moc"
