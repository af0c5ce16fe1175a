#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kolmir {

// One reading from the device: "X", three 12-character axis fields each
// followed by one separator (the last by the status digit), and a line feed.
inline constexpr std::size_t kFrameLength = 41;
// An axis field: 12 bytes, its decimal point at index 8 (the 9th place).
inline constexpr std::size_t kFieldLength = 12;
inline constexpr std::size_t kPointIndex = 8;

// What becomes of one read: refused, taken with its raw fields only, or taken
// whole.
enum class Verdict { Discarded, Unchecked, Accepted };

struct FrameFields {
    Verdict verdict = Verdict::Discarded;
    // As cut from the text, 0 to 12 bytes each: short enough to stay in the
    // string's own buffer, so decoding a frame never touches the heap.
    std::string x, y, z;
    // The reference status character, 0 or 1 byte; set only when accepted.
    std::string status;
};

// Cuts one read of the serial line into its axis fields. The text is taken
// as raw bytes: any byte value, NUL included, is just another character.
FrameFields decodeFrame(std::string_view text);

} // namespace kolmir
