#include "reading/values.h"

#include "reading/characters.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kolmir {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Where the number at the front of a text lies and what its digits are worth.
struct NumberSpan {
    bool negative = false;
    // The digits and the point, with any blanks that stand among them.
    std::string_view body;
    std::int64_t digits = 0;
    std::int64_t digitsBeforePoint = 0;
    // Zeros before the first other digit, on either side of the point.
    std::int64_t leadingZeros = 0;
    bool nonzero = false;
};

NumberSpan scanNumber(std::string_view text)
{
    NumberSpan s;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        s.negative = text[i] == '-';
        ++i;
    }
    const std::size_t begin = i;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isBlank(c))
            continue;
        if (isDigit(c)) {
            ++s.digits;
            if (!point)
                ++s.digitsBeforePoint;
            if (c != '0')
                s.nonzero = true;
            else if (!s.nonzero)
                ++s.leadingZeros;
            continue;
        }
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        break;
    }
    s.body = text.substr(begin, i - begin);
    return s;
}

// Significant digits handed to the conversion. An exactly halfway double needs
// up to 767; with one more digit standing for everything dropped beyond these,
// any digit run converts correctly rounded from a bounded buffer.
constexpr std::size_t kKeptDigits = 780;

// Decimal exponents outside which a nonzero value is certainly above the
// largest double or certainly rounds to zero.
constexpr std::int64_t kOverflowTop = 309;
constexpr std::int64_t kUnderflowTop = -324;

// Every power of ten a double holds exactly.
constexpr std::array<double, 23> kPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
// Integers below this are exact in a double, with room to spare.
constexpr std::uint64_t kExactMantissa = 1'000'000'000'000'000;

double roundHalfEven(double v)
{
    const double down = std::floor(v);
    const double rest = v - down;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(down, 2.0) != 0.0))
        return down + 1.0;
    return down;
}

// A nonnegative finite factor as mantissa × 10^exponent, taking its shortest
// decimal form: the text a person typed for it.
struct Decimal {
    std::uint64_t mantissa = 0;
    std::int64_t exponent = 0;
};

Decimal decimalOf(double a)
{
    if (a < 1e15 && a == std::floor(a))
        return {static_cast<std::uint64_t>(a), 0};
    // A factor typed with a few decimals: the fewest places k for which some
    // integer M / 10^k rounds back to it. Two such texts with k places lie
    // more than a unit in the last place apart, so M is the shortest form.
    for (std::size_t k = 1; k < kPowersOfTen.size(); ++k) {
        const double scaled = std::round(a * kPowersOfTen[k]);
        if (scaled >= static_cast<double>(kExactMantissa))
            break;
        if (scaled / kPowersOfTen[k] == a)
            return {static_cast<std::uint64_t>(scaled), -static_cast<std::int64_t>(k)};
    }
    // Shortest scientific form: at most 17 digits, so the mantissa stays below
    // 10^17 and digit × mantissa + carry fits 64 bits.
    std::array<char, 40> buf;
    const auto written = std::to_chars(buf.data(), buf.data() + buf.size(), a,
                                       std::chars_format::scientific);
    Decimal d;
    const char* p = buf.data();
    bool afterPoint = false;
    for (; p < written.ptr && *p != 'e'; ++p) {
        if (*p == '.') {
            afterPoint = true;
            continue;
        }
        d.mantissa = d.mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        if (afterPoint)
            --d.exponent;
    }
    int e = 0;
    if (p < written.ptr) {
        ++p;
        if (p < written.ptr && *p == '+')
            ++p;
        std::from_chars(p, written.ptr, e);
    }
    d.exponent += e;
    return d;
}

int digitCount(std::uint64_t v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// The written product keeps the digits of the places 10^-4 (for rounding) up
// to 10^310, one above the largest double's first digit (10^308) for a carry.
constexpr std::int64_t kLowPlace = -4;
constexpr std::int64_t kTopPlace = 310;
constexpr std::int64_t kLargestTopPlace = 308;
constexpr std::size_t kPlaces = kTopPlace - kLowPlace + 1;

// The largest value written: the largest double in its shortest decimal form,
// 17976931348623157 and 292 zeros, the same digits a factor of that size has.
const std::array<char, kLargestTopPlace + 1>& largestDigits()
{
    static const std::array<char, kLargestTopPlace + 1> digits = [] {
        constexpr std::string_view kShortest = "17976931348623157";
        std::array<char, kLargestTopPlace + 1> d;
        d.fill('0');
        kShortest.copy(d.data(), kShortest.size());
        return d;
    }();
    return digits;
}

std::string writeLargest(bool negative)
{
    const auto& digits = largestDigits();
    std::string r;
    r.reserve(digits.size() + 5);
    if (negative)
        r += '-';
    r.append(digits.data(), digits.size());
    r += ".000";
    return r;
}

std::string writeZero()
{
    return "0.000";
}

} // namespace

double leadingNumber(std::string_view text)
{
    const NumberSpan s = scanNumber(text);
    if (!s.nonzero)
        return 0.0;
    const double sign = s.negative ? -1.0 : 1.0;
    // The value lies in [10^(top-1), 10^top).
    const std::int64_t top = s.digitsBeforePoint - s.leadingZeros;
    if (top > kOverflowTop)
        return sign * kLargest;
    if (top < kUnderflowTop)
        return 0.0;

    // Mantissa digits, then "e" and the exponent that puts the point back.
    std::array<char, kKeptDigits + 32> buf;
    std::size_t kept = 0;
    bool dropped = false;
    bool started = false;
    std::uint64_t mantissa = 0;
    for (const char c : s.body) {
        if (!isDigit(c))
            continue;
        if (!started) {
            if (c == '0')
                continue;
            started = true;
        }
        if (kept < kKeptDigits) {
            buf[kept++] = c;
            if (kept <= 15)
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        } else if (c != '0') {
            dropped = true;
        }
    }
    // Up to 15 digits and a power of ten up to 10^22 are both exact, so one
    // multiplication or division gives the correctly rounded value.
    const std::int64_t scale = top - static_cast<std::int64_t>(kept);
    const auto maxScale = static_cast<std::int64_t>(kPowersOfTen.size()) - 1;
    if (kept <= 15 && scale >= -maxScale && scale <= maxScale) {
        const auto m = static_cast<double>(mantissa);
        const double p = kPowersOfTen[static_cast<std::size_t>(scale < 0 ? -scale : scale)];
        return sign * (scale < 0 ? m / p : m * p);
    }
    if (dropped)
        buf[kept++] = '1';
    char* end = buf.data() + kept;
    *end++ = 'e';
    end = std::to_chars(end, buf.data() + buf.size(), top - static_cast<std::int64_t>(kept)).ptr;

    double v = 0.0;
    const auto parsed = std::from_chars(buf.data(), end, v);
    if (parsed.ec == std::errc::result_out_of_range)
        v = top > 0 ? kLargest : 0.0;
    else if (parsed.ec != std::errc())
        v = 0.0;
    if (!std::isfinite(v))
        v = kLargest;
    return sign * v;
}

double resolutionFactor(std::string_view text, bool integerKind)
{
    double f = leadingNumber(text);
    if (integerKind)
        f = std::clamp(roundHalfEven(f), -32768.0, 32767.0);
    return f == 0.0 ? 1.0 : f;
}

std::string scaleReading(std::string_view field, double factor)
{
    // The value functions never make these; a caller's NaN shows as zero, an
    // infinity as the largest value.
    if (std::isnan(factor))
        return writeZero();
    const NumberSpan s = scanNumber(field);
    const bool negative = s.negative != std::signbit(factor);
    const Decimal f = decimalOf(std::min(std::fabs(factor), kLargest));
    if (!s.nonzero || f.mantissa == 0)
        return writeZero();

    // The product's first digit stands at place `order` or one above it.
    const std::int64_t order = (s.digitsBeforePoint - 1 - s.leadingZeros)
                               + (digitCount(f.mantissa) - 1) + f.exponent;
    if (order + 2 <= kLowPlace)
        return writeZero();
    if (order > kLargestTopPlace)
        return writeLargest(negative);

    // The exact product, one field digit at a time from the last. Places below
    // 10^-4 cannot change the rounding but may carry into it; what they hold
    // is only remembered as "something", for the comparison with the largest
    // double.
    std::array<std::uint8_t, kPlaces> digit;
    auto at = [&](std::int64_t q) -> std::uint8_t& {
        return digit[static_cast<std::size_t>(q - kLowPlace)];
    };
    bool belowLow = false;
    std::int64_t place = (s.digitsBeforePoint - s.digits) + f.exponent;
    // Places below the field's last digit hold zeros; the rest get written.
    for (std::int64_t q = kLowPlace; q < place; ++q)
        at(q) = 0;
    std::uint64_t carry = 0;
    auto put = [&](std::uint64_t d) {
        if (place < kLowPlace)
            belowLow = belowLow || d != 0;
        else if (place <= kTopPlace)
            at(place) = static_cast<std::uint8_t>(d);
        ++place;
    };
    // From the last digit to the first.
    for (std::size_t i = s.body.size(); i-- > 0;) {
        const char c = s.body[i];
        if (!isDigit(c))
            continue;
        const std::uint64_t t = static_cast<std::uint64_t>(c - '0') * f.mantissa + carry;
        put(t % 10);
        carry = t / 10;
    }
    for (; carry != 0; carry /= 10)
        put(carry % 10);

    // Nothing reached the places that are shown or rounded on.
    if (place <= kLowPlace)
        return writeZero();
    // Zeros above the product: up to the units at least, and one place for a
    // carry out of its first digit.
    for (std::int64_t q = place; q <= std::max<std::int64_t>(place, 0) && q <= kTopPlace; ++q)
        at(q) = 0;
    std::int64_t top = std::min(place - 1, kTopPlace);
    while (top >= kLowPlace && at(top) == 0)
        --top;

    if (top > kLargestTopPlace)
        return writeLargest(negative);
    if (top == kLargestTopPlace) {
        const auto& largest = largestDigits();
        int cmp = 0;
        for (std::int64_t q = top; q >= 0 && cmp == 0; --q)
            cmp = static_cast<int>(at(q)) - (largest[static_cast<std::size_t>(top - q)] - '0');
        bool fraction = belowLow;
        for (std::int64_t q = -1; q >= kLowPlace; --q)
            fraction = fraction || at(q) != 0;
        if (cmp > 0 || (cmp == 0 && fraction))
            return writeLargest(negative);
    }

    // Half away from zero: the magnitude rounds up from a 5 in the fourth place.
    if (at(kLowPlace) >= 5) {
        std::int64_t q = kLowPlace + 1;
        while (at(q) == 9)
            at(q++) = 0;
        ++at(q);
        top = std::max(top, q);
    }

    std::array<char, kPlaces + 4> out;
    std::size_t n = 0;
    // "-0.000" would read as a value below zero.
    if (negative && top > kLowPlace)
        out[n++] = '-';
    for (std::int64_t q = std::max<std::int64_t>(top, 0); q >= 0; --q)
        out[n++] = static_cast<char>('0' + at(q));
    out[n++] = '.';
    for (std::int64_t q = -1; q >= kLowPlace + 1; --q)
        out[n++] = static_cast<char>('0' + at(q));
    return {out.data(), n};
}

std::string signAlign(std::string_view written)
{
    constexpr std::size_t kMagnitudeWidth = 10;
    const bool negative = !written.empty() && written.front() == '-';
    const std::string_view magnitude = negative ? written.substr(1) : written;
    const std::size_t pad = magnitude.size() < kMagnitudeWidth ? kMagnitudeWidth - magnitude.size() : 0;
    std::string r(1 + pad + magnitude.size(), ' ');
    r[0] = negative ? '-' : '+';
    magnitude.copy(r.data() + 1 + pad, magnitude.size());
    return r;
}

} // namespace kolmir
