#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>

#include "framepainter.h"
#include "glyphtext.h"

namespace kolmir {

// A read-only text pane, single-line or multi-line with a vertical scroll bar,
// for texts that change many times a second. It draws only its viewport, with
// the glyphs of GlyphText, so that a new text costs no shaping and no frame.
// Its text can be selected with the mouse or the keyboard (Ctrl+A), copied
// (Ctrl+C or the context menu) and read by assistive tools.
class TextPane : public QAbstractScrollArea, public DirectPaint {
    Q_OBJECT
public:
    enum class Mode { SingleLine, MultiLine };

    explicit TextPane(Mode mode, QWidget* parent = nullptr);
    ~TextPane() override;

    Mode mode() const { return m_mode; }

    // Lines are separated by "\n". `insertedAtTop` says how many characters
    // were put in front of the previous text, so that a selection stays on the
    // characters it covered.
    void setText(const QString& text, int insertedAtTop = 0);
    QString text() const { return m_text; }

    bool hasSelection() const { return m_anchor != m_cursor; }
    QString selectedText() const;
    int selectionStart() const { return qMin(m_anchor, m_cursor); }
    int selectionEnd() const { return qMax(m_anchor, m_cursor); }
    void setSelection(int start, int end);
    void selectAll();
    void copy() const;

    // Character offset at a point of the viewport, and the box of a character
    // in viewport coordinates.
    int offsetAt(QPoint point) const;
    QRect characterRect(int offset) const;
    int firstVisibleLine() const;

    QSize sizeHint() const override;

    // Where a new text is drawn while a frame painter is open; none by default.
    void setFramePainter(FramePainter* frame) { m_frame = frame; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    QWidget* surface() override { return viewport(); }
    void paintArea(QPainter& painter, const QRegion& region) override;
    void paintLater(const QRegion& region) override;
    bool blitArea(QImage& image, QPoint offset, const QRect& rect) override;
    void repaintPart(const QRegion& region);
    static QStringView line(const QString& text, const QList<int>& starts, int line);
    QRect lineRect(int line) const;
    bool scrollInstead(const QString& old, const QList<int>& oldStarts, int insertedAtTop, qreal oldWidest);
    int visibleLines() const;
    qreal widestVisibleFromTop() const;
    void splitLines();
    void updateScrollBar();
    int lineHeight() const;
    QPointF lineOrigin(int line) const;
    void notifySelection();

    Mode m_mode;
    GlyphText m_glyphs;
    QString m_text;
    // Start offset of each line in m_text.
    QList<int> m_lineStarts;
    // The widest of the lines a viewport seen from the first line shows, as
    // of the last text, so that each line's width is taken once.
    qreal m_widestFromTop = 0;
    FramePainter* m_frame = nullptr;
    // Nothing of the viewport waits to be painted: what the backing store
    // holds of it is what it shows, and may be moved as it is.
    bool m_viewportPainted = false;
    int m_anchor = 0;
    int m_cursor = 0;
    // The cells of one blit, kept so that a frame allocates nothing.
    std::vector<GlyphText::PlacedCell> m_placed;
    static constexpr int kMargin = 3;
};

} // namespace kolmir
