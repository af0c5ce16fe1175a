#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "glyphtext.h"

using kolmir::GlyphText;

class tst_GlyphText : public QObject {
    Q_OBJECT
private slots:
    void cellsLeaveWhatThePainterLeaves_data();
    void cellsLeaveWhatThePainterLeaves();
    void cellsThatMeetAreLeftToThePainter();
    void inkRightReachesEveryPixelDrawn_data();
    void inkRightReachesEveryPixelDrawn();
};

namespace {

const QColor kText(0x10, 0x20, 0x30);
const QColor kBase(0xF0, 0xE8, 0xD0);
// What the image showed before: a fill that must not show through.
const QColor kBefore(0x00, 0xC0, 0x00);

QFont sized(int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    return font;
}

} // namespace

void tst_GlyphText::cellsLeaveWhatThePainterLeaves_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("clip");
    QTest::addColumn<int>("format");

    const QString reading = QStringLiteral("X  -  1234.567  Y  +     0.001");
    QTest::newRow("history line, whole") << sized(13) << reading << QRect(0, 0, 400, 30)
                                         << int(QImage::Format_RGB32);
    // A clip through the middle of glyphs, as a changed digit's rectangle is.
    QTest::newRow("clip cuts glyphs") << sized(13) << reading << QRect(37, 9, 23, 7) << int(QImage::Format_RGB32);
    QTest::newRow("large digits") << sized(40) << QStringLiteral("+  6172.500") << QRect(0, 0, 400, 60)
                                  << int(QImage::Format_RGB32);
    QTest::newRow("large digits, one changed") << sized(40) << QStringLiteral("-    10.000") << QRect(150, 8, 30, 40)
                                               << int(QImage::Format_RGB32);
    QTest::newRow("window with alpha") << sized(13) << reading << QRect(10, 2, 200, 20)
                                       << int(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("Latin-1 and controls") << sized(16) << QStringLiteral("\u00B1\u00B5 \u00D8\t\x01 end")
                                          << QRect(0, 0, 300, 30) << int(QImage::Format_RGB32);
    // The status line's counts: words beside the digits.
    QTest::newRow("beyond Latin-1") << sized(13) << QStringLiteral("接收 1234  未校验 0  丢弃 12") << QRect(0, 0, 300, 30)
                                    << int(QImage::Format_RGB32);
}

// Filling a rectangle with the base colour and drawing the glyphs clipped to
// it, as a pane's paint does, against copying the glyphs' cells into it.
void tst_GlyphText::cellsLeaveWhatThePainterLeaves()
{
    QFETCH(QFont, font);
    QFETCH(QString, text);
    QFETCH(QRect, clip);
    QFETCH(int, format);
    const GlyphText glyphs(font);
    const QPointF origin(3.4, 2 + glyphs.ascent());
    const QPoint offset(7, 5);

    QImage painted(420, 80, QImage::Format(format));
    painted.fill(kBefore);
    {
        QPainter painter(&painted);
        painter.translate(offset);
        painter.setClipRect(clip);
        painter.fillRect(clip, kBase);
        painter.setPen(kText);
        const QRegion only(clip);
        glyphs.draw(painter, origin, text, &only);
    }

    QImage blitted(painted.size(), painted.format());
    blitted.fill(kBefore);
    QVERIFY(glyphs.useCells(blitted.format(), kText, kBase));
    std::vector<GlyphText::PlacedCell> cells;
    glyphs.placeCells(origin, text, clip, cells);
    QVERIFY(!cells.empty());
    QVERIFY(GlyphText::blitCells(blitted, offset, clip, glyphs.backgroundPixel(), cells));
    QCOMPARE(blitted, painted);
}

void tst_GlyphText::cellsThatMeetAreLeftToThePainter()
{
    const GlyphText glyphs(sized(20));
    const QPointF origin(0, glyphs.ascent());
    const QRect clip(0, 0, 200, 40);
    QImage image(200, 40, QImage::Format_RGB32);
    QVERIFY(glyphs.useCells(image.format(), kText, kBase));

    // Glyphs drawn over one another blend where they meet: no copy gives that.
    std::vector<GlyphText::PlacedCell> cells;
    glyphs.placeCells(origin, u"88", clip, cells);
    glyphs.placeCells(origin + QPointF(3, 0), u"88", clip, cells);
    QVERIFY(!GlyphText::blitCells(image, QPoint(), clip, glyphs.backgroundPixel(), cells));

    // A colour that is not opaque does not come from cells, nor does a format
    // that is not 32 bits a pixel.
    QVERIFY(!glyphs.useCells(QImage::Format_RGB32, QColor(0, 0, 0, 128), kBase));
    QVERIFY(!glyphs.useCells(QImage::Format_RGB16, kText, kBase));
}

void tst_GlyphText::inkRightReachesEveryPixelDrawn_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qreal>("x");

    QTest::newRow("history line") << sized(13) << QStringLiteral("X  -  1234.567  Y  +     0.001") << 3.0;
    QTest::newRow("between pixels") << sized(13) << QStringLiteral("Z  +    17.250") << 3.5;
    QTest::newRow("trailing spaces") << sized(13) << QStringLiteral("X  -  1.0   ") << 3.0;
    QTest::newRow("large digits") << sized(40) << QStringLiteral("-  6172.509") << 0.0;
    QTest::newRow("Latin-1 and controls") << sized(16) << QStringLiteral("\u00B1\u00B5 \u00D8\t\x01") << 2.0;
    QTest::newRow("beyond Latin-1") << sized(13) << QStringLiteral("接收 1234  丢弃 12") << 3.0;
    QTest::newRow("spaces only") << sized(13) << QStringLiteral("    ") << 3.0;
    QTest::newRow("empty") << sized(13) << QString() << 3.0;
}

// The history keeps what lies right of a line's ink where it stands: any
// pixel drawn there would be left behind. Right of what changed() covers for
// the text drawn where nothing was, nothing is drawn either.
void tst_GlyphText::inkRightReachesEveryPixelDrawn()
{
    QFETCH(QFont, font);
    QFETCH(QString, text);
    QFETCH(qreal, x);
    const GlyphText glyphs(font);
    const QPointF origin(x, 4 + glyphs.ascent());

    QImage image(500, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        glyphs.draw(painter, origin, text);
    }
    int drawnRight = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int px = 0; px < image.width(); ++px) {
            if (row[px] != row[image.width() - 1])
                drawnRight = qMax(drawnRight, px);
        }
    }
    const int inkRight = glyphs.inkRight(origin, text);
    QVERIFY2(inkRight >= drawnRight + 1, qPrintable(QStringLiteral("%1 < %2 + 1").arg(inkRight).arg(drawnRight)));
    const QRegion changed = glyphs.changed(origin, glyphs.lineHeight(), {}, text);
    if (!changed.isEmpty())
        QCOMPARE(inkRight, changed.boundingRect().right());
    else
        QVERIFY(inkRight < GlyphText::pixel(x));
}

QTEST_MAIN(tst_GlyphText)
#include "tst_glyphtext.moc"
