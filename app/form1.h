#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <string>

#include "linkcontrol.h"
#include "savedialog.h"
#include "serialcomm.h"
#include "windowtext.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace kolmir {

class RefIndicator;

// The program's one window: every control, the window-level state the
// handlers share, and the wiring from each event to its operation.
class Form1 : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kClientWidthTwips = 7485;
    static constexpr int kClientHeightTwips = 7530;
    // Without a frame for two seconds the status line says the device is silent.
    static constexpr int kSilenceMs = 2000;

    explicit Form1(const QString& com1Device, const QString& com2Device, QWidget* parent = nullptr);
    ~Form1() override;

    bool running() const { return m_link.running(); }
    QString xdata() const { return m_xdata; }
    QString ydata() const { return m_ydata; }
    QString zdata() const { return m_zdata; }
    QString refstat() const { return m_refstat; }
    QString lastpick() const { return m_lastpick; }
    // The history exactly as kept, CR LF line ends included.
    QString historyText() const;
    QString statusMessage() const;
    QString statusCounts() const;
    FrameCounts frameCounts() const { return m_counts; }

    SerialComm& comm() { return m_comm; }
    LinkControl& link() { return m_link; }
    SaveDialog& saveDialog() { return m_saveDialog; }
    double dpi() const { return m_dpi; }

    void pumpEvents();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void wireEvents();
    QWidget* place(QWidget* widget, const char* name, int left, int top, int width, int height, double pointSize);

    void onComm();
    void applyReference(const std::string& status);
    void showHistory(const QString& added);
    void captureReading();
    void exportList();
    void showMessage(const QString& message);
    void refreshCounts();

    SerialComm m_comm;
    LinkControl m_link;
    SaveDialog m_saveDialog;
    double m_dpi = 96.0;
    QString m_fontFamily;

    QString m_xdata, m_ydata, m_zdata, m_refstat, m_lastpick;
    std::string m_history;
    QString m_shownHistory;
    // After a read that did not end with a line feed, the stream is out of step
    // until the next line feed has gone by.
    bool m_resync = false;

    int m_linkFailures = 0;
    FrameCounts m_counts;
    QElapsedTimer m_sinceAccepted;
    QTimer m_countsTimer;

    QWidget* m_client = nullptr;
    QRadioButton *m_pcom1 = nullptr, *m_pcom2 = nullptr, *m_baud28 = nullptr, *m_baud96 = nullptr;
    QLineEdit *m_xunit = nullptr, *m_yunit = nullptr, *m_zunit = nullptr, *m_text5 = nullptr;
    QLabel *m_valx = nullptr, *m_valy = nullptr, *m_valz = nullptr;
    RefIndicator *m_refx = nullptr, *m_refy = nullptr, *m_refz = nullptr;
    QPlainTextEdit* m_text4 = nullptr;
    QListWidget* m_list1 = nullptr;
    QLabel* m_statusMessage = nullptr;
    QLabel* m_statusCounts = nullptr;
};

} // namespace kolmir
