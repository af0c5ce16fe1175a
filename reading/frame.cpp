#include "reading/frame.h"

namespace kolmir {

namespace {

// Offsets from the frame start "X" (0-based) of what follows it.
constexpr std::size_t kXOffset = 1;
constexpr std::size_t kYOffset = 14;
constexpr std::size_t kZOffset = 27;
constexpr std::size_t kStatusOffset = 39;

// The bytes [from, from + length) that exist in the text; empty when the
// cut starts past its end.
std::string_view cut(std::string_view text, std::size_t from, std::size_t length)
{
    if (from >= text.size())
        return {};
    return text.substr(from, length);
}

bool hasPoint(std::string_view field)
{
    return field.size() > kPointIndex && field[kPointIndex] == '.';
}

} // namespace

FrameFields decodeFrame(std::string_view text)
{
    FrameFields r;
    const bool startsWithX = !text.empty() && text.front() == 'X';
    const bool endsWithLf = !text.empty() && text.back() == '\n';
    if (!startsWithX && !endsWithLf)
        return r;

    // p is the 1-based position of the first "X", 0 without one: the fields
    // are then cut as if an "X" stood just before the text.
    const std::size_t found = text.find('X');
    const std::size_t p = found == std::string_view::npos ? 0 : found + 1;
    auto at = [p](std::size_t offset) { return p + offset - 1; };

    const std::string_view x = cut(text, at(kXOffset), kFieldLength);
    const std::string_view y = cut(text, at(kYOffset), kFieldLength);
    const std::string_view z = cut(text, at(kZOffset), kFieldLength);
    r.x.assign(x);
    r.y.assign(y);
    r.z.assign(z);
    if (!hasPoint(x) || !hasPoint(y) || !hasPoint(z)) {
        r.verdict = Verdict::Unchecked;
        return r;
    }
    if (const std::size_t i = at(kStatusOffset); i < text.size())
        r.status.assign(1, text[i]);
    r.verdict = Verdict::Accepted;
    return r;
}

} // namespace kolmir
