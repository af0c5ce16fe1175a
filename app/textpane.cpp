#include "textpane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>

namespace kolmir {

namespace {

// What assistive tools see of a pane: a read-only text whose characters,
// selection and character boxes they can ask for.
class TextPaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TextPaneAccessible(TextPane* pane)
        : QAccessibleWidget(pane, QAccessible::EditableText)
    {
    }

    TextPane* pane() const { return static_cast<TextPane*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return pane()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.editable = false;
        s.selectableText = true;
        s.multiLine = pane()->mode() == TextPane::Mode::MultiLine;
        return s;
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        const bool has = selectionIndex == 0 && pane()->hasSelection();
        *startOffset = has ? pane()->selectionStart() : 0;
        *endOffset = has ? pane()->selectionEnd() : 0;
    }
    int selectionCount() const override { return pane()->hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { pane()->setSelection(startOffset, endOffset); }
    void removeSelection(int) override { pane()->setSelection(0, 0); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        pane()->setSelection(startOffset, endOffset);
    }
    int cursorPosition() const override { return pane()->selectionEnd(); }
    void setCursorPosition(int position) override { pane()->setSelection(position, position); }
    QString text(int startOffset, int endOffset) const override
    {
        return pane()->text().mid(startOffset, qMax(0, endOffset - startOffset));
    }
    int characterCount() const override { return int(pane()->text().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect r = pane()->characterRect(offset);
        return QRect(pane()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return pane()->offsetAt(pane()->viewport()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
};

QAccessibleInterface* textPaneAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(TextPane::staticMetaObject.className()) && object && object->isWidgetType())
        return new TextPaneAccessible(static_cast<TextPane*>(object));
    return nullptr;
}

} // namespace

TextPane::TextPane(Mode mode, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_mode(mode)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(textPaneAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(mode == Mode::MultiLine ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // The pane paints every pixel of its viewport itself; nothing behind it is drawn first.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    m_glyphs = GlyphText(font());
    splitLines();
}

TextPane::~TextPane() = default;

void TextPane::setText(const QString& text, int insertedAtTop)
{
    if (text == m_text)
        return;
    const QString old = m_text;
    const QList<int> oldStarts = m_lineStarts;
    m_text = text;
    splitLines();
    const qreal oldWidest = m_widestFromTop;
    if (m_mode == Mode::MultiLine)
        m_widestFromTop = widestVisibleFromTop();
    bool partial = false;
    if (!hasSelection()) {
        partial = scrollInstead(old, oldStarts, insertedAtTop, oldWidest);
        if (!partial && m_mode == Mode::SingleLine) {
            // Readings differ from one another in a few digits: only those are drawn again.
            repaintPart(m_glyphs.changed(lineOrigin(0), lineHeight(), old, m_text));
            partial = true;
        }
    }

    const int size = int(m_text.size());
    if (hasSelection() && insertedAtTop > 0) {
        m_anchor = qMin(m_anchor + insertedAtTop, size);
        m_cursor = qMin(m_cursor + insertedAtTop, size);
    } else {
        m_anchor = m_cursor = qMin(m_cursor, size);
        if (insertedAtTop <= 0)
            m_anchor = m_cursor = 0;
    }
    updateScrollBar();
    if (!partial)
        repaintPart(viewport()->rect());

    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, old, m_text);
        QAccessible::updateAccessibility(&event);
    }
}

QStringView TextPane::line(const QString& text, const QList<int>& starts, int line)
{
    if (line < 0 || line >= starts.size())
        return {};
    const int start = starts[line];
    const int end = line + 1 < starts.size() ? starts[line + 1] - 1 : int(text.size());
    return QStringView(text).mid(start, end - start);
}

QRect TextPane::lineRect(int line) const
{
    const QPointF origin = lineOrigin(line);
    return QRect(0, qFloor(origin.y() - m_glyphs.ascent()), viewport()->width(), lineHeight() + 1);
}

// Lines put on top of a pane seen from its first line move what is drawn down:
// the drawn lines are moved as they are and only the characters that changed
// are drawn again: in the new lines against what was drawn in their place, and
// in the moved ones (the cut tail) against what they showed. Right of the
// longest line the pane is blank before and after, so only the width the text
// takes is moved.
bool TextPane::scrollInstead(const QString& old, const QList<int>& oldStarts, int insertedAtTop, qreal oldWidest)
{
    if (m_mode != Mode::MultiLine || insertedAtTop <= 0 || firstVisibleLine() != 0 || !isVisible())
        return false;
    const int added = int(QStringView(m_text).first(qMin<qsizetype>(insertedAtTop, m_text.size())).count(u'\n'));
    const int visible = visibleLines();
    if (added <= 0 || added >= visible - 2)
        return false;
    const qreal widest = qMax(oldWidest, m_widestFromTop);
    // A pixel more for antialiased edges, as a changed character gets.
    const int right = qMin(viewport()->width(), qCeil(lineOrigin(0).x() + widest) + 2);
    const int dy = added * lineHeight();
    // Moved from the first line's top, the rows above the moved ones still
    // show the first lines as they were, so only their changed characters
    // are drawn.
    const int top = qFloor(lineOrigin(0).y() - m_glyphs.ascent());
    // The last line is most often cut short, and what was moved in its place
    // would be erased again. Below its top, right of what it and the lines
    // drawn there before show, the pane is blank before and after the move,
    // so that part is left where it is. The rows it shares with the line
    // above are moved, as that line's changes may reach them.
    QRect keep;
    const int last = int(m_lineStarts.size()) - 1;
    if (last >= added && last < visible) {
        int inkRight = m_glyphs.inkRight(lineOrigin(last), line(m_text, m_lineStarts, last));
        for (int l = last; l < visible && l < oldStarts.size(); ++l)
            inkRight = qMax(inkRight, m_glyphs.inkRight(lineOrigin(l), line(old, oldStarts, l)));
        keep = QRect(QPoint(inkRight + 1, lineRect(last).top() + 1), QPoint(right - 1, viewport()->height() - 1));
    }
    const bool kept = m_frame != nullptr && m_frame->isOpen() && m_viewportPainted
        && m_frame->scroll(viewport(), 0, dy, QRect(0, top, right, viewport()->height() - top), keep);
    // Otherwise painted afresh by its paint event, after which what the
    // backing store holds of it can be moved again. The widget's own scroll
    // would move the pixels on the X server only, behind the image the frame
    // painter draws from.
    if (!kept) {
        paintLater(viewport()->rect());
        return true;
    }
    for (int l = 0; l < visible && l < m_lineStarts.size(); ++l) {
        const QStringView now = line(m_text, m_lineStarts, l);
        const QStringView before = line(old, oldStarts, l < added ? l : l - added);
        if (now != before)
            repaintPart(m_glyphs.changed(lineOrigin(l), lineHeight(), before, now) - keep);
    }
    return true;
}

// Lines that a viewport shows at least in part, and one more.
int TextPane::visibleLines() const
{
    return viewport()->height() / lineHeight() + 2;
}

qreal TextPane::widestVisibleFromTop() const
{
    qreal widest = 0;
    for (int l = 0; l < visibleLines() && l < m_lineStarts.size(); ++l)
        widest = qMax(widest, m_glyphs.width(line(m_text, m_lineStarts, l)));
    return widest;
}

void TextPane::splitLines()
{
    m_lineStarts.clear();
    m_lineStarts.append(0);
    if (m_mode == Mode::SingleLine)
        return;
    for (qsizetype lf = m_text.indexOf(u'\n'); lf >= 0; lf = m_text.indexOf(u'\n', lf + 1))
        m_lineStarts.append(int(lf + 1));
}

QString TextPane::selectedText() const
{
    return m_text.mid(selectionStart(), selectionEnd() - selectionStart());
}

void TextPane::setSelection(int start, int end)
{
    const int size = int(m_text.size());
    m_anchor = qBound(0, start, size);
    m_cursor = qBound(0, end, size);
    repaintPart(viewport()->rect());
    notifySelection();
}

void TextPane::selectAll()
{
    setSelection(0, int(m_text.size()));
}

void TextPane::copy() const
{
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void TextPane::notifySelection()
{
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, selectionStart(), selectionEnd());
        event.setCursorPosition(m_cursor);
        QAccessible::updateAccessibility(&event);
    }
}

int TextPane::lineHeight() const
{
    return qMax(1, qCeil(m_glyphs.lineHeight()));
}

int TextPane::firstVisibleLine() const
{
    return m_mode == Mode::MultiLine ? verticalScrollBar()->value() : 0;
}

QPointF TextPane::lineOrigin(int line) const
{
    const int h = lineHeight();
    if (m_mode == Mode::SingleLine)
        return QPointF(kMargin, (viewport()->height() - h) / 2 + m_glyphs.ascent());
    return QPointF(kMargin, kMargin / 2 + (line - firstVisibleLine()) * h + m_glyphs.ascent());
}

void TextPane::updateScrollBar()
{
    if (m_mode != Mode::MultiLine)
        return;
    const int visible = qMax(1, (viewport()->height() - kMargin / 2) / lineHeight());
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(visible);
    bar->setRange(0, qMax(0, int(m_lineStarts.size()) - visible));
}

void TextPane::repaintPart(const QRegion& region)
{
    if (m_frame != nullptr)
        m_frame->update(this, region);
    else
        paintLater(region);
}

void TextPane::paintLater(const QRegion& region)
{
    m_viewportPainted = false;
    viewport()->update(region);
}

void TextPane::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    paintArea(painter, event->region());
    // A paint into the window's backing store, not a grab into a pixmap, paints
    // all of the viewport that waited.
    QBackingStore* store = viewport()->backingStore();
    m_viewportPainted = store != nullptr && painter.paintEngine() != nullptr
        && painter.paintEngine()->paintDevice() == store->paintDevice();
}

bool TextPane::viewportEvent(QEvent* event)
{
    // Anything else that reaches the viewport (a resize, a show, a change of
    // style) may leave some of it to be painted again.
    if (event->type() != QEvent::Paint)
        m_viewportPainted = false;
    return QAbstractScrollArea::viewportEvent(event);
}

void TextPane::paintArea(QPainter& painter, const QRegion& region)
{
    const QPalette& pal = palette();
    painter.fillRect(region.boundingRect(), pal.base());

    const int h = lineHeight();
    const int lines = int(m_lineStarts.size());
    const int first = firstVisibleLine();
    const int last = qMin(lines, first + viewport()->height() / h + 2);
    const int selStart = selectionStart();
    const int selEnd = selectionEnd();
    const QColor text = pal.text().color();
    for (int line = first; line < last; ++line) {
        const int start = m_lineStarts[line];
        const int end = line + 1 < lines ? m_lineStarts[line + 1] - 1 : int(m_text.size());
        const QStringView whole = QStringView(m_text).mid(start, end - start);
        const QPointF origin = lineOrigin(line);
        const int from = qBound(start, selStart, end);
        const int to = qBound(start, selEnd, end);
        if (!region.intersects(lineRect(line)))
            continue;
        painter.setPen(text);
        if (from >= to) {
            m_glyphs.draw(painter, origin, whole, &region);
            continue;
        }
        const QStringView before = whole.first(from - start);
        const QStringView chosen = whole.mid(from - start, to - from);
        const QStringView after = whole.mid(to - start);
        const qreal x0 = origin.x() + m_glyphs.width(before);
        const qreal x1 = x0 + m_glyphs.width(chosen);
        painter.fillRect(QRectF(x0, origin.y() - m_glyphs.ascent(), x1 - x0, h), pal.highlight());
        m_glyphs.draw(painter, origin, before);
        m_glyphs.draw(painter, QPointF(x1, origin.y()), after);
        painter.setPen(pal.highlightedText().color());
        m_glyphs.draw(painter, QPointF(x0, origin.y()), chosen);
    }
}

// As paintArea() draws a pane without a selection: the rectangle filled with
// the base colour and the text's glyphs over it, a line's reaching into the
// rows of its neighbours too.
bool TextPane::blitArea(QImage& image, QPoint offset, const QRect& rect)
{
    const QPalette& pal = palette();
    if (hasSelection() || pal.base().style() != Qt::SolidPattern
        || !m_glyphs.useCells(image.format(), pal.text().color(), pal.base().color()))
        return false;
    m_placed.clear();
    const int h = lineHeight();
    const int lines = int(m_lineStarts.size());
    const int first = firstVisibleLine();
    const int last = qMin(lines, first + viewport()->height() / h + 2);
    // The lines whose rows meet the rectangle, and one more on each side.
    const int top = lineRect(first).top();
    const int from = qMax(first, first + (rect.top() - top) / h - 2);
    const int to = qMin(last, first + (rect.bottom() - top) / h + 3);
    for (int l = from; l < to; ++l) {
        if (!lineRect(l).adjusted(0, -h, 0, h).intersects(rect))
            continue;
        m_glyphs.placeCells(lineOrigin(l), line(m_text, m_lineStarts, l), rect, m_placed);
    }
    return GlyphText::blitCells(image, offset, rect, m_glyphs.backgroundPixel(), m_placed);
}

int TextPane::offsetAt(QPoint point) const
{
    const int lines = int(m_lineStarts.size());
    int line = 0;
    if (m_mode == Mode::MultiLine) {
        const qreal top = lineOrigin(firstVisibleLine()).y() - m_glyphs.ascent();
        line = firstVisibleLine() + int(std::floor((point.y() - top) / lineHeight()));
        line = qBound(0, line, lines - 1);
    }
    const int start = m_lineStarts[line];
    const int end = line + 1 < lines ? m_lineStarts[line + 1] - 1 : int(m_text.size());
    qreal x = lineOrigin(line).x();
    for (int i = start; i < end; ++i) {
        const qreal w = m_glyphs.advance(m_text[i]);
        if (point.x() < x + w / 2)
            return i;
        x += w;
    }
    return end;
}

QRect TextPane::characterRect(int offset) const
{
    if (offset < 0 || offset > m_text.size())
        return {};
    int line = 0;
    while (line + 1 < m_lineStarts.size() && m_lineStarts[line + 1] <= offset)
        ++line;
    const int start = m_lineStarts[line];
    const QPointF origin = lineOrigin(line);
    const qreal x = origin.x() + m_glyphs.width(QStringView(m_text).mid(start, offset - start));
    const qreal w = offset < m_text.size() ? m_glyphs.advance(m_text[offset]) : 0;
    return QRectF(x, origin.y() - m_glyphs.ascent(), w, lineHeight()).toAlignedRect();
}

QSize TextPane::sizeHint() const
{
    return QSize(200, m_mode == Mode::SingleLine ? lineHeight() + 2 * kMargin : 6 * lineHeight());
}

void TextPane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBar();
}

void TextPane::scrollContentsBy(int, int)
{
    repaintPart(viewport()->rect());
}

void TextPane::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int at = offsetAt(event->position().toPoint());
    if (event->modifiers() & Qt::ShiftModifier)
        setSelection(m_anchor, at);
    else
        setSelection(at, at);
}

void TextPane::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        setSelection(m_anchor, offsetAt(event->position().toPoint()));
}

void TextPane::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A double click takes the whole line under the pointer.
    const int at = offsetAt(event->position().toPoint());
    int start = at;
    while (start > 0 && m_text[start - 1] != u'\n')
        --start;
    int end = at;
    while (end < m_text.size() && m_text[end] != u'\n')
        ++end;
    setSelection(start, end);
}

void TextPane::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TextPane::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("复制"), this, &TextPane::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* allAction = menu.addAction(QStringLiteral("全选"), this, &TextPane::selectAll);
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(!m_text.isEmpty());
    menu.exec(event->globalPos());
}

void TextPane::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        m_glyphs = GlyphText(font());
        updateScrollBar();
        repaintPart(viewport()->rect());
    }
    QAbstractScrollArea::changeEvent(event);
}

} // namespace kolmir
