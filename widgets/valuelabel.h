#pragma once

#include <QString>
#include <QWidget>

#include "glyphline.h"

namespace kolmir {

// A label whose caption changes with every reading: right-aligned, centred
// vertically, opaque, drawn from prepared glyphs. A new caption of the same
// length asks to draw again only the characters that changed; the label lays
// nothing out. Assistive tools read it as a static text named by its caption.
class ValueLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit ValueLabel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QPointF origin(const QString& text) const;

    QString m_text;
    GlyphLine m_glyphs;
};

} // namespace kolmir
