#include "sim/faults.h"

namespace kolmir {

std::string damageText(unsigned damage)
{
    static constexpr struct {
        unsigned bit;
        const char* name;
    } kNames[] = { { kDamageCut, "cut" }, { kDamageDrop, "drop" }, { kDamageNoise, "noise" },
                   { kDamageParity, "parity" } };
    std::string text;
    for (const auto& n : kNames) {
        if ((damage & n.bit) == 0)
            continue;
        if (!text.empty())
            text += '+';
        text += n.name;
    }
    return text.empty() ? std::string("clean") : text;
}

LineFaults::LineFaults(const FaultSettings& settings, std::uint64_t seed)
    : m_settings(settings)
    , m_random(seed)
    , m_joinPending(settings.joinMidFrame)
{
}

FaultedFrame LineFaults::apply(std::string frame)
{
    ++m_frames;
    FaultedFrame result;
    if (frame.size() < 3) {
        result.bytes = std::move(frame);
        return result;
    }

    // The tail keeps at least the line feed and loses at least the "X".
    if (m_joinPending) {
        m_joinPending = false;
        std::uniform_int_distribution<std::size_t> cut(1, frame.size() - 2);
        frame.erase(0, cut(m_random));
        result.damage |= kDamageCut;
    }

    if (m_settings.dropEvery > 0 && m_frames % m_settings.dropEvery == 0) {
        std::uniform_int_distribution<std::size_t> lost(0, frame.size() - 1);
        frame.erase(lost(m_random), 1);
        result.damage |= kDamageDrop;
    }

    if (m_settings.noiseRate > 0.0) {
        std::bernoulli_distribution hit(m_settings.noiseRate);
        // Adding 1..255 modulo 256 always gives a different byte.
        std::uniform_int_distribution<int> change(1, 255);
        for (char& c : frame) {
            if (hit(m_random)) {
                c = static_cast<char>((static_cast<unsigned char>(c) + change(m_random)) & 0xFF);
                result.damage |= kDamageNoise;
            }
        }
    }

    // A terminal driver that checks parity, neither ignoring nor marking errors, hands the
    // reader a NUL in place of each byte that failed the check.
    if (m_settings.parityRate > 0.0) {
        std::bernoulli_distribution hit(m_settings.parityRate);
        for (char& c : frame) {
            if (hit(m_random)) {
                c = '\0';
                result.damage |= kDamageParity;
            }
        }
    }
    result.bytes = std::move(frame);
    return result;
}

} // namespace kolmir
