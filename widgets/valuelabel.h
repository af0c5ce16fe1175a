#pragma once

#include <QString>
#include <QStyleOptionFrame>
#include <QWidget>

#include "widgets/glyphline.h"

namespace kolmir {

// A label whose caption changes with every reading: right-aligned (or left),
// centred vertically, opaque, drawn from prepared glyphs, optionally in the
// sunken panel of a text box. A new caption of the same length asks to draw
// again only the characters that changed; the label lays nothing out.
// Assistive tools read it as a static text named by its caption.
class ValueLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit ValueLabel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

    // Qt::AlignRight (the default) or Qt::AlignLeft.
    void setAlignment(Qt::Alignment alignment);
    // Drawn in a text box's panel, in its colours.
    void setFramed(bool framed);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStyleOptionFrame panelOption() const;
    void placeContents();
    QPointF origin(const QString& text) const;
    QRect changedArea(const QString& before, const QString& after) const;

    QString m_text;
    GlyphLine m_glyphs;
    Qt::Alignment m_alignment = Qt::AlignRight;
    bool m_framed = false;
    // Where the text stands: all of the label, or inside its panel.
    QRect m_contents;
};

} // namespace kolmir
