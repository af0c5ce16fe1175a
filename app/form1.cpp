#include "app/form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>

#include "app/captionfit.h"
#include "capture/capturelist.h"
#include "reading/display.h"
#include "capture/exportwriter.h"
#include "reading/frame.h"
#include "link/portlist.h"
#include "widgets/refindicator.h"
#include "widgets/historyview.h"
#include "widgets/valuelabel.h"
#include "reading/values.h"

namespace kolmir {

namespace {

constexpr double kFramePt = 10.5;
constexpr double kBoxPt = 12;
constexpr double kValuePt = 14.25;
constexpr double kDefaultPt = 0;   // the toolkit's default size

const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);

QString fromBytes(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The kept history as the pane shows it: each CR LF a plain line feed, and
// any other control character a space, as a text box shows one; in one pass,
// as the history is converted on every frame.
QString historyShown(const std::string& bytes)
{
    QString shown(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar* out = shown.data();
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size; ++i) {
        const uchar c = uchar(bytes[i]);
        if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n')
            continue;
        const bool control = (c < 0x20 && c != '\n') || (c >= 0x7F && c < 0xA0);
        *out++ = control ? QChar(u' ') : QChar(c);
    }
    shown.truncate(out - shown.constData());
    return shown;
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

Form1::Form1(const QString& com1Device, const QString& com2Device, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_link(m_comm)
    , m_saveDialog(this)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("KOLMIR"));
    m_comm.setObjectName(QStringLiteral("MSComm1"));
    m_comm.setDevicePath(1, com1Device);
    m_comm.setDevicePath(2, com2Device);
    m_saveDialog.setObjectName(QStringLiteral("CommonDialog1"));
    // The pattern of the filter with a name a person reads before it.
    m_saveDialog.setFilter(QStringLiteral("文本文件 (*.txt)|*.txt|"));

    if (const QScreen* s = screen())
        m_dpi = s->logicalDotsPerInch();
    m_fontFamily = pickSongFamily(QFontDatabase::families());
    if (!m_fontFamily.isEmpty()) {
        QFont f = font();
        f.setFamily(m_fontFamily);
        setFont(f);
    }

    buildControls();
    wireEvents();

    // The load event.
    m_link.setRunning(false);
}

Form1::~Form1() = default;

QWidget* Form1::place(QWidget* widget, const char* name, int left, int top, int width, int height,
                      double pointSize)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(twipsToPixels(left, m_dpi), twipsToPixels(top, m_dpi),
                        twipsToPixels(width, m_dpi), twipsToPixels(height, m_dpi));
    if (pointSize > 0) {
        QFont f = widget->font();
        f.setPointSizeF(pointSize);
        widget->setFont(f);
    }
    return widget;
}

void Form1::buildControls()
{
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    const int clientW = twipsToPixels(kClientWidthTwips, m_dpi);
    const int clientH = twipsToPixels(kClientHeightTwips, m_dpi);
    m_client->setGeometry(0, 0, clientW, clientH);
    QWidget* w = m_client;

    auto frame = [&](const char* name, const QString& caption, int l, int t, int wd, int h, double pt) {
        auto* box = new QGroupBox(caption, w);
        place(box, name, l, t, wd, h, pt);
        return box;
    };
    auto button = [&](QWidget* parent, const char* name, const QString& caption, int l, int t, int wd, int h) {
        auto* b = new QPushButton(caption, parent);
        b->setAutoDefault(false);
        place(b, name, l, t, wd, h, kFramePt);
        fitCaption(b);
        return b;
    };
    auto option = [&](QWidget* parent, const char* name, const QString& caption, int l, int t, int wd, int h) {
        auto* o = new QRadioButton(caption, parent);
        place(o, name, l, t, wd, h, kFramePt);
        fitCaption(o);
        return o;
    };
    auto label = [&](const char* name, const QString& caption, int l, int t, int wd, int h, double pt,
                     Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        auto* lab = new QLabel(caption, w);
        lab->setAlignment(align);
        place(lab, name, l, t, wd, h, pt);
        fitCaption(lab);
        return lab;
    };
    auto box = [&](const char* name, const QString& text, int l, int t, int wd, int h, double pt) {
        auto* e = new QLineEdit(text, w);
        place(e, name, l, t, wd, h, pt);
        return e;
    };
    auto circle = [&](const char* name, int l, int t, int wd, int h) {
        auto* c = new RefIndicator(w);
        place(c, name, l, t, wd, h, kDefaultPt);
        c->setFillColor(kWhite);
        return c;
    };

    QGroupBox* frame1 = frame("Frame1", QStringLiteral("端口"), 240, 0, 1815, 975, kFramePt);
    m_pcom1 = option(frame1, "PCOM1", QStringLiteral("COM1"), 600, 240, 855, 375);
    m_pcom2 = option(frame1, "PCOM2", QStringLiteral("COM2"), 600, 600, 855, 255);
    m_pcom1->setChecked(true);
    // The tooltips say which device each port stands for when they are shown.
    m_pcom1->installEventFilter(this);
    m_pcom2->installEventFilter(this);
    refreshPortTips(false);

    QGroupBox* frame2 = frame("Frame2", QStringLiteral("波特率"), 2760, 0, 1815, 975, kFramePt);
    m_baud28 = option(frame2, "BAUD28", QStringLiteral("28800"), 600, 240, 975, 255);
    m_baud96 = option(frame2, "BAUD96", QStringLiteral("9600"), 600, 480, 975, 375);
    m_baud28->setChecked(true);

    QGroupBox* frame3 = frame("Frame3", QStringLiteral("模式"), 5520, 0, 1815, 975, kFramePt);
    auto* command1 = button(frame3, "Command1", QStringLiteral("连续读数"), 360, 240, 1095, 255);
    auto* readdata = button(frame3, "READDATA", QStringLiteral("单步读数"), 360, 600, 1095, 255);

    label("Label10", QStringLiteral("X分辨率"), 120, 1140, 975, 255, kBoxPt);
    m_xunit = box("xunit", QStringLiteral("5"), 1320, 1080, 735, 375, kBoxPt);
    label("Label5", QStringLiteral("Y分辨率"), 2640, 1080, 975, 255, kBoxPt);
    m_yunit = box("yunit", QStringLiteral("5"), 3720, 1080, 855, 375, kBoxPt);
    label("Label4", QStringLiteral("Z分辨率"), 5160, 1140, 855, 255, kBoxPt);
    m_zunit = box("zunit", QStringLiteral("5"), 6480, 1080, 855, 375, kBoxPt);

    auto value = [&](const char* name, int l, int t, int wd, int h) {
        auto* v = new ValueLabel(QStringLiteral("0.000"), w);
        place(v, name, l, t, wd, h, kValuePt);
        return v;
    };
    label("Label1", QStringLiteral("X"), 120, 1560, 255, 375, kValuePt);
    m_valx = value("valx", 480, 1560, 1695, 375);
    label("Label3", QStringLiteral("Y"), 2640, 1560, 255, 375, kValuePt);
    m_valy = value("valy", 3000, 1560, 1695, 255);
    label("Label7", QStringLiteral("Z"), 5040, 1560, 255, 375, kValuePt);
    m_valz = value("valz", 5400, 1560, 1815, 255);

    m_refx = circle("REFX", 240, 2040, 255, 255);
    auto* clrx = button(w, "CLRX", QStringLiteral("清零"), 600, 2040, 615, 375);
    auto* findx = button(w, "FINDX", QStringLiteral("找参考点"), 1320, 2040, 1095, 375);
    m_refy = circle("REFY", 2640, 2040, 255, 255);
    auto* clry = button(w, "CLRY", QStringLiteral("清零"), 3000, 2040, 615, 375);
    auto* findy = button(w, "FINDY", QStringLiteral("找参考点"), 3720, 2040, 1095, 375);
    m_refz = circle("REFZ", 5160, 2040, 255, 255);
    auto* clrz = button(w, "CLRZ", QStringLiteral("清零"), 5520, 2040, 615, 375);
    auto* findz = button(w, "FINDZ", QStringLiteral("找参考点"), 6240, 2040, 1095, 375);

    m_text4 = new HistoryView(w);
    place(m_text4, "Text4", 240, 2520, 5775, 1695, kDefaultPt);

    label("Label2", QStringLiteral("原始数据"), 240, 4440, 1095, 255, kBoxPt);
    // The raw read changes with every frame and is read by eye: a text box's
    // panel with the read drawn from glyphs, not an editor laying it out.
    m_text5 = new ValueLabel(QString(), w);
    m_text5->setAlignment(Qt::AlignLeft);
    m_text5->setFramed(true);
    place(m_text5, "Text5", 1440, 4320, 4575, 375, kDefaultPt);

    QGroupBox* frame4 = frame("Frame4", QStringLiteral("保存区"), 120, 4920, 5895, 2415, kDefaultPt);
    m_list1 = new QListWidget(frame4);
    place(m_list1, "List1", 120, 240, 5655, 1860, kDefaultPt);
    m_list1->setSelectionMode(QAbstractItemView::SingleSelection);

    auto right = [&](const char* name, const QString& caption, int top) {
        return button(w, name, caption, 6240, top, 1095, 375);
    };
    auto* clrall = right("CLRALL", QStringLiteral("三轴清零"), 2640);
    auto* start = right("START", QStringLiteral("开始"), 3120);
    auto* stop = right("STOP", QStringLiteral("停止"), 3600);
    auto* comrst = right("COMRST", QStringLiteral("重启"), 4080);
    auto* cmdget = right("Cmdget", QStringLiteral("摘录数据"), 4680);
    auto* moveup = right("MOVEUP", QStringLiteral("上移"), 5160);
    auto* movedown = right("MOVEDOWN", QStringLiteral("下移"), 5640);
    auto* del = right("DEL", QStringLiteral("删除"), 6120);
    auto* delall = right("DELALL", QStringLiteral("全部删除"), 6600);
    auto* save = right("SAVE", QStringLiteral("保存"), 7080);

    // The status line sits below the client area, which keeps its own size.
    auto* status = new QWidget(this);
    status->setObjectName(QStringLiteral("statusLine"));
    m_statusMessage = new QLabel(status);
    m_statusMessage->setObjectName(QStringLiteral("statusMessage"));
    m_statusMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusCounts = new QLabel(status);
    m_statusCounts->setObjectName(QStringLiteral("statusCounts"));
    const int statusH = fontMetrics().height() + 8;
    status->setGeometry(0, clientH, clientW, statusH);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(4, 0, 4, 0);
    statusLayout->setSpacing(12);
    // A long message gives way to the counter; its whole text stays in the tooltip.
    m_statusMessage->setMinimumWidth(0);
    m_statusMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLayout->addWidget(m_statusMessage, 1);
    statusLayout->addWidget(m_statusCounts, 0);
    status->setAutoFillBackground(true);
    setFixedSize(clientW, clientH + statusH);

    connect(command1, &QPushButton::clicked, this, [this] { m_link.command(DeviceCommand::Continuous); });
    connect(readdata, &QPushButton::clicked, this, [this] { m_link.command(DeviceCommand::Single); });
    connect(clrx, &QPushButton::clicked, this, [this] { m_link.command(DeviceCommand::ZeroX); });
    connect(clry, &QPushButton::clicked, this, [this] { m_link.command(DeviceCommand::ZeroY); });
    connect(clrz, &QPushButton::clicked, this, [this] { m_link.command(DeviceCommand::ZeroZ); });
    connect(findx, &QPushButton::clicked, this, [this] { m_link.command(DeviceCommand::FindX); });
    connect(findy, &QPushButton::clicked, this, [this] { m_link.command(DeviceCommand::FindY); });
    connect(findz, &QPushButton::clicked, this, [this] { m_link.command(DeviceCommand::FindZ); });
    connect(clrall, &QPushButton::clicked, this, [this] { m_link.command(DeviceCommand::ZeroAll); });
    connect(start, &QPushButton::clicked, this, [this] {
        if (m_link.running())
            return;
        const int port = m_pcom1->isChecked() ? 1 : 2;
        // A failure has shown its own message already.
        if (m_link.start(m_baud28->isChecked(), m_pcom1->isChecked()).opened)
            showMessage(QStringLiteral("已打开 COM%1 (%2)，%3")
                            .arg(port)
                            .arg(m_comm.openPath(), m_comm.Settings()));
    });
    connect(stop, &QPushButton::clicked, this, [this] {
        if (!m_link.running())
            return;
        if (m_paintLog)
            m_paintLog->write("stop");
        const int failuresBefore = m_linkFailures;
        m_link.stop();
        if (m_paintLog)
            m_paintLog->write("stopped");
        if (m_linkFailures == failuresBefore)
            showMessage(QStringLiteral("已停止"));
    });
    connect(comrst, &QPushButton::clicked, this, [this] { m_link.restart(); });
    connect(cmdget, &QPushButton::clicked, this, [this] { captureReading(); });
    connect(moveup, &QPushButton::clicked, this, [this] { moveUp(*m_list1); });
    connect(movedown, &QPushButton::clicked, this, [this] { moveDown(*m_list1); });
    connect(del, &QPushButton::clicked, this, [this] { deleteSelected(*m_list1); });
    connect(delall, &QPushButton::clicked, this, [this] { deleteAll(*m_list1); });
    connect(save, &QPushButton::clicked, this, [this] { exportList(); });
}

void Form1::wireEvents()
{
    for (QLineEdit* box : {m_xunit, m_yunit, m_zunit})
        connect(box, &QLineEdit::textChanged, this, &Form1::readFactors);
    readFactors();

    // One refresh of the display, from the screen's own rate.
    if (const QScreen* s = screen(); s && s->refreshRate() >= 20)
        m_refreshNs = qint64(1e9 / s->refreshRate());
    m_showTimer.setSingleShot(true);
    m_showTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_showTimer, &QTimer::timeout, this, &Form1::showDue);
    m_refreshClock.start();
    m_waiting.resize(kTakeBytes);

    connect(&m_comm, &SerialComm::OnComm, this, &Form1::onComm);
    // A failure's message stands: start and stop only confirm when none came.
    connect(&m_link, &LinkControl::linkFailed, this, [this](const QString& message) {
        ++m_linkFailures;
        showMessage(message);
    });
    connect(&m_link, &LinkControl::runningChanged, this, [this](bool running) {
        if (running) {
            m_receive.resetCounts();
            m_acceptedBefore = 0;
            m_sinceAccepted.start();
            m_countsTimer.start();
        } else {
            m_countsTimer.stop();
        }
        refreshCounts();
    });
    // While frames come, the counts are drawn with one of them when due, in
    // its paint; the timer, later than that, brings them up to date when none
    // comes, and tells of the silence.
    m_countsTimer.setInterval(2 * kCountsMs);
    connect(&m_countsTimer, &QTimer::timeout, this, &Form1::refreshCounts);
}

void Form1::pumpEvents()
{
    LinkControl::pumpEvents();
}

void Form1::setPaintLog(PaintLog* log)
{
    m_paintLog = log;
    if (m_paintLog != nullptr && windowHandle() != nullptr)
        windowHandle()->installEventFilter(this);
}

void Form1::logFirstPaint()
{
    if (m_paintLog == nullptr || m_paintLogged)
        return;
    m_paintLogged = true;
    m_paintLog->write("window");
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_paintLog != nullptr && windowHandle() != nullptr)
        windowHandle()->installEventFilter(this);
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip && (watched == m_pcom1 || watched == m_pcom2))
        refreshPortTips(true);
    // The window's first paint comes with its first exposure; the call queued
    // here runs once that is painted and handed to the display.
    if (m_paintLog != nullptr && !m_paintLogged && watched == windowHandle() && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, &Form1::logFirstPaint, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

bool Form1::event(QEvent* event)
{
    const bool painting = event->type() == QEvent::UpdateRequest;
    const bool handled = QWidget::event(event);
    // Once the update request is handled, what changed is painted and handed
    // to the display.
    if (painting) {
        logShown();
        emit painted();
    }
    return handled;
}

void Form1::logShown()
{
    if (m_paintLog == nullptr)
        return;
    logFirstPaint();
    if (m_loggedLabels != m_shownLabels) {
        m_loggedLabels = m_shownLabels;
        m_paintLog->write("paint", m_shownDetail);
    }
}

void Form1::refreshPortTips(bool lookAtPorts)
{
    const QString given1 = m_comm.deviceGiven(1) ? m_comm.devicePath(1) : QString();
    const QString given2 = m_comm.deviceGiven(2) ? m_comm.devicePath(2) : QString();
    // Listing the system's ports takes a while: it is done only when a tooltip is to be shown.
    if (!lookAtPorts || (!given1.isEmpty() && !given2.isEmpty())) {
        m_pcom1->setToolTip(portToolTip(1, given1));
        m_pcom2->setToolTip(portToolTip(2, given2));
        return;
    }
    const QStringList found = m_comm.systemDevices();
    m_pcom1->setToolTip(portToolTip(1, given1, found));
    m_pcom2->setToolTip(portToolTip(2, given2, found));
}

void Form1::closeEvent(QCloseEvent* event)
{
    m_link.stop();
    event->accept();
}

void Form1::onComm()
{
    if (m_comm.CommEvent() != SerialComm::kEvReceive)
        return;

    // Every whole read waiting is taken in this one turn; what is left (less
    // than a read) stays on the line.
    const qint64 waiting = m_comm.peekBytes(m_waiting.data(), qint64(m_waiting.size()));
    if (waiting <= 0)
        return;
    const std::size_t used = m_receive.take(std::string_view(m_waiting.data(), std::size_t(waiting)), m_factors,
                                            m_link.running());
    m_comm.skipBytes(qint64(used));

    const long long accepted = m_receive.state().counts.accepted;
    if (accepted != m_acceptedBefore) {
        m_acceptedBefore = accepted;
        m_sinceAccepted.restart();
    }
    scheduleShow();
}

void Form1::readFactors()
{
    m_factors.x = resolutionFactor(utf8(m_xunit->text()), false);
    m_factors.y = resolutionFactor(utf8(m_yunit->text()), false);
    m_factors.z = resolutionFactor(utf8(m_zunit->text()), true);
}

void Form1::scheduleShow()
{
    const qint64 now = m_refreshClock.nsecsElapsed();
    if (now / m_refreshNs != m_shownRefresh) {
        showNow();
        return;
    }
    if (m_showTimer.isActive())
        return;
    // This refresh is drawn already. A frame that comes in the next one
    // brings the newest state with it; if none comes, the timer does, one
    // refresh from now at the latest (to the whole millisecond below, as the
    // timer counts) and never before the next refresh begins. Waiting that
    // long lets a steady stream slightly faster than the display be drawn
    // from its own frames, one wake-up each.
    const qint64 toNext = (m_shownRefresh + 1) * m_refreshNs - now;
    m_showTimer.start(int(qMax((toNext + 999999) / 1000000, m_refreshNs / 1000000)));
}

void Form1::showDue()
{
    const qint64 now = m_refreshClock.nsecsElapsed();
    if (now / m_refreshNs == m_shownRefresh) {
        m_showTimer.start(int((m_refreshNs - now % m_refreshNs + 999999) / 1000000));
        return;
    }
    showNow();
}

// Shows the newest state and paints it at once, in this turn of the event loop,
// so that every control on the screen shows the same state.
void Form1::showNow()
{
    m_showTimer.stop();
    m_shownRefresh = m_refreshClock.nsecsElapsed() / m_refreshNs;
    showState();
    if (m_countsTimer.isActive() && (!m_countsShown.isValid() || m_countsShown.elapsed() >= kCountsMs))
        refreshCounts();
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

// Brings the reading controls up to the newest state, touching only those whose
// part of it changed.
void Form1::showState()
{
    const ReceiveState& s = m_receive.state();
    ++m_shownCount;

    if (s.rawSerial != m_shownRaw) {
        m_shownRaw = s.rawSerial;
        m_text5->setText(fromBytes(s.raw));
    }
    if (s.lampsSerial != m_shownLamps) {
        m_shownLamps = s.lampsSerial;
        m_refx->setFillColor(s.lamps.x ? kRed : kWhite);
        m_refy->setFillColor(s.lamps.y ? kRed : kWhite);
        m_refz->setFillColor(s.lamps.z ? kRed : kWhite);
    }
    if (s.labelsSerial != m_shownLabels) {
        m_shownLabels = s.labelsSerial;
        if (m_paintLog) {
            // What is shown now: the frame counts and the last read, the frame
            // the values come from unless a damaged read followed it.
            m_shownDetail = std::to_string(s.counts.accepted);
            for (const long long count : {s.counts.discarded, s.counts.unchecked}) {
                m_shownDetail += ' ';
                m_shownDetail += std::to_string(count);
            }
            m_shownDetail += ' ';
            m_shownDetail.append(s.raw, 0, s.raw.find('\n'));
        }
        m_valx->setText(fromBytes(s.valx));
        m_valy->setText(fromBytes(s.valy));
        m_valz->setText(fromBytes(s.valz));
    }
    if (s.historyLines != m_shownHistoryLines) {
        // The pane shows the kept text with plain line feeds.
        const std::uint64_t added = s.historyLines - m_shownHistoryLines;
        m_shownHistoryLines = s.historyLines;
        const QString shown = historyShown(s.history);
        int inserted = 0;
        for (std::uint64_t line = 0; line < added && inserted < shown.size(); ++line) {
            const qsizetype lf = shown.indexOf(u'\n', inserted);
            inserted = lf < 0 ? int(shown.size()) : int(lf + 1);
        }
        m_text4->showHistory(shown, inserted);
    }
}

void Form1::captureReading()
{
    kolmir::captureReading(*m_list1, xdata(), ydata(), zdata(), m_lastpick);
}

void Form1::exportList()
{
    m_saveDialog.ShowSave();
    const QString path = m_saveDialog.FileName();
    const QString title = m_saveDialog.FileTitle();
    if (!title.isEmpty()) {
        const ExportResult result = writeExport(path, listLines(*m_list1));
        showMessage(result.ok ? QStringLiteral("已保存 %1 行到 %2").arg(m_list1->count()).arg(path)
                              : result.message);
    }
    m_list1->setFocus();
}

void Form1::showMessage(const QString& message)
{
    m_statusMessage->setText(message);
    m_statusMessage->setToolTip(message);
}

void Form1::refreshCounts()
{
    m_countsShown.start();
    if (m_countsTimer.isActive())
        m_countsTimer.start();
    if (!m_link.running()) {
        m_statusCounts->clear();
        return;
    }
    const bool silent = !m_sinceAccepted.isValid() || m_sinceAccepted.elapsed() >= kSilenceMs;
    m_statusCounts->setText(frameCountsText(frameCounts(), silent));
}

QString Form1::xdata() const
{
    return fromBytes(m_receive.state().xdata);
}

QString Form1::ydata() const
{
    return fromBytes(m_receive.state().ydata);
}

QString Form1::zdata() const
{
    return fromBytes(m_receive.state().zdata);
}

QString Form1::refstat() const
{
    return fromBytes(m_receive.state().refstat);
}

FrameCounts Form1::frameCounts() const
{
    const ReceiveCounts& c = m_receive.state().counts;
    return FrameCounts{c.accepted, c.unchecked, c.discarded};
}

QString Form1::historyText() const
{
    return fromBytes(m_receive.state().history);
}

QString Form1::statusMessage() const
{
    return m_statusMessage->text();
}

QString Form1::statusCounts() const
{
    return m_statusCounts->text();
}

} // namespace kolmir
