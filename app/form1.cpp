#include "form1.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "capturelist.h"
#include "display.h"
#include "exportwriter.h"
#include "frame.h"
#include "refindicator.h"
#include "values.h"

namespace kolmir {

namespace {

constexpr double kFramePt = 10.5;
constexpr double kBoxPt = 12;
constexpr double kValuePt = 14.25;
constexpr double kDefaultPt = 0;   // the toolkit's default size

const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);

std::string toBytes(const QString& text)
{
    return text.toLatin1().toStdString();
}

QString fromBytes(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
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
    m_saveDialog.setFilter(QStringLiteral("(*.txt)|*.txt|"));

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
        return b;
    };
    auto option = [&](QWidget* parent, const char* name, const QString& caption, int l, int t, int wd, int h) {
        auto* o = new QRadioButton(caption, parent);
        place(o, name, l, t, wd, h, kFramePt);
        return o;
    };
    auto label = [&](const char* name, const QString& caption, int l, int t, int wd, int h, double pt,
                     Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        auto* lab = new QLabel(caption, w);
        lab->setAlignment(align);
        place(lab, name, l, t, wd, h, pt);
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
    m_pcom1->setToolTip(m_comm.devicePath(1));
    m_pcom2->setToolTip(m_comm.devicePath(2));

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

    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    label("Label1", QStringLiteral("X"), 120, 1560, 255, 375, kValuePt);
    m_valx = label("valx", QStringLiteral("0.000"), 480, 1560, 1695, 375, kValuePt, right);
    label("Label3", QStringLiteral("Y"), 2640, 1560, 255, 375, kValuePt);
    m_valy = label("valy", QStringLiteral("0.000"), 3000, 1560, 1695, 255, kValuePt, right);
    label("Label7", QStringLiteral("Z"), 5040, 1560, 255, 375, kValuePt);
    m_valz = label("valz", QStringLiteral("0.000"), 5400, 1560, 1815, 255, kValuePt, right);
    // Setting a caption lays nothing out: the labels keep their size whatever they show.
    for (QLabel* v : {m_valx, m_valy, m_valz})
        v->setFixedSize(v->size());

    m_refx = circle("REFX", 240, 2040, 255, 255);
    auto* clrx = button(w, "CLRX", QStringLiteral("清零"), 600, 2040, 615, 375);
    auto* findx = button(w, "FINDX", QStringLiteral("找参考点"), 1320, 2040, 1095, 375);
    m_refy = circle("REFY", 2640, 2040, 255, 255);
    auto* clry = button(w, "CLRY", QStringLiteral("清零"), 3000, 2040, 615, 375);
    auto* findy = button(w, "FINDY", QStringLiteral("找参考点"), 3720, 2040, 1095, 375);
    m_refz = circle("REFZ", 5160, 2040, 255, 255);
    auto* clrz = button(w, "CLRZ", QStringLiteral("清零"), 5520, 2040, 615, 375);
    auto* findz = button(w, "FINDZ", QStringLiteral("找参考点"), 6240, 2040, 1095, 375);

    m_text4 = new QPlainTextEdit(w);
    place(m_text4, "Text4", 240, 2520, 5775, 1695, kDefaultPt);
    m_text4->setReadOnly(true);
    m_text4->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text4->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text4->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text4->setUndoRedoEnabled(false);
    m_history.reserve(kHistoryLimit + 64);

    label("Label2", QStringLiteral("原始数据"), 240, 4440, 1095, 255, kBoxPt);
    m_text5 = box("Text5", QString(), 1440, 4320, 4575, 375, kDefaultPt);
    m_text5->setReadOnly(true);

    QGroupBox* frame4 = frame("Frame4", QStringLiteral("保存区"), 120, 4920, 5895, 2415, kDefaultPt);
    m_list1 = new QListWidget(frame4);
    place(m_list1, "List1", 120, 240, 5655, 1860, kDefaultPt);
    m_list1->setSelectionMode(QAbstractItemView::SingleSelection);

    struct RightButton { const char* name; const char* caption; int top; };
    static const RightButton kRight[] = {
        {"CLRALL", "三轴清零", 2640}, {"START", "开始", 3120},    {"STOP", "停止", 3600},
        {"COMRST", "重启", 4080},     {"Cmdget", "摘录数据", 4680}, {"MOVEUP", "上移", 5160},
        {"MOVEDOWN", "下移", 5640},   {"DEL", "删除", 6120},       {"DELALL", "全部删除", 6600},
        {"SAVE", "保存", 7080},
    };
    for (const RightButton& b : kRight)
        button(w, b.name, QString::fromUtf8(b.caption), 6240, b.top, 1095, 375);

    // The status line sits below the client area, which keeps its own size.
    auto* status = new QWidget(this);
    status->setObjectName(QStringLiteral("statusLine"));
    m_statusMessage = new QLabel(status);
    m_statusMessage->setObjectName(QStringLiteral("statusMessage"));
    m_statusMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusCounts = new QLabel(status);
    m_statusCounts->setObjectName(QStringLiteral("statusCounts"));
    m_statusCounts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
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
}

void Form1::wireEvents()
{
    auto clicked = [this](const char* name, auto handler) {
        auto* b = m_client->findChild<QPushButton*>(QString::fromLatin1(name));
        Q_ASSERT(b);
        connect(b, &QPushButton::clicked, this, handler);
    };

    clicked("CLRALL", [this] { m_link.command(DeviceCommand::ZeroAll); });
    clicked("START", [this] {
        if (m_link.running())
            return;
        const int port = m_pcom1->isChecked() ? 1 : 2;
        // A failure has shown its own message already.
        if (m_link.start(m_baud28->isChecked(), m_pcom1->isChecked()).opened)
            showMessage(QStringLiteral("已打开 COM%1 (%2)，%3")
                            .arg(port)
                            .arg(m_comm.devicePath(port), m_comm.Settings()));
    });
    clicked("STOP", [this] {
        if (!m_link.running())
            return;
        const int failuresBefore = m_linkFailures;
        m_link.stop();
        if (m_linkFailures == failuresBefore)
            showMessage(QStringLiteral("已停止"));
    });
    clicked("COMRST", [this] { m_link.restart(); });
    clicked("Cmdget", [this] { captureReading(); });
    clicked("MOVEUP", [this] { moveUp(*m_list1); });
    clicked("MOVEDOWN", [this] { moveDown(*m_list1); });
    clicked("DEL", [this] { deleteSelected(*m_list1); });
    clicked("DELALL", [this] { deleteAll(*m_list1); });
    clicked("SAVE", [this] { exportList(); });

    connect(&m_comm, &SerialComm::OnComm, this, &Form1::onComm);
    // A failure's message stands: start and stop only confirm when none came.
    connect(&m_link, &LinkControl::linkFailed, this, [this](const QString& message) {
        ++m_linkFailures;
        showMessage(message);
    });
    connect(&m_link, &LinkControl::runningChanged, this, [this](bool running) {
        if (running) {
            m_counts = {};
            m_sinceAccepted.start();
            m_countsTimer.start();
        } else {
            m_countsTimer.stop();
        }
        refreshCounts();
    });
    m_countsTimer.setInterval(250);
    connect(&m_countsTimer, &QTimer::timeout, this, &Form1::refreshCounts);
}

void Form1::pumpEvents()
{
    LinkControl::pumpEvents();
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

    if (m_resync) {
        if (!m_comm.skipPast('\n'))
            return;
        m_resync = false;
        if (m_comm.InBufferCount() < m_comm.InputLen())
            return;
    }

    const QString s = m_comm.Input();
    m_text5->setText(s);
    const std::string bytes = toBytes(s);
    m_resync = bytes.empty() || bytes.back() != '\n';

    const FrameFields r = decodeFrame(bytes);
    if (r.verdict == Verdict::Discarded) {
        ++m_counts.discarded;
        return;
    }
    m_xdata = fromBytes(r.x);
    m_ydata = fromBytes(r.y);
    m_zdata = fromBytes(r.z);
    if (r.verdict == Verdict::Unchecked) {
        ++m_counts.unchecked;
        return;
    }
    ++m_counts.accepted;
    m_sinceAccepted.restart();

    m_refstat = fromBytes(r.status);
    applyReference(r.status);

    const double xres = resolutionFactor(utf8(m_xunit->text()), false);
    const double yres = resolutionFactor(utf8(m_yunit->text()), false);
    const double zres = resolutionFactor(utf8(m_zunit->text()), true);

    if (m_link.running()) {
        const std::string x = signAlign(scaleReading(r.x, xres));
        const std::string y = signAlign(scaleReading(r.y, yres));
        const std::string z = signAlign(scaleReading(r.z, zres));
        m_xdata = fromBytes(x);
        m_valx->setText(m_xdata);
        m_ydata = fromBytes(y);
        m_valy->setText(m_ydata);
        m_zdata = fromBytes(z);
        m_valz->setText(m_zdata);
    }

    const std::string line = historyLine(toBytes(m_xdata), toBytes(m_ydata), toBytes(m_zdata));
    prependHistory(m_history, line);
    showHistory(fromBytes(line) + QLatin1Char('\n'));
}

// The pane shows the kept history with plain line feeds. Each frame adds a line
// on top and cuts the tail: the document is edited in place so that only those
// two lines are laid out again, not the whole pane.
void Form1::showHistory(const QString& added)
{
    QString shown = fromBytes(m_history);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringView kept = QStringView(shown).mid(added.size());
    if (!shown.startsWith(added) || !QStringView(m_shownHistory).startsWith(kept)) {
        m_text4->setPlainText(shown);
        m_shownHistory = shown;
        return;
    }
    QTextCursor cursor(m_text4->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(added);
    cursor.setPosition(int(shown.size()));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    m_shownHistory = shown;
}

void Form1::applyReference(const std::string& status)
{
    const ReferenceLamps lamps = referenceLamps(status);
    m_refx->setFillColor(lamps.x ? kRed : kWhite);
    m_refy->setFillColor(lamps.y ? kRed : kWhite);
    m_refz->setFillColor(lamps.z ? kRed : kWhite);
}

void Form1::captureReading()
{
    captureInto(*m_list1, captureLine(m_xdata, m_ydata, m_zdata), m_lastpick);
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
    if (!m_link.running()) {
        m_statusCounts->clear();
        return;
    }
    const bool silent = !m_sinceAccepted.isValid() || m_sinceAccepted.elapsed() >= kSilenceMs;
    m_statusCounts->setText(frameCountsText(m_counts, silent));
}

QString Form1::historyText() const
{
    return fromBytes(m_history);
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
