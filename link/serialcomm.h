#pragma once

#include "link/devicelock.h"
#include "link/devicename.h"
#include "link/losswatch.h"
#include "link/settingstext.h"
#include "system/systemerror.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace kolmir {

// The serial communications component: one port, chosen by number, opened with a settings
// text, raising OnComm on the window thread whenever RThreshold bytes wait. Names of devices
// are as devicename.h says.
class SerialComm : public QObject {
    Q_OBJECT
public:
    static constexpr int kEvReceive = 2;
    // How long a write may wait for a full output queue to drain before the link counts as stuck.
    static constexpr int kWriteDrainMs = 1000;
    // At most this much received data waits in the component; when the program falls behind,
    // the rest waits in the system's own buffer (a pseudo-terminal then holds the writer back).
    static constexpr qint64 kReadBufferBytes = 16384;
    // On Windows, how often an open port hands on what its last wait left of the system's
    // notices (takeLeftNotices), and how many it takes at once at most.
    static constexpr int kLeftNoticeCheckMs = 200;
    static constexpr int kMaxLeftNotices = 32;

    // Closed, then opening while an open is under way, open; lost once the device has gone and
    // until the port is closed for it; closing while the port closes.
    enum class State { Closed, Opening, Open, Closing, Lost };

    explicit SerialComm(QObject* parent = nullptr);
    ~SerialComm() override;

    // Port n names a device: the one set here; with none (an empty name) the n-th of the
    // system's serial ports when the port opens, in the order of orderedPorts (on Windows that
    // of their COM numbers).
    void setDevicePath(int port, const QString& path);
    void setDeviceName(int port, const QByteArray& name);
    // Whether port n has a device of its own rather than the n-th port found.
    bool deviceGiven(int port) const;
    // What lists the names of the system's serial ports, in order; systemPortDevices() unless
    // set otherwise.
    void setPortFinder(std::function<QStringList()> finder);
    QStringList systemDevices() const;
    // The name port n stands for now, empty when none.
    QString devicePath(int port) const;
    QByteArray deviceName(int port) const;
    // The name of the port open now, or of the last one opened.
    QString openPath() const;

    // Where lock files of serial devices are looked for and kept; the system's folder unless set.
    void setLockFolder(const QString& folder);
    QString lockFolder() const;
    // 0 turns the periodic check for a vanished device off (the read and write errors still
    // close the port); takes effect at the next open.
    void setPresenceCheckMs(int ms);
    // How long setOutput waits for the system to take what it could not take at once.
    void setWriteDrainMs(int ms);

    // Port number and settings take effect at the next open.
    void setCommPort(int port);
    int CommPort() const;
    void setSettings(const QString& settings);
    QString Settings() const;
    // 0 raises no receive notifications.
    void setRThreshold(int n);
    int RThreshold() const;
    // 0 lets Input return everything waiting.
    void setInputLen(int n);
    int InputLen() const;

    // true opens with the current CommPort and Settings, discarding input that waited before;
    // false closes and ends notifications. Returns whether the port is in the requested state;
    // on failure emits failed(message) and leaves the port closed. Only a terminal opens, and
    // not the master side of a pseudo-terminal, nor a device another program holds (its lock
    // file, an flock, or an exclusive open). With parity in the settings the driver checks it:
    // a byte with a parity error arrives as NUL.
    bool setPortOpen(bool open);
    bool PortOpen() const;
    State state() const;
    // Closes and opens again the very device of the last open, with the current CommPort and
    // Settings, whatever port n or the name that led to it would stand for now.
    bool reopen();

    // Each character (Latin-1) goes out as one byte, handed to the system before return. A full
    // output queue is waited for, up to the write drain time. A write that fails, or a queue that does
    // not drain in that time, loses the link: the port closes and failed() says which.
    void setOutput(const QString& text);
    // Removes and returns at most InputLen waiting bytes, one character per byte.
    QString Input();
    int CommEvent() const;
    int InBufferCount() const;
    // Copies up to maxSize waiting bytes into data without taking them; returns how many.
    qint64 peekBytes(char* data, qint64 maxSize);
    // Takes up to n waiting bytes; returns how many. Like Input, a read for the notification.
    qint64 skipBytes(qint64 n);

    const QSerialPort& port() const;

signals:
    void OnComm();
    void failed(const QString& message);

private:
    // Where the receive notification stands: none due, one queued for the event loop, or the
    // handler running, and whether bytes were taken or arrived while it ran.
    enum class Delivery { Idle, Queued, Running, RunningWithNews };

    QString portLabel(int port, const QByteArray& name) const;
    void failOpen(const QByteArray& name, const QString& reason);
    std::optional<LineSettings> openSettings(const QByteArray& name);
    bool openDevice(const QByteArray& name, const LineSettings& settings, const DeviceNode* known);
    bool openNode(const DeviceNode& node, const LineSettings& settings, bool known, QString* reason);
    QString openFailureReason(const QByteArray& location) const;
    void onPortError(QSerialPort::SerialPortError error);
    void scheduleLoss(const QString& reason);
    void loseLink(const QString& reason);
    void closePort();
    void markRead();
    void onReadyRead();
    void scheduleNotify();
    bool notifyDue() const;
    void deliverNotify();
    void takeLeftNotices();

    QSerialPort m_port;
    LossWatch m_watch;
    DeviceLock m_lock;
    PortNames m_names;
    int m_writeDrainMs = kWriteDrainMs;
    int m_commPort = 1;
    QString m_settings = QStringLiteral("9600,n,8,1");
    int m_rThreshold = 0;
    int m_inputLen = 0;
    int m_commEvent = 0;

    State m_state = State::Closed;
    Delivery m_delivery = Delivery::Idle;
    // Inside setOutput, where the system may report a full output queue and where a
    // notification must wait for the event loop.
    bool m_inWrite = false;
    // Inside takeLeftNotices, where a notification must wait for the event loop too.
    bool m_takingNotices = false;
    QTimer m_noticeTimer;
    // Why the link was lost, for the close that follows.
    QString m_lossReason;
    // The system's number behind the port's last error.
    SystemError m_portError;

    // Port number, name and node of the open port, for messages and for a restart.
    int m_openPort = 0;
    QByteArray m_openName;
    DeviceNode m_openNode;
};

} // namespace kolmir
