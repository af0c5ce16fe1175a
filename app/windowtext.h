#pragma once

#include <QString>
#include <QStringList>

#include "receive/receivepath.h"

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
    // Opens that met the device partway through a frame: its tail is passed
    // over, neither shown nor discarded.
    long long joined = 0;
};

// The frame counter shown at the right of the status line while running,
// after a short word for a line that is silent or brings only damage.
QString frameCountsText(const FrameCounts& counts, LineActivity activity);

// What to try when a running link brings no frame; empty while frames come.
QString lineActivityHint(LineActivity activity);

// The status line's answers to the actions. `action` is what the person
// pressed, as lineActionName gives it.
QString notSentMessage(const QString& action);
QString sentMessage(const QString& action);
QString alreadyStartedMessage();
QString restartedMessage(const QString& port);

enum class LineAction {
    ZeroX, ZeroY, ZeroZ, ZeroAll, FindX, FindY, FindZ, Continuous, Single, Restart,
};
// The name of a device action in a message: the button's caption, with its
// axis where three buttons share one caption.
QString lineActionName(LineAction action);

// The answers of the capture list.
QString capturedMessage(int line);
QString captureRepeatedMessage();
QString captureWithoutReadingMessage();
QString noLineSelectedMessage();
QString firstLineMessage();
QString lastLineMessage();

// What a resolution box says when the factor used is not the number typed in
// it: a text that is not a number (the number at its front is used, or 1), a
// zero (1 is used), or, with integerKind (Z), a number that is not whole or
// lies beyond the 16-bit range. Empty when the box holds the factor used.
QString factorNote(const QString& text, bool integerKind);

} // namespace kolmir
