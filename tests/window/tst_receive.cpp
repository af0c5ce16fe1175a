// The receive handler through the real window: frames written into a
// pseudo-terminal, the window opening its other end, and what the window shows.
#include <QtTest>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <functional>

#include "app/form1.h"
#include "tests/support/rendering.h"
#include "tests/support/frames.h"
#include "tests/support/pty.h"
#include "widgets/historyview.h"
#include "widgets/refindicator.h"
#include "widgets/valuelabel.h"

using namespace kolmir;

namespace {

// A rectangle of the window in the pixels of its screen: at a fractional
// scale a widget's edges fall inside pixels, which both images share.
QRect devicePixels(const QRect& r, qreal dpr)
{
    return QRect(QPoint(qFloor(r.left() * dpr), qFloor(r.top() * dpr)),
                 QPoint(qCeil((r.right() + 1) * dpr) - 1, qCeil((r.bottom() + 1) * dpr) - 1));
}

// The window drawn afresh, whole, as its backing store is: every widget at
// its place, so that each is rasterised on the same pixels as on the screen.
QImage freshWindow(QWidget* window)
{
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage screenOf(QWidget* window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Under a compositor the screen is its painting of the window, made a moment
// after the window's own: it is read again, without letting this program run,
// until the part given shows what it must or the bound runs out. A screen
// that cannot be read at all (Wayland's) is not waited for.
QImage settledScreenOf(QWidget* window, const QImage& fresh, const QRect& part)
{
    QImage screen = screenOf(window);
    for (int attempt = 0; attempt < 100 && !screen.isNull() && screen.copy(part) != fresh.copy(part); ++attempt) {
        QThread::msleep(20);
        screen = screenOf(window);
    }
    return screen;
}

using kolmir::test::frame;

QString lamps(Form1& form)
{
    QString s;
    for (const char* name : {"REFX", "REFY", "REFZ"}) {
        const QColor c = form.findChild<RefIndicator*>(QString::fromLatin1(name))->fillColor();
        s += c == QColor(255, 0, 0) ? u'R' : c == QColor(255, 255, 255) ? u'W' : u'?';
    }
    return s;
}

QString label(Form1& form, const char* name)
{
    return form.findChild<ValueLabel*>(QString::fromLatin1(name))->text();
}

// Told of each paint of the window, as one who measures it is.
class PaintWatch : public FormObserver
{
public:
    explicit PaintWatch(std::function<void()> onPaint) : m_onPaint(std::move(onPaint)) {}
    void valuesShown(const ReceiveState&) override {}
    void painted() override { m_onPaint(); }

private:
    std::function<void()> m_onPaint;
};

QString firstHistoryLine(Form1& form)
{
    const QString h = form.historyText();
    return h.left(h.indexOf(QStringLiteral("\r\n")));
}

} // namespace

class tst_Receive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void frameUpdatesWhatTheWindowShows_data();
    void frameUpdatesWhatTheWindowShows();
    void historyKeepsNewestFirstAndCutsAt410();
    void factorEditTakesEffectWithNextFrame();
    void burstDrainsToNewestAtOnce();
    void fastStreamIsShownOncePerRefreshAndEndsOnItsLastFrame();
    void everyPaintShowsOneReading();
    void partialRedrawsLeaveWhatAFullRedrawShows_data();
    void partialRedrawsLeaveWhatAFullRedrawShows();
    void streamJoinedMidFrameGetsBackInStep();
    void closingTheWindowStopsTheDeviceFirst();

private:
    void send(const QByteArray& bytes);
    void sendAndWait(const QByteArray& bytes);
    void setFactors(const QString& x, const QString& y, const QString& z);

    Pty m_pty;
    Form1* m_form = nullptr;
};

void tst_Receive::init()
{
    QVERIFY(m_pty.open());
    m_form = new Form1(m_pty.slavePath(), QStringLiteral("/nonexistent/com2"));
    m_form->show();
    QTest::mouseClick(m_form->findChild<QPushButton*>(QStringLiteral("START")), Qt::LeftButton);
    QVERIFY2(m_form->running(), qPrintable(m_form->statusMessage()));
}

void tst_Receive::cleanup()
{
    delete m_form;
    m_form = nullptr;
    m_pty.closeMaster();
}

void tst_Receive::send(const QByteArray& bytes)
{
    QVERIFY(m_pty.write(bytes));
}

void tst_Receive::sendAndWait(const QByteArray& bytes)
{
    const FrameCounts before = m_form->frameCounts();
    send(bytes);
    const long long reads = before.accepted + before.unchecked + before.discarded + 1;
    QTRY_COMPARE(m_form->frameCounts().accepted + m_form->frameCounts().unchecked
                     + m_form->frameCounts().discarded,
                 reads);
    // The controls follow within one display refresh.
    QTRY_VERIFY(!m_form->showPending());
}

void tst_Receive::setFactors(const QString& x, const QString& y, const QString& z)
{
    m_form->findChild<QLineEdit*>(QStringLiteral("xunit"))->setText(x);
    m_form->findChild<QLineEdit*>(QStringLiteral("yunit"))->setText(y);
    m_form->findChild<QLineEdit*>(QStringLiteral("zunit"))->setText(z);
}

void tst_Receive::frameUpdatesWhatTheWindowShows_data()
{
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QStringList>("factors");
    QTest::addColumn<QStringList>("labels");   // valx, valy, valz
    QTest::addColumn<QStringList>("data");     // xdata, ydata, zdata
    QTest::addColumn<QString>("lampColours");  // R red, W white, for X Y Z
    QTest::addColumn<QString>("history");      // first history line

    // Every row is read after a known first frame (1, 2, 3 with status 0, factors 1),
    // so that what must stay as it was can be seen to stay.
    const QStringList firstLabels{"+     1.000", "+     2.000", "+     3.000"};
    const QString firstHistory = QStringLiteral("X  +     1.000  Y  +     2.000  Z  +     3.000");
    const QStringList ones{"1", "1", "1"};

    // 1234.5 x 5 = 6172.5; -2 x 5 = -10; 0 x 5 = 0.
    QTest::newRow("accepted, factors 5")
        << frame("1234.500", "-2.000", "0.000", '5') << QStringList{"5", "5", "5"}
        << QStringList{"+  6172.500", "-    10.000", "+     0.000"}
        << QStringList{"+  6172.500", "-    10.000", "+     0.000"} << "RWR"
        << "X  +  6172.500  Y  -    10.000  Z  +     0.000";
    QTest::newRow("status 7 lights all")
        << frame("0.001", "0.002", "0.003", '7') << ones
        << QStringList{"+     0.001", "+     0.002", "+     0.003"}
        << QStringList{"+     0.001", "+     0.002", "+     0.003"} << "RRR"
        << "X  +     0.001  Y  +     0.002  Z  +     0.003";
    QTest::newRow("status 9 lights none")
        << frame("0.000", "0.000", "0.000", '9') << ones
        << QStringList{"+     0.000", "+     0.000", "+     0.000"}
        << QStringList{"+     0.000", "+     0.000", "+     0.000"} << "WWW"
        << "X  +     0.000  Y  +     0.000  Z  +     0.000";
    // Z's factor is an integer: 2.5 rounds to the even 2.
    QTest::newRow("Z factor rounds half to even")
        << frame("1.000", "1.000", "1.000", '0') << QStringList{"0.5", "abc", "2.5"}
        << QStringList{"+     0.500", "+     1.000", "+     2.000"}
        << QStringList{"+     0.500", "+     1.000", "+     2.000"} << "WWW"
        << "X  +     0.500  Y  +     1.000  Z  +     2.000";
    QTest::newRow("negative factor flips the sign")
        << frame("12.000", "-12.000", "1.000", '0') << QStringList{"-1", "-1", "-3"}
        << QStringList{"-    12.000", "+    12.000", "-     3.000"}
        << QStringList{"-    12.000", "+    12.000", "-     3.000"} << "WWW"
        << "X  -    12.000  Y  +    12.000  Z  -     3.000";

    // A space where Y's point belongs: the raw fields replace the data, nothing else changes.
    QByteArray unchecked = frame("4.000", "5.000", "6.000", '7');
    unchecked[14 + 8] = ' ';
    QTest::newRow("unchecked frame")
        << unchecked << ones << firstLabels
        << QStringList{"       4.000", "       5 000", "       6.000"} << "WWW" << firstHistory;

    // Neither begins with X nor ends with a line feed.
    QTest::newRow("discarded read")
        << QByteArray(41, 'Y') << ones << firstLabels << firstLabels << "WWW" << firstHistory;
}

void tst_Receive::frameUpdatesWhatTheWindowShows()
{
    QFETCH(QByteArray, read);
    QFETCH(QStringList, factors);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, data);
    QFETCH(QString, lampColours);
    QFETCH(QString, history);

    setFactors(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"));
    sendAndWait(frame("1.000", "2.000", "3.000", '0'));
    QCOMPARE(m_form->frameCounts().accepted, 1);

    setFactors(factors[0], factors[1], factors[2]);
    sendAndWait(read);

    QCOMPARE(m_form->findChild<ValueLabel*>(QStringLiteral("Text5"))->text(), QString::fromLatin1(read));
    QCOMPARE((QStringList{label(*m_form, "valx"), label(*m_form, "valy"), label(*m_form, "valz")}), labels);
    QCOMPARE((QStringList{m_form->xdata(), m_form->ydata(), m_form->zdata()}), data);
    QCOMPARE(lamps(*m_form), lampColours);
    QCOMPARE(firstHistoryLine(*m_form), history);
}

void tst_Receive::historyKeepsNewestFirstAndCutsAt410()
{
    setFactors(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"));
    for (int i = 1; i <= 9; ++i)
        sendAndWait(frame(QByteArray::number(i).append(".000").constData(), "0.000", "0.000", '0'));

    // Each entry is 46 characters plus CR LF: eight whole entries (384) and
    // the first 26 characters of the ninth.
    const QString h = m_form->historyText();
    QCOMPARE(h.size(), 410);
    QVERIFY(h.startsWith(QStringLiteral("X  +     9.000  Y  ")));
    QCOMPARE(h.mid(8 * 48), QStringLiteral("X  +     1.000  Y  +     0"));
    QCOMPARE(h.mid(48, 14), QStringLiteral("X  +     8.000"));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(h.mid(i * 48 + 46, 2), QStringLiteral("\r\n"));

    // The pane, edited in place frame by frame, shows exactly the kept text.
    const QString shown = m_form->findChild<HistoryView*>(QStringLiteral("Text4"))->toPlainText();
    QCOMPARE(shown, QString(h).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void tst_Receive::factorEditTakesEffectWithNextFrame()
{
    setFactors(QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("5"));
    sendAndWait(frame("2.000", "2.000", "2.000", '0'));
    QCOMPARE(label(*m_form, "valx"), QStringLiteral("+    10.000"));

    setFactors(QStringLiteral("0.5"), QStringLiteral("5"), QStringLiteral("5"));
    sendAndWait(frame("2.000", "2.000", "2.000", '0'));
    QCOMPARE(label(*m_form, "valx"), QStringLiteral("+     1.000"));
    // What the history already shows is not recomputed.
    QVERIFY(m_form->historyText().mid(48).startsWith(QStringLiteral("X  +    10.000")));
}

void tst_Receive::burstDrainsToNewestAtOnce()
{
    setFactors(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"));
    QByteArray burst;
    for (int i = 1; i <= 30; ++i)
        burst += frame(QByteArray::number(i).append(".000").constData(), "0.000", "0.000", '0');
    send(burst);

    // No further bytes arrive: the backlog alone must bring the newest frame up.
    QTRY_COMPARE(label(*m_form, "valx"), QStringLiteral("+    30.000"));
    QCOMPARE(m_form->frameCounts().accepted, 30);
    QVERIFY(m_form->historyText().startsWith(QStringLiteral("X  +    30.000")));
}

void tst_Receive::fastStreamIsShownOncePerRefreshAndEndsOnItsLastFrame()
{
    setFactors(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"));
    sendAndWait(frame("0.000", "0.000", "0.000", '0'));
    const quint64 shownBefore = m_form->shownCount();
    const qint64 refreshBefore = m_form->shownRefresh();

    // Frames 2 ms apart, several to a refresh: each is taken as it comes, but
    // the controls are brought up to date in distinct refreshes only.
    constexpr int kFrames = 24;
    for (int i = 1; i <= kFrames; ++i) {
        const FrameCounts before = m_form->frameCounts();
        send(frame(QByteArray::number(i).append(".000").constData(), "0.000", "0.000", '0'));
        QTRY_COMPARE(m_form->frameCounts().accepted, before.accepted + 1);
        QTest::qWait(2);
    }
    // The last frame needs no later one to bring it up.
    QTRY_COMPARE(label(*m_form, "valx"), QStringLiteral("+    24.000"));
    QTRY_VERIFY(!m_form->showPending());
    QCOMPARE(m_form->frameCounts().accepted, kFrames + 1);
    QVERIFY(m_form->historyText().startsWith(QStringLiteral("X  +    24.000")));

    const quint64 shows = m_form->shownCount() - shownBefore;
    const qint64 refreshes = m_form->shownRefresh() - refreshBefore;
    QVERIFY2(shows >= 1 && qint64(shows) <= refreshes,
             qPrintable(QStringLiteral("%1 shows in %2 refreshes").arg(shows).arg(refreshes)));
}

// Whenever the window paints with nothing newer waiting, the screen shows the
// newest reading whole: each value label its caption as a stock label draws
// it, each lamp its colour, the raw box and the history their texts. A
// control left behind for a turn, or one whose part alone changed and was not
// drawn, shows another reading than the rest.
void tst_Receive::everyPaintShowsOneReading()
{
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    setFactors(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"));
    // The screen at each such paint, and how many frames had been accepted.
    QList<std::pair<QImage, long long>> paints;
    PaintWatch watch([&] {
        if (!m_form->showPending()) {
            // Under a compositor the screen follows the paint a moment later;
            // a control left unpainted cannot catch up while this waits.
            const QImage fresh = freshWindow(m_form);
            paints.append({settledScreenOf(m_form, fresh, fresh.rect()), m_form->frameCounts().accepted});
        }
    });
    m_form->setObserver(&watch);
    const auto unwatch = qScopeGuard([this] { m_form->setObserver(nullptr); });
    // The status walks through lamps that change one at a time (3 to 7 is Z
    // alone) and all at once, while the values change in every frame; with
    // the factors 1, frame i shows +i*11.125, -i*0.5 and +1.
    const char statuses[] = {'0', '1', '3', '7', '6', '4', '0', '7', '5', '2'};
    QList<QStringList> captions;
    QStringList lampsLit;
    for (int i = 0; i < 10; ++i) {
        const QByteArray x = QByteArray::number(i * 11.125, 'f', 3);
        const QByteArray y = QByteArray::number(-i * 0.5, 'f', 3);
        sendAndWait(frame(x.constData(), y.constData(), "1.000", statuses[i]));
        auto aligned = [](const QByteArray& v, char sign) {
            return sign + QString::fromLatin1(v).remove(u'-').rightJustified(10);
        };
        captions.append({aligned(x, '+'), aligned(y, i == 0 ? '+' : '-'), aligned("1.000", '+')});
        // Bit 0 lights X, bit 1 Y, bit 2 Z.
        const int bits = statuses[i] - '0';
        QString lit;
        for (const int bit : {1, 2, 4})
            lit += bits & bit ? u'R' : u'W';
        lampsLit.append(lit);
    }
    QVERIFY(paints.size() >= 10);
    QCOMPARE(paints.last().second, 10);
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        QSKIP("the screen cannot be read back on Wayland");

    const qreal dpr = paints.first().first.devicePixelRatio();
    auto at = [&](const QImage& screen, QWidget* w) {
        return screen.copy(QRect((w->mapTo(m_form, QPoint(0, 0)).toPointF() * dpr).toPoint(),
                                 (w->size().toSizeF() * dpr).toSize()));
    };
    const char* labels[] = {"valx", "valy", "valz"};
    const char* lampNames[] = {"REFX", "REFY", "REFZ"};
    for (const auto& [screen, accepted] : std::as_const(paints)) {
        if (accepted == 0)
            continue;
        const QStringList& expected = captions[accepted - 1];
        const QString which = expected.join(u'|') + u' ' + lampsLit[accepted - 1];
        for (int axis = 0; axis < 3; ++axis) {
            auto* label = m_form->findChild<ValueLabel*>(QString::fromLatin1(labels[axis]));
            const QImage caption = test::labelRendering(label, expected[axis], Qt::AlignRight | Qt::AlignVCenter);
            QVERIFY2(test::sameUpToShift(at(screen, label), caption), qPrintable(which));
            auto* lamp = m_form->findChild<RefIndicator*>(QString::fromLatin1(lampNames[axis]));
            const QImage lampShown = at(screen, lamp);
            const QColor centre = lampShown.pixelColor(lampShown.width() / 2, lampShown.height() / 2);
            const QChar colour = centre == QColor(255, 0, 0) ? u'R' : centre == QColor(255, 255, 255) ? u'W' : u'?';
            QVERIFY2(colour == lampsLit[accepted - 1][axis], qPrintable(which));
        }
    }
}

// The readings are drawn again only where they changed and the history is
// scrolled, straight into the window's backing store while it is on screen:
// after a stream, the window's pixels must be those that drawing each control
// afresh gives, whatever came in between.
void tst_Receive::partialRedrawsLeaveWhatAFullRedrawShows_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("window shown throughout") << QString();
    // Readings that stand still, then one axis moving: the history is drawn
    // in place, and its lines hold the same text wherever they moved from.
    QTest::newRow("readings standing still") << QStringLiteral("still");
    // Frames that come while it is hidden are painted when it shows again.
    QTest::newRow("window hidden for a while") << QStringLiteral("hide");
    // A selection in the history draws the pane whole, highlight and all.
    QTest::newRow("history text selected") << QStringLiteral("select");
    // Events on the pane leave it to its own paint event until it has painted.
    QTest::newRow("pointer over the history") << QStringLiteral("pointer");
    // Another window over the history's first lines while frames come: a
    // move within the window would take the covered pixels along.
    QTest::newRow("history partly covered") << QStringLiteral("cover");
    // The history's first line above the top of the screen.
    QTest::newRow("window partly off the screen") << QStringLiteral("off screen");
    // The capture list scrolled while frames come: the backing store moves
    // its pixels in its own server-side copy, and its image keeps them where
    // they were until the list paints there again.
    QTest::newRow("capture list scrolled") << QStringLiteral("list");
    // Frames that come while the window manager holds it iconified are
    // painted when it is restored.
    QTest::newRow("window iconified and restored") << QStringLiteral("iconify");
}

void tst_Receive::partialRedrawsLeaveWhatAFullRedrawShows()
{
    QFETCH(QString, during);
    // Wayland lets no client read the screen or place its windows.
    const bool wayland = QGuiApplication::platformName() == QLatin1String("wayland");
    if (wayland && (during == QLatin1String("cover") || during == QLatin1String("off screen")))
        QSKIP("a client places no windows on Wayland");
    // Only a window manager iconifies a window; the script that starts one names it.
    if (during == QLatin1String("iconify") && qEnvironmentVariableIsEmpty("KOLMIR_WINDOW_MANAGER"))
        QSKIP("no window manager to iconify the window");
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    auto* history = m_form->findChild<HistoryView*>(QStringLiteral("Text4"));
    setFactors(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"));
    // Values that grow and shrink in width and flip their sign, so that digits,
    // signs and the cut tail of the history all change.
    const char* xs[] = {"1.000", "-12.345", "123.456", "-0.001", "9999.999", "7.000"};
    const char* ys[] = {"0.000", "2.500", "-2.500", "88.880", "-1234.560", "3.210"};
    std::unique_ptr<QWidget> cover;
    const QPoint placed = m_form->pos();
    QWidget* pane = history->viewport();
    // Below the cover, or the top of the screen, the history shows its lines
    // as drawn afresh.
    auto compareUncovered = [&] {
        const int hidden = cover ? cover->geometry().bottom() + 1 : 0;
        const int below = hidden - pane->mapToGlobal(QPoint(0, 0)).y();
        const QRect part = QRect(0, below, pane->width(), pane->height() - below)
                               .translated(pane->mapTo(m_form, QPoint(0, 0)));
        const QImage fresh = freshWindow(m_form);
        const QRect shown = devicePixels(part, fresh.devicePixelRatio()).adjusted(0, 1, 0, 0);
        const QImage screen = settledScreenOf(m_form, fresh, shown);
        QCOMPARE(screen.size(), fresh.size());
        QCOMPARE(screen.copy(shown), fresh.copy(shown));
    };
    for (int round = 0; round < 3; ++round) {
        if (round == 1 && during == QLatin1String("off screen")) {
            m_form->move(placed.x(), placed.y() - pane->mapToGlobal(QPoint(0, 0)).y() - 20);
            QTRY_VERIFY(pane->mapToGlobal(QPoint(0, 0)).y() < -10);
            QTest::qWait(200);
        }
        if (round == 1 && during == QLatin1String("cover")) {
            cover = std::make_unique<QWidget>();
            cover->setWindowFlags(Qt::FramelessWindowHint);
            cover->setGeometry(QRect(history->viewport()->mapToGlobal(QPoint(0, 0)), QSize(80, 20)));
            cover->show();
            QVERIFY(QTest::qWaitForWindowExposed(cover.get()));
            // Time for the server to tell the window it is covered.
            QTest::qWait(200);
        }
        if (round == 1 && during == QLatin1String("hide"))
            m_form->hide();
        if (round == 2 && during == QLatin1String("hide")) {
            m_form->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_form));
        }
        if (round == 1 && during == QLatin1String("iconify")) {
            m_form->showMinimized();
            QTRY_VERIFY(!m_form->windowHandle()->isExposed());
        }
        if (round == 2 && during == QLatin1String("iconify")) {
            m_form->showNormal();
            QVERIFY(QTest::qWaitForWindowExposed(m_form));
        }
        if (round == 1 && during == QLatin1String("select")) {
            QTextCursor selection = history->textCursor();
            selection.setPosition(45);
            selection.setPosition(100, QTextCursor::KeepAnchor);
            history->setTextCursor(selection);
        }
        if (round == 1 && during == QLatin1String("list")) {
            auto* list = m_form->findChild<QListWidget*>(QStringLiteral("List1"));
            for (int i = 0; i < 40; ++i)
                list->addItem(QStringLiteral("%1  captured").arg(i));
            // Laid out and painted, so that nothing of it waits to be painted.
            QTest::qWait(50);
            // A move of two rows, less than the list shows: moved, not drawn afresh.
            list->verticalScrollBar()->setValue(2);
            QTest::qWait(50);
        }
        for (int i = 0; i < 6; ++i) {
            if (round == 1 && during == QLatin1String("pointer"))
                QTest::mouseMove(history->viewport(), QPoint(10 + 20 * i, 10 + 5 * i));
            sendAndWait(frame(xs[i], ys[(i + round) % 6], xs[(i + 2 * round) % 6], char('0' + i)));
            // The first frame drawn so moves what the frames before left.
            if (round == 1 && i == 0 && (cover || during == QLatin1String("off screen"))) {
                compareUncovered();
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
    if (during == QLatin1String("still")) {
        for (int i = 0; i < 10; ++i)
            sendAndWait(frame("7.000", "3.210", "5.000", '5'));
        for (const char* z : {"5.001", "5.020", "5.300"})
            sendAndWait(frame("7.000", "3.210", z, '5'));
    }
    QTRY_VERIFY(!m_form->showPending());
    QCoreApplication::processEvents();
    if (cover || during == QLatin1String("off screen")) {
        compareUncovered();
        cover.reset();
        m_form->move(placed);
        QTest::qWait(200);
    }

    auto* raw = m_form->findChild<ValueLabel*>(QStringLiteral("Text5"));
    QList<std::pair<const char*, QWidget*>> controls;
    controls.append({"Text4", history->viewport()});
    controls.append({"Text5", raw});
    for (const char* name : {"valx", "valy", "valz"})
        controls.append({name, m_form->findChild<ValueLabel*>(QString::fromLatin1(name))});
    controls.append({"statusCounts", m_form->findChild<QLabel*>(QStringLiteral("statusCounts"))});
    controls.append({"List1", m_form->findChild<QListWidget*>(QStringLiteral("List1"))->viewport()});
    auto compareShownWithFresh = [&](const char* when) {
        // The counts' own timer may have just changed their text, with its
        // paint still posted: painted first, so that the screen shows what a
        // fresh rendering does. No timer runs between here and the grabs.
        QCoreApplication::sendPostedEvents();
        const QImage fresh = freshWindow(m_form);
        const QImage screen = settledScreenOf(m_form, fresh, fresh.rect());
        QVERIFY(!screen.isNull());
        QCOMPARE(screen.size(), fresh.size());
        const qreal dpr = fresh.devicePixelRatio();
        for (const auto& [name, w] : controls) {
            const QRect r = devicePixels(QRect(w->mapTo(m_form, QPoint(0, 0)), w->size()), dpr);
            QVERIFY2(screen.copy(r) == fresh.copy(r),
                     qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(when))));
        }
        // Nor anything around them.
        QVERIFY2(screen == fresh, when);
    };
    if (wayland)
        QSKIP("the screen cannot be read back on Wayland");
    // As drawn frame by frame.
    compareShownWithFresh("as drawn");
    if (QTest::currentTestFailed())
        return;
    // A window put over this one and taken away again: what it covered is
    // shown again from the backing store, as it holds it, without a repaint.
    {
        QWidget cover;
        cover.setWindowFlags(Qt::FramelessWindowHint);
        cover.setGeometry(m_form->frameGeometry());
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
    }
    QTest::qWait(200);
    compareShownWithFresh("shown again");
}

void tst_Receive::streamJoinedMidFrameGetsBackInStep()
{
    setFactors(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"));
    // Joined 17 bytes into a frame: its tail is passed over as the join it is,
    // and every whole frame after it is taken.
    QByteArray stream = frame("7.000", "0.000", "0.000", '0').mid(17);
    for (int i = 1; i <= 4; ++i)
        stream += frame(QByteArray::number(i).append(".000").constData(), "0.000", "0.000", '0');
    send(stream);

    QTRY_COMPARE(label(*m_form, "valx"), QStringLiteral("+     4.000"));
    const FrameCounts c = m_form->frameCounts();
    QCOMPARE(c.accepted, 4);
    QCOMPARE(c.unchecked + c.discarded, 0);
    QCOMPARE(m_form->receivePath().state().counts.joined, 1);
}

void tst_Receive::closingTheWindowStopsTheDeviceFirst()
{
    QVERIFY(m_form->close());
    QCOMPARE(m_pty.readAvailable(1000), QByteArray("**"));
    QVERIFY(!m_form->running());
    QVERIFY(!m_form->comm().PortOpen());

    // Closed while stopped, the window sends nothing.
    m_form->show();
    QVERIFY(m_form->close());
    QCOMPARE(m_pty.readAvailable(200), QByteArray());
}

QTEST_MAIN(tst_Receive)
#include "tst_receive.moc"
