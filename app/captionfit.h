#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <Qt>

class QPaintDevice;
class QWidget;

namespace kolmir {

// The smallest size a caption is lowered to.
inline constexpr double kSmallestCaptionPt = 6.0;

// Whether `caption`, set in `font` and drawn in an area of `area` pixels with
// `alignment` as the toolkit draws a control's caption (which it cuts off at
// the area's edges), has all of its ink inside the area, on the pixels of
// `device` (its resolution and pixel ratio). The glyphs are those the toolkit
// draws, from a fallback face where `font` has none for a character.
bool captionFits(const QString& caption, const QFont& font, const QSize& area, Qt::Alignment alignment,
                 QPaintDevice* device);

// The largest point size, from `font`'s own down in quarter points to
// kSmallestCaptionPt, at which the caption fits; `font`'s own size when none does.
double fittingPointSize(const QString& caption, const QFont& font, const QSize& area, Qt::Alignment alignment,
                        QPaintDevice* device);

// Whether the caption of a control (push button, option button, label), set
// in `font`, fits the area its style draws the caption in; true for any other.
bool captionFitsControl(QWidget* control, const QFont& font);

// A control with a fixed caption (push button, option button, label) at its
// place and size: its font is lowered just enough for the caption to fit the
// area its style draws the caption in, now and whenever the control is shown
// or its style or screen changes (a style's metrics may be final only once
// the window exists), each time from the size the control had here. Every
// face sets Chinese at its own height, and a control's size is fixed in twips.
// A push button's caption gets the button's whole height inside its frame,
// whatever inner margins its style keeps (the button takes a style that is
// the application's but for that).
void fitCaption(QWidget* control);

} // namespace kolmir
