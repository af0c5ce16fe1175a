/*
 * Turns bytes into visible characters, one for one; text is rewritten in a copy, so the caller's
 * view stays untouched.
 */
#include "widgets/bytemarks.h"

namespace kolmir {

namespace {

constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;
constexpr char16_t kReplacement = 0xFFFD;

bool printable(char16_t c)
{
    return c >= 0x20 && c <= 0x7E;
}

} // namespace

QChar byteMark(uchar byte)
{
    if (printable(byte))
        return {char16_t(byte)};
    if (byte < 0x20)
        return {char16_t(kControlPictures + byte)};
    if (byte == 0x7F)
        return {kDeletePicture};
    return {kReplacement};
}

QString markedBytes(QStringView text)
{
    QString shown = text.toString();
    for (QChar& c : shown) {
        // The bound keeps the cast exact: U+0141 would otherwise be cut to 0x41 and shown as A.
        if (c.unicode() < 0x100)
            c = byteMark(uchar(c.unicode()));
    }
    return shown;
}

} // namespace kolmir
