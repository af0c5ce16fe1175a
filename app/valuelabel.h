#pragma once

#include <QString>
#include <QWidget>

#include "framepainter.h"
#include "glyphtext.h"

namespace kolmir {

// A label whose caption changes with every reading: right-aligned, centred
// vertically, drawn from prepared glyphs over its own background. A new caption
// draws again only the characters that changed, and lays nothing out.
// Assistive tools read it as a static text whose name is the caption.
class ValueLabel : public QWidget, public DirectPaint {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit ValueLabel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void clear() { setText(QString()); }

    // Where a new caption is drawn while a frame painter is open; none by default.
    void setFramePainter(FramePainter* frame) { m_frame = frame; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* surface() override { return this; }
    void paintArea(QPainter& painter, const QRegion& region) override;
    void paintLater(const QRegion& region) override { QWidget::update(region); }
    bool blitArea(QImage& image, QPoint offset, const QRect& rect) override;
    QPointF origin(const QString& text) const;

    QString m_text;
    GlyphText m_glyphs;
    FramePainter* m_frame = nullptr;
    // The cells of one blit, kept so that a frame allocates nothing.
    std::vector<GlyphText::PlacedCell> m_placed;
};

} // namespace kolmir
