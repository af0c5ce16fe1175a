/*
 * Builds the text of the history pane, newest line first and cut to a byte limit, and turns the
 * status digit into lamp states. The functions keep no state; the caller owns the buffers they
 * rewrite.
 */
#include "reading/display.h"

#include <algorithm>
#include <functional>

namespace kolmir {

void writeHistoryLine(std::string& line, std::string_view x, std::string_view y, std::string_view z)
{
    constexpr std::string_view kX = "X  ";
    constexpr std::string_view kY = "  Y  ";
    constexpr std::string_view kZ = "  Z  ";
    // x, y and z must not point into line, whose bytes are overwritten from here on.
    line.clear();
    line.reserve(kX.size() + x.size() + kY.size() + y.size() + kZ.size() + z.size());
    line.append(kX).append(x).append(kY).append(y).append(kZ).append(z);
}

std::string historyLine(std::string_view x, std::string_view y, std::string_view z)
{
    std::string line;
    writeHistoryLine(line, x, y, z);
    return line;
}

void prependHistory(std::string& history, std::string_view line, std::size_t limit)
{
    // A line taken from the history itself would move under our feet.
    const std::less<> before;
    const char* base = history.data();
    // std::less orders pointers into unrelated buffers too, which the built-in < does not promise.
    if (!line.empty() && !before(line.data(), base) && before(line.data(), base + history.size())) {
        const std::string copy(line);
        prependHistory(history, copy, limit);
        return;
    }

    constexpr std::string_view kLineEnd = "\r\n";
    // With a 20-byte line, 400 bytes of history and limit 410, head is 22, kept 388 and total 410.
    const std::size_t head = std::min(line.size() + kLineEnd.size(), limit);
    const std::size_t kept = std::min(history.size(), limit - head);
    const std::size_t total = head + kept;

    // Only growth happens before the move; shrinking now could cut off text still to be moved.
    if (total > history.size())
        history.resize(total);
    // Older text moves down first, then the new line fills the top.
    std::char_traits<char>::move(history.data() + head, history.data(), kept);
    // A limit too small for the whole line cuts it, or its line end, short.
    const std::size_t fromLine = std::min(line.size(), head);
    std::char_traits<char>::copy(history.data(), line.data(), fromLine);
    std::char_traits<char>::copy(history.data() + fromLine, kLineEnd.data(), head - fromLine);
    history.resize(total);
}

ReferenceLamps referenceLamps(std::string_view status)
{
    if (status.size() != 1 || status[0] < '0' || status[0] > '7')
        return {};
    // "5" is binary 101, so x and z are red and y white.
    const int bits = status[0] - '0';
    return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

} // namespace kolmir
