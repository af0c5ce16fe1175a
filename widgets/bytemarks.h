#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

namespace kolmir {

// What a person sees for one byte of a read: printable ASCII (0x20-0x7E) as
// itself; every other byte as a mark no reading can contain. A control
// character (0x00-0x1F) as its Unicode control picture (U+2400 + byte: a NUL
// as U+2400, a tab as U+2409, a line feed as U+240A), DEL (0x7F) as U+2421,
// and a byte with the high bit set (0x80-0xFF), which no frame holds, as the
// replacement character U+FFFD. Each byte stays one character, so a damaged
// read keeps its length and every byte its place.
QChar byteMark(uchar byte);

// The text with each character below 0x100 (a byte, as a read is held)
// replaced by its mark; characters beyond that range are kept.
QString markedBytes(QStringView text);

} // namespace kolmir
