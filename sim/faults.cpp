#include "faults.h"

namespace kolmir {

LineFaults::LineFaults(const FaultSettings& settings, std::uint64_t seed)
    : m_settings(settings)
    , m_random(seed)
    , m_joinPending(settings.joinMidFrame)
{
}

std::string LineFaults::apply(std::string frame)
{
    ++m_frames;
    if (frame.size() < 3)
        return frame;

    // The tail keeps at least the line feed and loses at least the "X".
    if (m_joinPending) {
        m_joinPending = false;
        std::uniform_int_distribution<std::size_t> cut(1, frame.size() - 2);
        frame.erase(0, cut(m_random));
    }

    if (m_settings.dropEvery > 0 && m_frames % m_settings.dropEvery == 0) {
        std::uniform_int_distribution<std::size_t> lost(0, frame.size() - 1);
        frame.erase(lost(m_random), 1);
    }

    if (m_settings.noiseRate > 0.0) {
        std::bernoulli_distribution hit(m_settings.noiseRate);
        // Adding 1..255 modulo 256 always gives a different byte.
        std::uniform_int_distribution<int> change(1, 255);
        for (char& c : frame) {
            if (hit(m_random))
                c = static_cast<char>((static_cast<unsigned char>(c) + change(m_random)) & 0xFF);
        }
    }
    return frame;
}

} // namespace kolmir
