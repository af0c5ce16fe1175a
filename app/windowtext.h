#pragma once

#include <QString>
#include <QStringList>

namespace kolmir {

inline constexpr double kTwipsPerInch = 1440.0;

// Layout positions are given in twips; the screen's logical DPI turns them into pixels.
int twipsToPixels(int twips, double dpi);

// The window's captions are set in a Song (Ming) style face. The first installed
// family of the preference list wins (the program's own face comes after the
// Windows ones); an empty result means "use the default".
QString pickSongFamily(const QStringList& installed);

struct FrameCounts {
    long long accepted = 0;
    long long unchecked = 0;
    long long discarded = 0;
};

// The frame counter shown at the right of the status line while running.
QString frameCountsText(const FrameCounts& counts, bool silent);

} // namespace kolmir
