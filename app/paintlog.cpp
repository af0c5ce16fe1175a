#include "app/paintlog.h"

#include <QFile>

#include <chrono>
#include <string>

namespace kolmir {

namespace {

template <typename Clock>
long long microsNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

PaintLog::~PaintLog()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool PaintLog::open(const QString& path)
{
    m_file = std::fopen(QFile::encodeName(path).constData(), "w");
    return m_file != nullptr;
}

void PaintLog::write(std::string_view what, std::string_view detail)
{
    if (m_file == nullptr)
        return;
    std::string line(what);
    line += ' ';
    line += std::to_string(microsNow<std::chrono::steady_clock>());
    line += ' ';
    line += std::to_string(microsNow<std::chrono::system_clock>());
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

} // namespace kolmir
