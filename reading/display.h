#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kolmir {

// The history pane keeps this many bytes, counting each CR LF as two.
inline constexpr std::size_t kHistoryLimit = 410;

// "X  " + x + "  Y  " + y + "  Z  " + z, without the line end.
std::string historyLine(std::string_view x, std::string_view y, std::string_view z);
// The same line written into `line`, replacing what it held: a buffer kept
// from frame to frame is not allocated again.
void writeHistoryLine(std::string& line, std::string_view x, std::string_view y, std::string_view z);

// Puts line and CR LF on top of the history and keeps its first `limit` bytes.
// Works in place: once the history has the capacity (reserve it), nothing is
// allocated.
void prependHistory(std::string& history, std::string_view line, std::size_t limit = kHistoryLimit);

// Which reference indicators are red (true) and which white.
struct ReferenceLamps {
    bool x = false, y = false, z = false;
};

// Status "0" to "7" carries the X, Y and Z reference in bits 0, 1 and 2; any
// other text, the empty one included, leaves all three white.
ReferenceLamps referenceLamps(std::string_view status);

} // namespace kolmir
