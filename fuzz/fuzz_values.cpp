// The value functions on arbitrary text. Input: one flag byte (bit 0: Z axis),
// then the field, "|" and the factor text; without "|" the one text is both.
// Whatever comes in, the written value is a plain decimal with three places
// that reads back as the product, and the aligned text keeps its sign column.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "reading/values.h"

using namespace kolmir;

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// -?digits.ddd, no "-" on a zero, no leading zero before another digit.
void checkWritten(const std::string& w)
{
    std::size_t i = w.empty() || w[0] != '-' ? 0 : 1;
    const std::size_t intBegin = i;
    while (i < w.size() && isDigit(w[i]))
        ++i;
    const std::size_t intDigits = i - intBegin;
    require(intDigits >= 1 && intDigits <= 309);
    require(intDigits == 1 || w[intBegin] != '0');
    require(w.size() == i + 4 && w[i] == '.');
    require(isDigit(w[i + 1]) && isDigit(w[i + 2]) && isDigit(w[i + 3]));
    if (intBegin == 1)
        require(w.find_first_of("123456789") != std::string::npos);
}

void checkAligned(std::string_view written, const std::string& a)
{
    require(!a.empty() && (a[0] == '+' || a[0] == '-'));
    require(a.size() >= 11);
    const bool negative = !written.empty() && written[0] == '-';
    require((a[0] == '-') == negative);
    const std::string_view magnitude = negative ? written.substr(1) : written;
    require(a.size() == std::max<std::size_t>(11, magnitude.size() + 1));
    require(std::string_view(a).substr(a.size() - magnitude.size()) == magnitude);
    require(a.find_first_not_of(' ', 1) >= a.size() - magnitude.size());
}

void checkScaled(std::string_view field, double factor)
{
    const std::string w = scaleReading(field, factor);
    checkWritten(w);
    const std::string a = signAlign(w);
    checkAligned(w, a);
    require(a.find_first_not_of("+- .0123456789") == std::string::npos);

    // Away from the held largest value the text reads back as the product,
    // within the rounding to three places and the error of the double product.
    const double read = leadingNumber(w);
    require(std::isfinite(read));
    const double fieldValue = leadingNumber(field);
    const double product = fieldValue * factor;
    if (std::isfinite(product) && std::fabs(product) < 1e300 && std::fabs(fieldValue) < 1e300)
        require(std::fabs(read - product) <= 0.00051 + 1e-12 * std::fabs(product));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool integerKind = (data[0] & 1) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t bar = rest.find('|');
    const std::string_view field = rest.substr(0, bar);
    const std::string_view factorText = bar == std::string_view::npos ? rest : rest.substr(bar + 1);

    require(std::isfinite(leadingNumber(rest)));
    const double factor = resolutionFactor(factorText, integerKind);
    require(std::isfinite(factor) && factor != 0.0);
    if (integerKind)
        require(factor == std::floor(factor) && factor >= -32768.0 && factor <= 32767.0);
    checkScaled(field, factor);

    // Any double at all as the factor, NaN and infinities included.
    if (rest.size() >= sizeof(double)) {
        double raw;
        std::memcpy(&raw, rest.data() + rest.size() - sizeof(double), sizeof raw);
        const std::string w = scaleReading(field, raw);
        checkWritten(w);
        if (std::isfinite(raw))
            checkScaled(field, raw);
    }

    // signAlign on any text keeps it whole behind the sign column.
    checkAligned(rest, signAlign(rest));
    return 0;
}
