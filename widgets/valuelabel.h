#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <QString>
#include <QStyleOptionFrame>
#include <QWidget>

#include <array>
#include <utility>

#include "widgets/glyphline.h"

namespace kolmir {

// A label whose caption changes with every reading: right-aligned (or left),
// centred vertically, opaque, drawn from prepared glyphs, optionally in the
// sunken panel of a text box, where its line stands as a read-only line
// edit's would. A new caption of the same length asks to draw again only the
// characters that changed; the label lays nothing out.
//
// The caption is device text, one character per byte: each byte that is not
// printable ASCII is drawn as its mark (markedBytes), as assistive tools read
// it too. A caption wider than the label is never cut: it is drawn whole at
// the largest whole pixel size at which it fits, and below the smallest
// size still read as print it is drawn at that size squeezed across to fit.
class ValueLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    // Below this pixel size a caption is squeezed across, not made smaller.
    static constexpr int kSmallestPixelSize = 6;

    explicit ValueLabel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // The caption as drawn: its bytes as their marks.
    QString shownText() const { return m_shown; }

    // Qt::AlignRight (the default) or Qt::AlignLeft.
    void setAlignment(Qt::Alignment alignment);
    // Drawn in a text box's panel, in its colours.
    void setFramed(bool framed);

    // The font the caption is drawn in now: the label's own, or a smaller one
    // where the caption does not fit in it; and how much it is squeezed across
    // (1 where it fits at some size).
    QFont shownFont() const;
    qreal squeeze() const { return m_squeeze; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStyleOptionFrame panelOption() const;
    void placeContents();
    void fitCaption();
    void fitSize();
    int lineTop();
    using CharacterSet = std::array<quint64, 3>;
    int boundingHeight(const QFontMetrics& metrics);
    void takeText(const QString& text);
    bool fits(qreal width) const;
    // Drawn in the label's own font, as a same-length caption before it: the
    // only case in which part of the label is drawn again.
    bool drawnPlain() const { return m_fitPixelSize == 0; }
    qreal baseline(const QFont& font, qreal ascent, qreal height) const;
    QPointF origin(const QString& shown) const;
    QRect changedArea(const QString& before, const QString& after) const;

    QString m_text;
    QString m_shown;
    GlyphLine m_glyphs;
    Qt::Alignment m_alignment = Qt::AlignRight;
    bool m_framed = false;
    // Where the text stands: all of the label, or the line a text box keeps
    // inside its panel; and what the panel shows of it.
    QRect m_contents;
    QRect m_clip;
    // In a panel, the top of the line the caption is centred in, and the
    // bounding heights of the sets of characters seen.
    int m_lineTop = 0;
    QList<std::pair<CharacterSet, int>> m_heights;
    // A caption that does not fit: the pixel size it is drawn at (0 for the
    // label's own font), its glyphs, and the squeeze across.
    int m_fitPixelSize = 0;
    GlyphLine m_fitGlyphs;
    int m_fitGlyphsPixelSize = 0;
    qreal m_squeeze = 1;
};

} // namespace kolmir
