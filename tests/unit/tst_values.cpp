// Reading numbers, resolution factors, scaling and the 11-character column.
// Runs once in the environment's locale and once under a locale whose decimal
// point is a comma: nothing here may depend on it.
#include <QtTest>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "reading/values.h"

using namespace kolmir;

namespace {

// The limit at which both the parsed numbers and the written products are held, so that neither
// becomes infinite.
constexpr double kLargest = std::numeric_limits<double>::max();

// Products beyond the largest double are written as it, in its shortest
// decimal form 1.7976931348623157e308: 17 digits and 292 zeros.
const std::string kLargestDigits = "17976931348623157" + std::string(292, '0');

// Borrows the bytes without copying, so the array must outlive the view. The length is passed
// along, which keeps a NUL inside the text from cutting it short before the parser sees it.
std::string_view view(const QByteArray& b)
{
    return std::string_view(b.constData(), std::size_t(b.size()));
}

// Copies the text by its length into the type the expected column uses, so QCOMPARE sees both
// sides as QByteArray.
QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// QByteArray takes the count first and the character second, the reverse of the order here.
QByteArray repeated(char c, int n)
{
    return QByteArray(n, c);
}

} // namespace

// Each check with a matching _data slot runs once per row of that table, and the row's name
// appears in a failure. The tables therefore hold the rules, and the check bodies only fetch a row
// and compare.
class TestValues : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void localeUnderTestIsInEffect();
    void leadingNumberReadsTheFront_data();
    void leadingNumberReadsTheFront();
    void longDigitRunsRoundCorrectly_data();
    void longDigitRunsRoundCorrectly();
    void resolutionFactorNeverZero_data();
    void resolutionFactorNeverZero();
    void scaleReadingWritesThreeDecimals_data();
    void scaleReadingWritesThreeDecimals();
    void productBeyondLargestDoubleIsHeldThere_data();
    void productBeyondLargestDoubleIsHeldThere();
    void signAlignFillsElevenColumns_data();
    void signAlignFillsElevenColumns();
    void fieldToDisplayText_data();
    void fieldToDisplayText();
};

// QTest calls this once before the checks. A C or C++ program starts in the "C" locale, whose
// decimal point is a dot, so without this call the comma run would pass without testing a comma.
void TestValues::initTestCase()
{
    // As a window program does: take the locale the environment names.
    std::setlocale(LC_ALL, "");
}

// When the named locale is missing, setlocale fails and leaves the dot in place. This check turns
// that into a visible failure.
void TestValues::localeUnderTestIsInEffect()
{
    // The comma run must really run under a comma locale, or it proves nothing.
    if (qgetenv("LC_ALL").startsWith("de_DE"))
        QVERIFY2(std::string_view(std::localeconv()->decimal_point) == ",",
                 "the comma-decimal locale is not installed");
}

void TestValues::leadingNumberReadsTheFront_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("expected");

    QTest::newRow("empty") << QByteArray() << 0.0;
    QTest::newRow("integer") << QByteArray("5") << 5.0;
    QTest::newRow("fraction") << QByteArray("0.5") << 0.5;
    QTest::newRow("axis field") << QByteArray("    1234.500") << 1234.5;
    QTest::newRow("negative field") << QByteArray("   -1234.567") << -1234.567;
    QTest::newRow("plus sign") << QByteArray("+2.5") << 2.5;
    // Blanks are skipped even inside the number, so " 1 0" reads as 10 and not as 1. The next two
    // rows extend this to tabs, line feeds and the gap after a sign.
    QTest::newRow("blanks between digits") << QByteArray(" 1 0") << 10.0;
    QTest::newRow("tab and line feed between digits") << QByteArray("\t1\n2.\t5") << 12.5;
    QTest::newRow("blank between sign and digits") << QByteArray("- 5") << -5.0;
    // A carriage return is not among the skipped characters: "1\r2" stops at 1, whereas a line
    // feed in the same place would give 12.
    QTest::newRow("carriage return ends the number") << QByteArray("1\r2") << 1.0;
    QTest::newRow("unit after the number") << QByteArray("2mm") << 2.0;
    QTest::newRow("second point ends the number") << QByteArray("1.2.3") << 1.2;
    QTest::newRow("point first") << QByteArray(".25") << 0.25;
    QTest::newRow("point last") << QByteArray("5.") << 5.0;
    QTest::newRow("point alone") << QByteArray(".") << 0.0;
    QTest::newRow("sign alone") << QByteArray("-") << 0.0;
    // At most one sign is accepted. The second one is not a digit, so no number has begun and the
    // result is 0.
    QTest::newRow("two signs") << QByteArray("+-5") << 0.0;
    QTest::newRow("letters") << QByteArray("abc") << 0.0;
    QTest::newRow("leading zeros") << QByteArray("007") << 7.0;
    QTest::newRow("comma is no decimal point") << QByteArray("1,5") << 1.0;
    // Exponents, hexadecimal, inf and nan are forms that strtod would accept. Here "1e3" ends at
    // the e and gives 1, and "0x10" ends at the x and gives 0.
    QTest::newRow("no exponent part") << QByteArray("1e3") << 1.0;
    QTest::newRow("no hexadecimal") << QByteArray("0x10") << 0.0;
    QTest::newRow("no inf") << QByteArray("inf") << 0.0;
    QTest::newRow("no nan") << QByteArray("nan") << 0.0;
    // The explicit length 3 is needed, since a QByteArray built from a plain C string would stop
    // at the NUL and never hold the 8.
    QTest::newRow("NUL ends the number") << QByteArray("7\0" "8", 3) << 7.0;
    // An overflowing number is held at the largest double with its sign kept, instead of becoming
    // infinite.
    QTest::newRow("hundreds of nines") << repeated('9', 400) << kLargest;
    QTest::newRow("hundreds of nines, negative") << "-" + repeated('9', 400) << -kLargest;
    // 10^308 is still below the largest double (about 1.8e308) and must be kept.
    QTest::newRow("one and 308 zeros") << "1" + repeated('0', 308) << 1e308;
    QTest::newRow("one and 309 zeros") << "1" + repeated('0', 309) << kLargest;
    // The value is 10^-401, too small for any double, so it rounds to 0. The next row is 5 ×
    // 10^-324, whose nearest double is the smallest positive one.
    QTest::newRow("far below the smallest double") << "0." + repeated('0', 400) + "1" << 0.0;
    QTest::newRow("smallest double") << "0." + repeated('0', 323) + "5" << 4.9406564584124654e-324;
}

// Both sides are compared as 17 significant digits because QCOMPARE on two doubles tolerates a
// small relative difference. Seventeen digits are enough to tell neighbouring doubles apart, so an
// error in the last bit shows.
void TestValues::leadingNumberReadsTheFront()
{
    QFETCH(QByteArray, text);
    QFETCH(double, expected);
    const double v = leadingNumber(view(text));
    QVERIFY(std::isfinite(v));
    // Exact: these are correctly rounded conversions, not approximations.
    QCOMPARE(QByteArray::number(v, 'g', 17), QByteArray::number(expected, 'g', 17));
}

void TestValues::longDigitRunsRoundCorrectly_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("expected");

    // 1 + 2^-53 lies exactly halfway between 1 and the next double; the tie
    // goes to the even one, 1. Any nonzero digit after it, however far out,
    // tips it to the next double.
    const QByteArray halfway = "1.00000000000000011102230246251565404236316680908203125";
    // The double right after 1, which is 1 + 2^-52. Rows above the halfway point must land here,
    // and rows at or below it must land on 1.
    const double next = std::nextafter(1.0, 2.0);
    QTest::newRow("exactly halfway") << halfway << 1.0;
    QTest::newRow("halfway, trailing zeros") << halfway + repeated('0', 2000) << 1.0;
    QTest::newRow("just above halfway") << halfway + "1" << next;
    // The deciding digit stands more than 2000 places after the point. A reader that kept only a
    // fixed number of digits would take this for the exact tie and return 1.
    QTest::newRow("above halfway by a far digit") << halfway + repeated('0', 2000) + "1" << next;
    // The last digit of the halfway value is lowered from 5 to 4 and followed by 2000 nines. The
    // value stays below halfway however many nines follow, so it must not be rounded up to the tie
    // first.
    QTest::newRow("just below halfway") << QByteArray("1.00000000000000011102230246251565404236316680908203124")
                                                + repeated('9', 2000)
                                        << 1.0;
    // The blanks drop out and leave 0.1234567890123456789, which has 19 digits. The expected value
    // is the nearest double written with 17.
    QTest::newRow("digits broken by blanks") << QByteArray("0.1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9") << 0.12345678901234568;
}

void TestValues::longDigitRunsRoundCorrectly()
{
    QFETCH(QByteArray, text);
    QFETCH(double, expected);
    QCOMPARE(QByteArray::number(leadingNumber(view(text)), 'g', 17), QByteArray::number(expected, 'g', 17));
}

// A factor that comes out as zero is replaced by 1, so a reading is never wiped out by an empty or
// unreadable factor. With integerKind set, the number is also rounded to a whole one, ties to
// even, and kept within -32768 to 32767.
void TestValues::resolutionFactorNeverZero_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("integerKind");
    QTest::addColumn<double>("expected");

    QTest::newRow("empty") << QByteArray() << false << 1.0;
    QTest::newRow("0") << QByteArray("0") << false << 1.0;
    QTest::newRow("0.0") << QByteArray("0.0") << false << 1.0;
    QTest::newRow("-0") << QByteArray("-0") << false << 1.0;
    QTest::newRow("abc") << QByteArray("abc") << false << 1.0;
    QTest::newRow("default 5") << QByteArray("5") << false << 5.0;
    QTest::newRow("0.5 for X and Y") << QByteArray("0.5") << false << 0.5;
    // Only zero is replaced. A negative factor is legitimate and later flips the sign of the
    // reading.
    QTest::newRow("negative X factor kept") << QByteArray("-2.5") << false << -2.5;
    QTest::newRow("2mm") << QByteArray("2mm") << false << 2.0;
    QTest::newRow("blank, 1, blank, 0") << QByteArray(" 1 0") << false << 10.0;
    QTest::newRow("huge X factor stays finite") << repeated('9', 400) << false << kLargest;

    QTest::newRow("Z empty") << QByteArray() << true << 1.0;
    // A tie goes to the even neighbour: 2.5 becomes 2 while 3.5 becomes 4. Rounding halves away
    // from zero would give 3 for the first.
    QTest::newRow("Z 2.5 to even 2") << QByteArray("2.5") << true << 2.0;
    QTest::newRow("Z 3.5 to even 4") << QByteArray("3.5") << true << 4.0;
    QTest::newRow("Z -2.5 to even -2") << QByteArray("-2.5") << true << -2.0;
    QTest::newRow("Z 2.6 up") << QByteArray("2.6") << true << 3.0;
    // The test for zero has to follow the rounding. The text reads as 0.4, which is not zero, but
    // it rounds to 0 and only then turns into 1.
    QTest::newRow("Z 0.4 rounds to 0, so 1") << QByteArray("0.4") << true << 1.0;
    QTest::newRow("Z 0.5 rounds to 0, so 1") << QByteArray("0.5") << true << 1.0;
    QTest::newRow("Z -0.4 rounds to 0, so 1") << QByteArray("-0.4") << true << 1.0;
    QTest::newRow("Z -3") << QByteArray("-3") << true << -3.0;
    QTest::newRow("Z 32767 fits") << QByteArray("32767") << true << 32767.0;
    QTest::newRow("Z -32768 fits") << QByteArray("-32768") << true << -32768.0;
    // 32767.5 rounds to the even 32768, one past the top.
    QTest::newRow("Z 32767.5 clamped") << QByteArray("32767.5") << true << 32767.0;
    // The tie lies between -32768 and -32769. The even one is -32768, so the result is already in
    // range before any clamping.
    QTest::newRow("Z -32768.5 rounds to even -32768") << QByteArray("-32768.5") << true << -32768.0;
    QTest::newRow("Z 40000 clamped") << QByteArray("40000") << true << 32767.0;
    QTest::newRow("Z -40000 clamped") << QByteArray("-40000") << true << -32768.0;
    QTest::newRow("Z hundreds of digits clamped") << repeated('9', 400) << true << 32767.0;
}

void TestValues::resolutionFactorNeverZero()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, integerKind);
    QFETCH(double, expected);
    QCOMPARE(resolutionFactor(view(text), integerKind), expected);
}

// The field is passed as text, so the product can be formed from its decimal digits. The result
// has exactly three decimals, at least one digit before the point, and a minus only when the
// rounded value is not zero.
void TestValues::scaleReadingWritesThreeDecimals_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("X 1234.5 times 5") << QByteArray("    1234.500") << 5.0 << QByteArray("6172.500");
    QTest::newRow("-0.250 times 1") << QByteArray("      -0.250") << 1.0 << QByteArray("-0.250");
    QTest::newRow("digit before the point") << QByteArray("0.5") << 1.0 << QByteArray("0.500");
    QTest::newRow("no digits") << QByteArray("   abc") << 5.0 << QByteArray("0.000");
    QTest::newRow("empty field") << QByteArray() << 5.0 << QByteArray("0.000");
    QTest::newRow("negative factor flips the sign") << QByteArray("    1234.500") << -5.0 << QByteArray("-6172.500");
    QTest::newRow("two negatives") << QByteArray("-2") << -1.0 << QByteArray("2.000");
    QTest::newRow("factor 0.1") << QByteArray("3") << 0.1 << QByteArray("0.300");

    // Ties at the third decimal go away from zero on the decimal product.
    QTest::newRow("0.001 times 0.5") << QByteArray("0.001") << 0.5 << QByteArray("0.001");
    QTest::newRow("4.001 times 0.5") << QByteArray("4.001") << 0.5 << QByteArray("2.001");
    QTest::newRow("-4.001 times 0.5") << QByteArray("-4.001") << 0.5 << QByteArray("-2.001");
    // -999.943 × 1.5 is exactly -1499.9145; the double product is
    // -1499.91449999..., which would wrongly round to -1499.914.
    QTest::newRow("tie the binary product misses") << QByteArray("-999.943") << 1.5 << QByteArray("-1499.915");
    // The exact product is 0.4995, a tie that carries through two nines to give 0.500.
    QTest::newRow("0.333 times 1.5") << QByteArray("0.333") << 1.5 << QByteArray("0.500");
    QTest::newRow("below the tie") << QByteArray("0.0004999") << 1.0 << QByteArray("0.000");
    QTest::newRow("carry into a new digit") << QByteArray("999.9995") << 1.0 << QByteArray("1000.000");

    // The sign is settled after rounding: -0.0004 becomes 0.000 and loses its minus, while -0.0005
    // in a later row rounds to -0.001 and keeps it.
    QTest::newRow("negative rounding to zero has no sign") << QByteArray("-0.0004") << 1.0 << QByteArray("0.000");
    QTest::newRow("negative zero field") << QByteArray("-0.000") << 5.0 << QByteArray("0.000");
    QTest::newRow("zero times negative factor") << QByteArray("0.000") << -5.0 << QByteArray("0.000");
    QTest::newRow("negative tie keeps its sign") << QByteArray("-0.0005") << 1.0 << QByteArray("-0.001");

    QTest::newRow("seven digits before the point") << QByteArray("1234567.000") << 1.0 << QByteArray("1234567.000");
    // The product 99999999999 has more digits before the point than the display column can hold.
    // Scaling does not shorten it, and the width is left to signAlign.
    QTest::newRow("eleven digits, every one kept") << QByteArray("99999999.999") << 1000.0 << QByteArray("99999999999.000");
    // 10^400 × 10^-300 = 10^100: exact, though 10^400 is no double.
    QTest::newRow("field beyond the largest double, small factor")
        << "1" + repeated('0', 400) << 1e-300 << "1" + repeated('0', 100) + ".000";
    QTest::newRow("factor below the smallest shown place") << QByteArray("1") << 1e-300 << QByteArray("0.000");
    // A NaN factor yields zero, while an infinite one, in the next table, yields the largest
    // value.
    QTest::newRow("NaN factor") << QByteArray("1") << std::numeric_limits<double>::quiet_NaN() << QByteArray("0.000");
    QTest::newRow("no decimal comma") << QByteArray("1.25") << 2.0 << QByteArray("2.500");
}

void TestValues::scaleReadingWritesThreeDecimals()
{
    QFETCH(QByteArray, field);
    QFETCH(double, factor);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(scaleReading(view(field), factor)), expected);
}

void TestValues::productBeyondLargestDoubleIsHeldThere_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray largest = QByteArray::fromStdString(kLargestDigits) + ".000";
    // All 309 digits of the largest double, which lies above its shortest form.
    const QByteArray exactLargest =
        "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558"
        "632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245"
        "490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168"
        "738177180919299881250404026184124858368";
    QTest::newRow("largest double times 1") << QByteArray("1") << kLargest << largest;
    QTest::newRow("largest double times 2") << QByteArray("2") << kLargest << largest;
    QTest::newRow("negative") << QByteArray("-2") << kLargest << "-" + largest;
    // The limit is the shortest decimal form followed by zeros, so even an excess of 0.0001 is
    // written as the limit itself.
    QTest::newRow("just above the held value")
        << QByteArray::fromStdString(kLargestDigits) + ".0001" << 1.0 << largest;
    // Below the limit nothing is held: the 309 digits before the point come out unchanged, and the
    // fraction .9994 is still rounded to .999.
    QTest::newRow("just below the held value")
        << "17976931348623156" + repeated('0', 292) + ".9994" << 1.0
        << "17976931348623156" + repeated('0', 292) + ".999";
    // The exact digits go on with 0814... where the shortest form has zeros. The field is
    // therefore above the limit and is brought down to it.
    QTest::newRow("largest double exactly, as a field") << exactLargest << 1.0 << largest;
    QTest::newRow("hundreds of digits") << repeated('9', 400) << 5.0 << largest;
    QTest::newRow("infinite factor") << QByteArray("1") << std::numeric_limits<double>::infinity() << largest;
    QTest::newRow("10^308 stays itself") << "1" + repeated('0', 308) << 1.0 << "1" + repeated('0', 308) + ".000";
}

void TestValues::productBeyondLargestDoubleIsHeldThere()
{
    QFETCH(QByteArray, field);
    QFETCH(double, factor);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(scaleReading(view(field), factor)), expected);
}

// The sign always takes the first column, with a plus for values without a minus. The rest is
// right-aligned in the ten columns after it: 6172.500 has 8 characters, so two blanks go in
// between.
void TestValues::signAlignFillsElevenColumns_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("8 characters") << QByteArray("6172.500") << QByteArray("+  6172.500");
    QTest::newRow("negative, 6 characters") << QByteArray("-0.250") << QByteArray("-     0.250");
    QTest::newRow("zero") << QByteArray("0.000") << QByteArray("+     0.000");
    QTest::newRow("negative, 7 characters") << QByteArray("-10.000") << QByteArray("-    10.000");
    QTest::newRow("six digits fill the column") << QByteArray("999999.999") << QByteArray("+999999.999");
    QTest::newRow("six digits, negative") << QByteArray("-999999.999") << QByteArray("-999999.999");
    // A text too long for the column is kept whole, since cutting it would show a wrong number.
    // Here the sign and 11 characters make 12.
    QTest::newRow("seven digits overflow the column") << QByteArray("1234567.000") << QByteArray("+1234567.000");
    QTest::newRow("seven digits, negative") << QByteArray("-1234567.000") << QByteArray("-1234567.000");
    QTest::newRow("empty") << QByteArray() << QByteArray("+          ");
    QTest::newRow("minus alone") << QByteArray("-") << QByteArray("-          ");
}

void TestValues::signAlignFillsElevenColumns()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(signAlign(view(written))), expected);
}

// Runs the whole chain from a raw field and a factor text to the displayed column, so the rules of
// the single steps must also hold together.
void TestValues::fieldToDisplayText_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("factorText");
    QTest::addColumn<bool>("integerKind");
    QTest::addColumn<QByteArray>("expected");

    // One accepted frame with all factors 5: X, Y, Z read 1234.5, -2 and 0.
    QTest::newRow("X 1234.5") << QByteArray("    1234.500") << QByteArray("5") << false << QByteArray("+  6172.500");
    QTest::newRow("Y -2") << QByteArray("      -2.000") << QByteArray("5") << false << QByteArray("-    10.000");
    QTest::newRow("Z 0") << QByteArray("       0.000") << QByteArray("5") << true << QByteArray("+     0.000");
    QTest::newRow("X factor 0.5") << QByteArray("       4.001") << QByteArray("0.5") << false << QByteArray("+     2.001");
    // The factor is rounded to 2 before the multiplication, so the product is 2.222. Using 2.5
    // directly would show 2.778.
    QTest::newRow("Z factor 2.5 means 2") << QByteArray("       1.111") << QByteArray("2.5") << true << QByteArray("+     2.222");
    QTest::newRow("empty factor means 1") << QByteArray("     -12.345") << QByteArray() << false << QByteArray("-    12.345");
    QTest::newRow("negative factor") << QByteArray("      12.345") << QByteArray("-1") << false << QByteArray("-    12.345");
    // The product -0.0001 is written as 0.000 without a minus, and so signAlign puts a plus in
    // front.
    QTest::newRow("negative rounding to zero") << QByteArray("      -0.001") << QByteArray("0.1") << false << QByteArray("+     0.000");
}

void TestValues::fieldToDisplayText()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, factorText);
    QFETCH(bool, integerKind);
    QFETCH(QByteArray, expected);
    const double factor = resolutionFactor(view(factorText), integerKind);
    QCOMPARE(bytes(signAlign(scaleReading(view(field), factor))), expected);
}

// No application object is created here. On Unix QCoreApplication would set the locale itself, so
// in this program initTestCase has to do it.
QTEST_APPLESS_MAIN(TestValues)
#include "tst_values.moc"
