#include "app/form1.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include "app/focusmark.h"
#include "app/statusline.h"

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

// Keys for what is done at the machine, found without looking: a function key
// each, in pairs where actions pair (start and stop, the two reading modes),
// and the usual key for saving. None is a key the text boxes or the history
// use.
struct ButtonKey {
    const char* button;
    QKeyCombination key;
};
constexpr ButtonKey kButtonKeys[] = {
    {"Cmdget", Qt::Key_F2},    {"START", Qt::Key_F5},    {"STOP", Qt::Key_F6},
    {"Command1", Qt::Key_F7},  {"READDATA", Qt::Key_F8}, {"CLRALL", Qt::Key_F9},
    {"SAVE", Qt::CTRL | Qt::Key_S},
};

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
        const auto c = uchar(bytes[i]);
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
    , m_waiting(kTakeBytes, '\0')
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
    setUpPacing();
    wireEvents();

    // The load event.
    m_link.setRunning(false);
}

Form1::~Form1() = default;

// The layout table's own order: left, top, width, height.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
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
    refreshPortTips(false);

    QGroupBox* frame2 = frame("Frame2", QStringLiteral("波特率"), 2760, 0, 1815, 975, kFramePt);
    m_baud28 = option(frame2, "BAUD28", QStringLiteral("28800"), 600, 240, 975, 255);
    m_baud96 = option(frame2, "BAUD96", QStringLiteral("9600"), 600, 480, 975, 375);
    m_baud28->setChecked(true);

    QGroupBox* frame3 = frame("Frame3", QStringLiteral("模式"), 5520, 0, 1815, 975, kFramePt);
    button(frame3, "Command1", QStringLiteral("连续读数"), 360, 240, 1095, 255);
    button(frame3, "READDATA", QStringLiteral("单步读数"), 360, 600, 1095, 255);

    label("Label10", QStringLiteral("X分辨率"), 120, 1140, 975, 255, kBoxPt);
    m_xunit = box("xunit", QStringLiteral("5"), 1320, 1080, 735, 375, kBoxPt);
    label("Label5", QStringLiteral("Y分辨率"), 2640, 1080, 975, 255, kBoxPt);
    m_yunit = box("yunit", QStringLiteral("5"), 3720, 1080, 855, 375, kBoxPt);
    label("Label4", QStringLiteral("Z分辨率"), 5160, 1140, 855, 255, kBoxPt);
    m_zunit = box("zunit", QStringLiteral("5"), 6480, 1080, 855, 375, kBoxPt);
    // A mark inside each box, shown when the factor used is not what the box holds.
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (auto [unit, mark] : {std::pair{m_xunit, &m_xmark}, {m_yunit, &m_ymark}, {m_zunit, &m_zmark}}) {
        *mark = unit->addAction(warning, QLineEdit::TrailingPosition);
        (*mark)->setVisible(false);
    }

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
    button(w, "CLRX", QStringLiteral("清零"), 600, 2040, 615, 375);
    button(w, "FINDX", QStringLiteral("找参考点"), 1320, 2040, 1095, 375);
    m_refy = circle("REFY", 2640, 2040, 255, 255);
    button(w, "CLRY", QStringLiteral("清零"), 3000, 2040, 615, 375);
    button(w, "FINDY", QStringLiteral("找参考点"), 3720, 2040, 1095, 375);
    m_refz = circle("REFZ", 5160, 2040, 255, 255);
    // The lamps are named for assistive tools, which read their state with the name.
    m_refx->setAccessibleName(QStringLiteral("X 参考点"));
    m_refy->setAccessibleName(QStringLiteral("Y 参考点"));
    m_refz->setAccessibleName(QStringLiteral("Z 参考点"));
    button(w, "CLRZ", QStringLiteral("清零"), 5520, 2040, 615, 375);
    button(w, "FINDZ", QStringLiteral("找参考点"), 6240, 2040, 1095, 375);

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
    m_list1Focus = new ListFocusMark(m_list1);

    auto right = [&](const char* name, const QString& caption, int top) {
        return button(w, name, caption, 6240, top, 1095, 375);
    };
    right("CLRALL", QStringLiteral("三轴清零"), 2640);
    right("START", QStringLiteral("开始"), 3120);
    right("STOP", QStringLiteral("停止"), 3600);
    right("COMRST", QStringLiteral("重启"), 4080);
    right("Cmdget", QStringLiteral("摘录数据"), 4680);
    right("MOVEUP", QStringLiteral("上移"), 5160);
    right("MOVEDOWN", QStringLiteral("下移"), 5640);
    right("DEL", QStringLiteral("删除"), 6120);
    right("DELALL", QStringLiteral("全部删除"), 6600);
    right("SAVE", QStringLiteral("保存"), 7080);
    // Each button's key is named in its tooltip; the captions stay as they are.
    for (const ButtonKey& k : kButtonKeys)
        Form1::button(k.button)->setToolTip(
            QStringLiteral("快捷键 %1").arg(QKeySequence(k.key).toString(QKeySequence::NativeText)));

    // The status line sits below the client area, which keeps its own size.
    m_status = new StatusLine(this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    const int statusH = m_status->lineHeight();
    m_status->setGeometry(0, clientH, clientW, statusH);
    setFixedSize(clientW, clientH + statusH);
}

void Form1::wireEvents()
{
    // The device command of each button, and its name in the status line.
    static constexpr struct {
        const char* button;
        DeviceCommand command;
        LineAction action;
    } kCommands[] = {
        {"Command1", DeviceCommand::Continuous, LineAction::Continuous},
        {"READDATA", DeviceCommand::Single, LineAction::Single},
        {"CLRX", DeviceCommand::ZeroX, LineAction::ZeroX},
        {"CLRY", DeviceCommand::ZeroY, LineAction::ZeroY},
        {"CLRZ", DeviceCommand::ZeroZ, LineAction::ZeroZ},
        {"FINDX", DeviceCommand::FindX, LineAction::FindX},
        {"FINDY", DeviceCommand::FindY, LineAction::FindY},
        {"FINDZ", DeviceCommand::FindZ, LineAction::FindZ},
        {"CLRALL", DeviceCommand::ZeroAll, LineAction::ZeroAll},
    };
    for (const auto& c : kCommands)
        connect(button(c.button), &QPushButton::clicked, this,
                [this, command = c.command, action = c.action] { sendCommand(command, action); });
    connect(button("START"), &QPushButton::clicked, this, &Form1::startLink);
    connect(button("STOP"), &QPushButton::clicked, this, &Form1::stopLink);
    connect(button("COMRST"), &QPushButton::clicked, this, &Form1::restartLink);
    connect(button("Cmdget"), &QPushButton::clicked, this, &Form1::captureReading);
    connect(button("MOVEUP"), &QPushButton::clicked, this, &Form1::moveLineUp);
    connect(button("MOVEDOWN"), &QPushButton::clicked, this, &Form1::moveLineDown);
    connect(button("DEL"), &QPushButton::clicked, this, &Form1::deleteLine);
    connect(button("DELALL"), &QPushButton::clicked, this, [this] { deleteAll(*m_list1); });
    connect(button("SAVE"), &QPushButton::clicked, this, &Form1::exportList);

    // The keys press their buttons, as a click does; a key held down presses once.
    for (const ButtonKey& k : kButtonKeys) {
        auto* shortcut = new QShortcut(QKeySequence(k.key), this);
        shortcut->setAutoRepeat(false);
        QPushButton* b = button(k.button);
        connect(shortcut, &QShortcut::activated, b, [b] { b->animateClick(); });
    }
    // Enter presses the button that has the focus, as Space does.
    for (QPushButton* b : m_client->findChildren<QPushButton*>())
        b->installEventFilter(this);
    // Delete in the capture list deletes the selected line, as 删除 does.
    m_list1->installEventFilter(this);

    // The tooltips say which device each port stands for when they are shown.
    m_pcom1->installEventFilter(this);
    m_pcom2->installEventFilter(this);

    for (auto [box, mark, integerKind] : {std::tuple{m_xunit, m_xmark, false}, {m_yunit, m_ymark, false},
                                          {m_zunit, m_zmark, true}}) {
        connect(box, &QLineEdit::textChanged, this,
                [this, box = box, mark = mark, integerKind = integerKind] {
                    readFactors();
                    showFactorNote(box, mark, integerKind);
                });
        showFactorNote(box, mark, integerKind);
    }
    readFactors();

    connect(&m_comm, &SerialComm::OnComm, this, &Form1::onComm);
    // A failure's message stands: start and stop only confirm when none came.
    connect(&m_link, &LinkControl::linkFailed, this, [this](const QString& message) {
        ++m_linkFailures;
        showMessage(message);
    });
    connect(&m_link, &LinkControl::runningChanged, this, [this](bool running) {
        if (running) {
            m_receive.resetCounts();
            m_receive.streamOpened(paceNow());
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
    connect(&m_showTimer, &QTimer::timeout, this, &Form1::showDue);
}

QPushButton* Form1::button(const char* name) const
{
    auto* b = m_client->findChild<QPushButton*>(QLatin1String(name));
    Q_ASSERT(b != nullptr);
    return b;
}

// One refresh of the display, from the screen's own rate.
void Form1::setUpPacing()
{
    if (const QScreen* s = screen(); s && s->refreshRate() >= 20)
        m_pace.setRefresh(std::chrono::nanoseconds(qint64(1e9 / s->refreshRate())));
    m_showTimer.setSingleShot(true);
    m_showTimer.setTimerType(Qt::PreciseTimer);
    m_paceClock.start();
}

void Form1::startLink()
{
    if (m_link.running()) {
        showMessage(alreadyStartedMessage());
        return;
    }
    const int port = m_pcom1->isChecked() ? 1 : 2;
    // A failure has shown its own message already.
    if (m_link.start(m_baud28->isChecked(), m_pcom1->isChecked()).opened)
        showMessage(QStringLiteral("已打开 COM%1 (%2)，%3").arg(port).arg(m_comm.openPath(), m_comm.Settings()));
}

void Form1::stopLink()
{
    // Stopped already: what the status line says (the stop, or why the link
    // was lost) stays in view.
    if (!m_link.running())
        return;
    const int failuresBefore = m_linkFailures;
    m_link.stop();
    if (m_linkFailures == failuresBefore)
        showMessage(QStringLiteral("已停止"));
}

void Form1::restartLink()
{
    if (!m_link.running()) {
        showMessage(notSentMessage(lineActionName(LineAction::Restart)));
        return;
    }
    const int failuresBefore = m_linkFailures;
    m_link.restart();
    if (!m_link.running())
        return;
    // Reopened: the stream is joined afresh.
    m_receive.streamOpened(paceNow());
    if (m_linkFailures == failuresBefore)
        showMessage(restartedMessage(QStringLiteral("COM%1 (%2)").arg(m_comm.CommPort()).arg(m_comm.openPath())));
}

void Form1::sendCommand(DeviceCommand command, LineAction action)
{
    const QString name = lineActionName(action);
    if (!m_link.running()) {
        showMessage(notSentMessage(name));
        return;
    }
    const int failuresBefore = m_linkFailures;
    m_link.command(command);
    if (m_linkFailures == failuresBefore)
        showMessage(sentMessage(name));
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Whatever has the focus shows it, however it came there: styles draw the
    // focus only once the keyboard has moved it, and showing a window forgets
    // that it had.
    setAttribute(Qt::WA_KeyboardFocusChange);
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip && (watched == m_pcom1 || watched == m_pcom2))
        refreshPortTips(true);
    if (pressButtonWithEnter(watched, event))
        return true;
    if (watched == m_list1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            if (!key->isAutoRepeat())
                deleteLine();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool Form1::pressButtonWithEnter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* b = qobject_cast<QPushButton*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Return, or Enter on the keypad; not with Ctrl, Alt or Shift.
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (b == nullptr || !enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (!key->isAutoRepeat())
        b->animateClick();
    return true;
}

bool Form1::event(QEvent* event)
{
    const bool painting = event->type() == QEvent::UpdateRequest;
    const bool handled = QWidget::event(event);
    // Once the update request is handled, what changed is painted and handed
    // to the display.
    if (painting && m_observer != nullptr)
        m_observer->painted();
    return handled;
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
                                            m_link.running(), paceNow());
    m_comm.skipBytes(qint64(used));
    if (m_pace.arrived(paceNow()))
        showNow();
    else
        followPace();
}

void Form1::readFactors()
{
    m_factors.x = resolutionFactor(utf8(m_xunit->text()), false);
    m_factors.y = resolutionFactor(utf8(m_yunit->text()), false);
    m_factors.z = resolutionFactor(utf8(m_zunit->text()), true);
}

ShowPace::Time Form1::paceNow() const
{
    return std::chrono::nanoseconds(m_paceClock.nsecsElapsed());
}

void Form1::showDue()
{
    if (m_pace.due(paceNow()))
        showNow();
    else
        followPace();
}

// The timer set for when the pace asks to be asked again, whole milliseconds
// from now as it counts them.
void Form1::followPace()
{
    const std::optional<ShowPace::Time> wake = m_pace.wakeAt();
    if (!wake) {
        m_showTimer.stop();
        return;
    }
    if (m_showTimer.isActive() && *wake == m_timerFor)
        return;
    m_timerFor = *wake;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake - paceNow());
    m_showTimer.start(int(std::max<long long>(0, wait.count())));
}

qint64 Form1::shownRefresh() const
{
    const std::optional<ShowPace::Time> shown = m_pace.lastShown();
    return shown ? qint64(*shown / m_pace.refresh()) : -1;
}

// Shows the newest state and paints it at once, in this turn of the event loop,
// so that every control on the screen shows the same state.
void Form1::showNow()
{
    m_showTimer.stop();
    m_pace.shown(paceNow());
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
        m_valx->setText(fromBytes(s.valx));
        m_valy->setText(fromBytes(s.valy));
        m_valz->setText(fromBytes(s.valz));
        if (m_observer != nullptr)
            m_observer->valuesShown(s);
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
    const QString x = xdata(), y = ydata(), z = zdata();
    if (kolmir::captureReading(*m_list1, x, y, z, m_lastpick))
        showMessage(capturedMessage(m_list1->count()));
    else if (x.isEmpty() && y.isEmpty() && z.isEmpty())
        showMessage(captureWithoutReadingMessage());
    else
        showMessage(captureRepeatedMessage());
}

void Form1::moveLineUp()
{
    const QList<QListWidgetItem*> selected = m_list1->selectedItems();
    if (selected.size() != 1)
        showMessage(noLineSelectedMessage());
    else if (m_list1->row(selected.first()) == 0)
        showMessage(firstLineMessage());
    else
        moveUp(*m_list1);
}

void Form1::moveLineDown()
{
    const QList<QListWidgetItem*> selected = m_list1->selectedItems();
    if (selected.size() != 1)
        showMessage(noLineSelectedMessage());
    else if (m_list1->row(selected.first()) == m_list1->count() - 1)
        showMessage(lastLineMessage());
    else
        moveDown(*m_list1);
}

void Form1::deleteLine()
{
    if (m_list1->selectedItems().size() != 1)
        showMessage(noLineSelectedMessage());
    else
        deleteSelected(*m_list1);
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
    m_hintShown = false;
    // A long device path gives way before the reason does.
    QStringList paths{m_comm.openPath(), m_comm.devicePath(1), m_comm.devicePath(2)};
    m_status->setMessage(message, paths);
}

void Form1::showLineActivity(LineActivity activity)
{
    if (activity == m_lineActivity)
        return;
    m_lineActivity = activity;
    if (activity != LineActivity::Frames) {
        const QString before = m_hintShown ? m_messageBeforeHint : m_status->message();
        showMessage(lineActivityHint(activity));
        m_messageBeforeHint = before;
        m_hintShown = true;
    } else if (m_hintShown) {
        // Frames come again: what was said before the hint stands again.
        showMessage(m_messageBeforeHint);
    }
}

void Form1::showFactorNote(QLineEdit* box, QAction* mark, bool integerKind)
{
    const QString note = kolmir::factorNote(box->text(), integerKind);
    mark->setVisible(!note.isEmpty());
    mark->setToolTip(note);
    box->setToolTip(note);
    box->setAccessibleDescription(note);
}

QString Form1::factorNote(int axis) const
{
    const QLineEdit* boxes[] = {m_xunit, m_yunit, m_zunit};
    return boxes[axis]->toolTip();
}

void Form1::refreshCounts()
{
    m_countsShown.start();
    if (m_countsTimer.isActive())
        m_countsTimer.start();
    if (!m_link.running()) {
        m_status->setCounts(QString());
        // A stopped link has nothing to hint at; the message of the stop stands.
        m_lineActivity = LineActivity::Frames;
        m_hintShown = false;
        return;
    }
    const LineActivity activity = lineActivity(m_receive.state(), paceNow(), std::chrono::milliseconds(kSilenceMs));
    m_status->setCounts(frameCountsText(frameCounts(), activity));
    showLineActivity(activity);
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
    return FrameCounts{c.accepted, c.unchecked, c.discarded, c.joined};
}

QString Form1::historyText() const
{
    return fromBytes(m_receive.state().history);
}

QString Form1::statusMessage() const
{
    return m_status->message();
}

QString Form1::statusCounts() const
{
    return m_status->counts();
}

} // namespace kolmir
