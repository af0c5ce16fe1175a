// A control's caption keeps all of its ink whatever face draws it: the
// window's captions are drawn whole, and a caption too tall for its control
// is lowered just enough, never moved or resized.
#include <QtTest>

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

#include "app/captionfit.h"
#include "app/form1.h"
#include "app/windowtext.h"

using namespace kolmir;

namespace {

const QColor kInk(255, 0, 0);

// The caption is drawn in pure red; what a control draws besides is grey or
// bluish. A pixel's weight is how much redder it is than grey.
int weight(QRgb pixel)
{
    return qMax(0, qRed(pixel) - qMax(qGreen(pixel), qBlue(pixel)));
}

void paintCaptionRed(QWidget* control)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::ButtonText, kInk);
    palette.setColor(QPalette::WindowText, kInk);
    control->setPalette(palette);
}

struct Ink {
    qint64 total = 0;
    // Ink outside the given rectangle of the picture.
    qint64 outside = 0;
};

Ink inkOf(QWidget* control, const QRect& within)
{
    const QImage image = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    const QRect kept(within.topLeft() * ratio, within.size() * ratio);
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int w = weight(row[x]);
            ink.total += w;
            if (!kept.contains(x, y))
                ink.outside += w;
        }
    }
    return ink;
}

// A stock control of the same kind, caption and font, three times as wide and
// high: nothing of its caption is cut, and the caption sits exactly one
// control's height lower (and one width further right when it is centred),
// on the same pixels. Where the control's caption would be is `place`.
std::unique_ptr<QWidget> largeTwin(QWidget* control, QRect& place)
{
    std::unique_ptr<QWidget> twin;
    bool centred = false;
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        auto* b = new QPushButton(button->text());
        b->setAutoDefault(button->autoDefault());
        twin.reset(b);
        centred = true;
    } else if (auto* radio = qobject_cast<QRadioButton*>(control)) {
        auto* r = new QRadioButton(radio->text());
        r->setChecked(radio->isChecked());
        twin.reset(r);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        auto* l = new QLabel(label->text());
        l->setAlignment(label->alignment());
        twin.reset(l);
        centred = label->alignment() & Qt::AlignHCenter;
    }
    if (twin) {
        twin->setStyle(control->style());
        twin->setFont(control->font());
        twin->resize(3 * control->size());
        paintCaptionRed(twin.get());
        place = QRect(QPoint(centred ? control->width() : 0, control->height()), control->size());
    }
    return twin;
}

// Whether the caption as the control shows it is all the caption there is,
// within the control's bounds.
bool isWhole(QWidget* control)
{
    // The focus frame some styles draw over a caption's edges, or behind it, is
    // no part of the caption.
    control->clearFocus();
    paintCaptionRed(control);
    QRect place;
    const auto twin = largeTwin(control, place);
    if (!twin)
        return false;
    const Ink shown = inkOf(control, control->rect());
    const Ink whole = inkOf(twin.get(), place);
    return whole.total > 0 && whole.outside == 0 && shown.total == whole.total;
}

// A face of each kind the window may get: the Song face it is laid out for
// (where one is installed) and the toolkit's own default.
void addFaceColumn()
{
    QTest::addColumn<QString>("family");
}

QStringList faces()
{
    QStringList found;
    const QString song = pickSongFamily(QFontDatabase::families());
    if (!song.isEmpty())
        found << song;
    found << QString();
    return found;
}

} // namespace

class tst_CaptionFit : public QObject
{
    Q_OBJECT

private slots:
    void windowCaptionsAreWhole_data();
    void windowCaptionsAreWhole();
    void tallCaptionIsLoweredJustEnough_data();
    void tallCaptionIsLoweredJustEnough();
    void fittingCaptionKeepsItsSize_data();
    void fittingCaptionKeepsItsSize();
};

void tst_CaptionFit::windowCaptionsAreWhole_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"Command1", "READDATA", "PCOM1", "PCOM2", "BAUD28", "BAUD96", "Label10", "Label5",
                             "Label4", "Label1", "Label3", "Label7", "Label2", "CLRX", "FINDX", "CLRY", "FINDY",
                             "CLRZ", "FINDZ", "CLRALL", "START", "STOP", "COMRST", "Cmdget", "MOVEUP", "MOVEDOWN",
                             "DEL", "DELALL", "SAVE"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_CaptionFit::windowCaptionsAreWhole()
{
    QFETCH(QString, name);
    Form1 form(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* control = form.findChild<QWidget*>(name);
    QVERIFY(control);
    QVERIFY(isWhole(control));
}

void tst_CaptionFit::tallCaptionIsLoweredJustEnough_data()
{
    addFaceColumn();
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<double>("pointSize");
    for (const QString& face : faces()) {
        const QString tag = face.isEmpty() ? QStringLiteral("default face") : face;
        QTest::addRow("push button, %s", qPrintable(tag)) << face << "button" << "连续读数" << 16.0;
        QTest::addRow("option button, %s", qPrintable(tag)) << face << "option" << "COM2" << 28.0;
        QTest::addRow("label, %s", qPrintable(tag)) << face << "label" << "原始数据" << 18.0;
    }
}

void tst_CaptionFit::tallCaptionIsLoweredJustEnough()
{
    QFETCH(QString, family);
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(double, pointSize);

    QWidget window;
    window.resize(200, 100);
    QWidget* control = nullptr;
    if (kind == u"button")
        control = new QPushButton(caption, &window);
    else if (kind == u"option")
        control = new QRadioButton(caption, &window);
    else
        control = new QLabel(caption, &window);
    QFont font = control->font();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPointSizeF(pointSize);
    control->setFont(font);
    // A control of the window's smallest height (255 twips) and width (615 twips),
    // without the focus frame some styles draw over a caption's edges.
    control->setGeometry(0, 0, 82, 17);
    control->setFocusPolicy(Qt::NoFocus);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY2(!captionFitsControl(control, font), "the caption is too tall at first");
    QVERIFY2(!isWhole(control), "the caption is cut at first");

    fitCaption(control);
    const double fitted = control->font().pointSizeF();
    QVERIFY(fitted < pointSize);
    QVERIFY(fitted >= kSmallestCaptionPt);
    QCOMPARE(control->geometry(), QRect(0, 0, 82, 17));
    QCOMPARE(control->font().family(), font.family());
    QVERIFY(isWhole(control));

    // A quarter point more would not fit.
    QFont larger = control->font();
    larger.setPointSizeF(fitted + 0.25);
    QVERIFY(!captionFitsControl(control, larger));
}

void tst_CaptionFit::fittingCaptionKeepsItsSize_data()
{
    addFaceColumn();
    for (const QString& face : faces())
        QTest::newRow(face.isEmpty() ? "default face" : qPrintable(face)) << face;
}

void tst_CaptionFit::fittingCaptionKeepsItsSize()
{
    QFETCH(QString, family);
    QPushButton button(QStringLiteral("开始"));
    QFont font = button.font();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPointSizeF(10.5);
    button.setFont(font);
    button.setGeometry(0, 0, 200, 60);
    fitCaption(&button);
    QCOMPARE(button.font().pointSizeF(), 10.5);
}

QTEST_MAIN(tst_CaptionFit)
#include "tst_captionfit.moc"
