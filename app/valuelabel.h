#pragma once

#include <QString>
#include <QWidget>

#include "glyphtext.h"

namespace kolmir {

// A label whose caption changes with every reading: right-aligned, centred
// vertically, drawn from prepared glyphs over its own background. A new caption
// draws again only the characters that changed, and lays nothing out.
// Assistive tools read it as a static text whose name is the caption.
class ValueLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit ValueLabel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void clear() { setText(QString()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QPointF origin(const QString& text) const;

    QString m_text;
    GlyphText m_glyphs;
};

} // namespace kolmir
