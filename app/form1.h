#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <string>

#include "link/linkcontrol.h"
#include "app/formobserver.h"
#include "app/showpace.h"
#include "receive/receivepath.h"
#include "capture/savedialog.h"
#include "link/serialcomm.h"
#include "app/windowtext.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace kolmir {

class HistoryView;
class ListFocusMark;
class RefIndicator;
class StatusLine;
class ValueLabel;

// The program's one window: every control, the window-level state the
// handlers share, and the wiring from each event to its operation.
class Form1 : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kClientWidthTwips = 7485;
    static constexpr int kClientHeightTwips = 7530;
    // Without a frame for two seconds the status line says the device is
    // silent, or that what comes is damaged.
    static constexpr int kSilenceMs = 2000;
    // The frame counts on the status line are brought up to date this often.
    static constexpr int kCountsMs = 250;
    // Bytes taken from the line in one turn at most: a few hundred frames.
    static constexpr int kTakeBytes = 16384;

    explicit Form1(const QString& com1Device, const QString& com2Device, QWidget* parent = nullptr);
    ~Form1() override;

    bool running() const { return m_link.running(); }
    QString xdata() const;
    QString ydata() const;
    QString zdata() const;
    QString refstat() const;
    QString lastpick() const { return m_lastpick; }
    // The history exactly as kept, CR LF line ends included.
    QString historyText() const;
    // The status line's newest message, whole, and the frame counts beside it.
    QString statusMessage() const;
    QString statusCounts() const;
    FrameCounts frameCounts() const;
    // The resolution box's note when the factor used is not what it holds.
    QString factorNote(int axis) const;
    // How many times the reading controls were brought up to date, the display
    // refresh (counted from the window's start) of the last time, and whether a
    // newer state waits for a later refresh.
    quint64 shownCount() const { return m_shownCount; }
    qint64 shownRefresh() const;
    bool showPending() const { return m_pace.pending(); }

    SerialComm& comm() { return m_comm; }
    ReceivePath& receivePath() { return m_receive; }
    SaveDialog& saveDialog() { return m_saveDialog; }
    double dpi() const { return m_dpi; }

    // Who is told of what the window shows and paints, for measuring it; none
    // by default. The window works the same whether one is told or not.
    void setObserver(FormObserver* observer) { m_observer = observer; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The controls with their initial values; then what each event runs.
    void buildControls();
    void setUpPacing();
    void wireEvents();
    QPushButton* button(const char* name) const;
    QWidget* place(QWidget* widget, const char* name, int left, int top, int width, int height, double pointSize);

    void startLink();
    void stopLink();
    void restartLink();
    void sendCommand(DeviceCommand command, LineAction action);
    void onComm();
    void readFactors();
    ShowPace::Time paceNow() const;
    void showDue();
    void followPace();
    void showNow();
    void showState();
    void captureReading();
    void moveLineUp();
    void moveLineDown();
    void deleteLine();
    void exportList();
    // A message of the window, the device paths in it allowed to lose their middle.
    void showMessage(const QString& message);
    // What a running link that brings no frame may need, until frames come again.
    void showLineActivity(LineActivity activity);
    void showFactorNote(QLineEdit* box, QAction* mark, bool integerKind);
    bool pressButtonWithEnter(QObject* watched, QEvent* event);
    void refreshPortTips(bool lookAtPorts);
    void refreshCounts();

    SerialComm m_comm;
    LinkControl m_link;
    SaveDialog m_saveDialog;
    double m_dpi = 96.0;
    QString m_fontFamily;

    QString m_lastpick;
    ReceivePath m_receive;
    Factors m_factors;
    std::string m_waiting;

    // When the controls are brought up to date, on the clock it is given times
    // of; the timer wakes the window when the pace asks to be asked again.
    ShowPace m_pace;
    QElapsedTimer m_paceClock;
    QTimer m_showTimer;
    ShowPace::Time m_timerFor{};
    // What the controls show now.
    quint64 m_shownCount = 0;
    std::uint64_t m_shownRaw = 0, m_shownLamps = 0, m_shownLabels = 0, m_shownHistoryLines = 0;

    FormObserver* m_observer = nullptr;

    int m_linkFailures = 0;
    QTimer m_countsTimer;
    LineActivity m_lineActivity = LineActivity::Frames;
    // The message a line state's hint stands in front of, and whether one does.
    QString m_messageBeforeHint;
    bool m_hintShown = false;
    QElapsedTimer m_countsShown;

    QWidget* m_client = nullptr;
    QRadioButton *m_pcom1 = nullptr, *m_pcom2 = nullptr, *m_baud28 = nullptr, *m_baud96 = nullptr;
    QLineEdit *m_xunit = nullptr, *m_yunit = nullptr, *m_zunit = nullptr;
    // The marks in the resolution boxes, shown with a note.
    QAction *m_xmark = nullptr, *m_ymark = nullptr, *m_zmark = nullptr;
    ValueLabel *m_valx = nullptr, *m_valy = nullptr, *m_valz = nullptr;
    RefIndicator *m_refx = nullptr, *m_refy = nullptr, *m_refz = nullptr;
    HistoryView* m_text4 = nullptr;
    ValueLabel* m_text5 = nullptr;
    QListWidget* m_list1 = nullptr;
    ListFocusMark* m_list1Focus = nullptr;
    StatusLine* m_status = nullptr;
};

} // namespace kolmir
