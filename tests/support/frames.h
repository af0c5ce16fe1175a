#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <string_view>

namespace kolmir::test {

// The frame length, as the device sends it.
inline constexpr int kFrameBytes = 41;

// "X", three fields right-aligned in 12 characters with a separator after X and
// Y, the status digit and the line feed: 1 + 12 + 1 + 12 + 1 + 12 + 1 + 1 = 41
// bytes. A field longer than 12 characters is kept whole, for frames out of shape.
inline QByteArray frame(std::string_view x, std::string_view y, std::string_view z, char status = '0',
                        char separator = ' ')
{
    const auto field = [](std::string_view v) {
        return QByteArray(v.data(), qsizetype(v.size())).rightJustified(12, ' ');
    };
    QByteArray f = "X" + field(x) + separator + field(y) + separator + field(z) + status + '\n';
    return f;
}

// A 41-byte frame that differs from every other numbered frame, for tests of
// the link, which look at bytes and not at readings.
inline QByteArray numberedFrame(int n)
{
    return QByteArray("X") + QByteArray::number(n).rightJustified(kFrameBytes - 2, '0') + '\n';
}

} // namespace kolmir::test
