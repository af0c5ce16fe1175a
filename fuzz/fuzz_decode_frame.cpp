// decodeFrame on arbitrary bytes: every field must be the slice of the input
// the frame layout names, and the verdict must follow from those slices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reading/frame.h"

using namespace kolmir;

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

// The bytes of text from 0-based `from`, at most `length` of them.
std::string_view slice(std::string_view text, std::size_t from, std::size_t length)
{
    return from < text.size() ? text.substr(from, length) : std::string_view();
}

bool pointInNinth(std::string_view field)
{
    return field.size() >= 9 && field[8] == '.';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const FrameFields r = decodeFrame(text);

    require(r.x.size() <= 12 && r.y.size() <= 12 && r.z.size() <= 12);
    require(r.status.size() <= 1);

    const bool startsWithX = size > 0 && text.front() == 'X';
    const bool endsWithLf = size > 0 && text.back() == '\n';
    if (!startsWithX && !endsWithLf) {
        require(r.verdict == Verdict::Discarded);
        require(r.x.empty() && r.y.empty() && r.z.empty() && r.status.empty());
        return 0;
    }
    require(r.verdict != Verdict::Discarded);

    // Fields start right after the first "X", or at the first byte without one.
    const std::size_t x = text.find('X');
    const std::size_t start = x == std::string_view::npos ? 0 : x + 1;
    require(r.x == slice(text, start, 12));
    require(r.y == slice(text, start + 13, 12));
    require(r.z == slice(text, start + 26, 12));

    const bool checked = pointInNinth(r.x) && pointInNinth(r.y) && pointInNinth(r.z);
    require((r.verdict == Verdict::Accepted) == checked);
    if (checked)
        require(r.status == slice(text, start + 38, 1));
    else
        require(r.status.empty());
    return 0;
}
