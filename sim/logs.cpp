/*
 * Turns events and frames into log lines and puts such lines into files. The two line functions
 * keep no state, while LogFile holds one C stream with its own buffer and remembers the first
 * write error. Because output is buffered, a failed write may surface only in a later write, flush
 * or close, so close has the final word on whether everything was stored.
 */
#include "sim/logs.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kolmir {

WallClock::time_point wallTimeOf(SimClock::time_point when, SimClock::time_point steadyNow,
                                 WallClock::time_point wallNow)
{
    // An event 250 ms before steadyNow maps to wallNow minus 250 ms. The cast is needed where the
    // steady clock ticks finer than the wall clock.
    return wallNow - std::chrono::duration_cast<WallClock::duration>(steadyNow - when);
}

std::string commandLogLine(const CommandEvent& event, SimClock::time_point start,
                           WallClock::time_point wallWhen)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(wallWhen.time_since_epoch());
    // Floor division, so that the milliseconds stay 0..999 whatever the sign.
    auto seconds = sinceEpoch.count() / 1000;
    auto millis = sinceEpoch.count() % 1000;
    // One millisecond before the epoch gives 0 seconds and -1 ms, which becomes -1 second and 999
    // ms.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const auto wholeSeconds = static_cast<std::time_t>(seconds);
    std::tm local {};
    ::localtime_r(&wholeSeconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);

    const char* meaning = commandMeaning(event.byte);
    std::string what;
    switch (event.kind) {
    case CommandEvent::Kind::Command:
        // Needs a byte that commandMeaning knows, since a string cannot be built from nullptr.
        what = meaning;
        break;
    case CommandEvent::Kind::Unknown:
        what = "unknown command, ignored";
        break;
    case CommandEvent::Kind::Unpaired:
        what = std::string(meaning != nullptr ? meaning : "unknown byte") + ", not doubled, ignored";
        break;
    }
    const double sinceStart = duration<double>(event.when - start).count();
    // Only the fixed-form prefix goes through this buffer; the meaning is appended afterwards, so
    // its length is not limited here.
    char line[96];
    std::snprintf(line, sizeof line, "%s.%03lld +%.3f 0x%02X ", stamp, static_cast<long long>(millis),
                  sinceStart, static_cast<unsigned>(event.byte));
    return line + what;
}

std::string framesLogLine(const FrameRecord& record)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = std::to_string(record.number);
    text += record.sent ? "\tsent\t" : "\tlost\t";
    text += damageText(record.damage);
    text += '\t';
    // A line feed left in the frame would split the record over two lines.
    const bool hasLineFeed = !record.frame.empty() && record.frame.back() == '\n';
    text.append(record.frame, 0, record.frame.size() - (hasLineFeed ? 1 : 0));
    text += '\t';
    // Damaged bytes may include tabs, line feeds or NULs, so they are written as hex: 0x9C becomes
    // "9C".
    if (record.sent && record.damage != kDamageNone) {
        text.reserve(text.size() + 2 * record.line.size() + 1);
        for (const char c : record.line) {
            const auto byte = static_cast<unsigned char>(c);
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        }
    } else {
        text += '-';
    }
    text += '\t';
    if (record.onLine)
        text += std::to_string(
            std::chrono::duration_cast<std::chrono::microseconds>(record.onLine->time_since_epoch()).count());
    else
        text += '-';
    text += '\n';
    return text;
}

LogFile::~LogFile()
{
    // Members outlive this body, so m_buffer still exists while fclose flushes through it.
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool LogFile::open(const std::string& path, std::string& error)
{
    m_file = std::fopen(path.c_str(), "w");
    if (m_file == nullptr) {
        error = "cannot write " + m_what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    m_buffer.resize(1 << 16);
    // Must come before the first write, and m_buffer must not be resized while the stream uses it.
    std::setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
    return true;
}

void LogFile::write(const std::string& text)
{
    if (m_file != nullptr && std::fwrite(text.data(), 1, text.size(), m_file) != text.size()
        && m_writeError == 0)
        m_writeError = errno;
}

void LogFile::flush()
{
    if (m_file != nullptr && std::fflush(m_file) != 0 && m_writeError == 0)
        m_writeError = errno;
}

bool LogFile::close(std::string& error)
{
    if (m_file == nullptr)
        return true;
    if (std::fclose(m_file) != 0 && m_writeError == 0)
        m_writeError = errno;
    // The stream is gone even when fclose fails, so the destructor must not close it again.
    m_file = nullptr;
    if (m_writeError != 0) {
        error = "cannot write " + m_what + " " + m_path + ": " + std::strerror(m_writeError);
        return false;
    }
    return true;
}

} // namespace kolmir
