#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace kolmir {

// The line settings a text such as "28800,e,8,1" stands for.
struct LineSettings {
    qint32 baudRate = 0;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// "speed,parity,data bits,stop bits": a positive speed, parity one of n/e/o/m/s in either case,
// 5 to 8 data bits, 1, 1.5 or 2 stop bits. Spaces around a field are allowed; anything else
// gives no value.
std::optional<LineSettings> parseSettings(const QString& text);

// The system's error number said in Chinese, for the window's messages.
QString systemErrorReason(int code);

// The serial communications component: one port, chosen by number, opened with a settings
// text, raising OnComm on the window thread whenever RThreshold bytes wait.
class SerialComm : public QObject {
    Q_OBJECT
public:
    static constexpr int kEvReceive = 2;
    // How often an open port checks that its device node still exists.
    static constexpr int kPresenceCheckMs = 500;
    // How long a write may wait for a full output queue to drain before the link counts as stuck.
    static constexpr int kWriteDrainMs = 1000;
    // At most this much received data waits in the component; when the program falls behind,
    // the rest waits in the system's own buffer (a pseudo-terminal then holds the writer back).
    static constexpr qint64 kReadBufferBytes = 16384;

    explicit SerialComm(QObject* parent = nullptr);
    ~SerialComm() override;

    // Port n names a device: the one set here. With none set (an empty name), on Windows
    // "COMn", elsewhere the n-th of the system's serial ports when the port opens, in the order
    // of orderedPorts: the built-in ones, then adapters, as they are plugged in now.
    void setDevicePath(int port, const QString& path);
    // The same with the name as the system's bytes, which need not be valid text.
    void setDeviceName(int port, const QByteArray& systemName);
    // Whether port n has a device of its own rather than the n-th port found.
    bool deviceGiven(int port) const;
    // What lists the devices of the system's serial ports, in order; systemPortDevices() unless
    // set otherwise.
    void setPortFinder(std::function<QStringList()> finder);
    QStringList systemDevices() const;
    // The device port n stands for now, empty when none; for display a name that is no valid
    // text shows replacement characters.
    QString devicePath(int port) const;
    QByteArray deviceName(int port) const;
    // The device of the port open now, or of the last one opened.
    QString openPath() const;

    // 0 turns the periodic check for a vanished device node off (the read and write errors
    // still close the port); takes effect at the next open.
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
    // not the master side of a pseudo-terminal. With parity in the settings the driver checks
    // it: a byte with a parity error arrives as NUL.
    bool setPortOpen(bool open);
    bool PortOpen() const;
    // Closes and opens again the device of the last open, with the current CommPort and Settings,
    // whatever port n would stand for now.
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
    QString portLabel(int port, const QString& path) const;
    QString openFailureReason(const QByteArray& name) const;
    QString lossReason(QSerialPort::SerialPortError error) const;
    void failOpen(const QString& path, const QString& reason);
    QByteArray givenName(int port) const;
    bool openDevice(const QByteArray& name);
    bool openConfigured(const QByteArray& name, const LineSettings& settings, QString* reason);
    void markRead();
    void onPortError(QSerialPort::SerialPortError error);
    void scheduleLoss(const QString& reason);
    bool hungUp() const;
    void watchHangUp();
    void stopWatchingHangUp();
    void rearmHangUpWatch();
    void onHangUpWatch();
    void checkPresence();
    void loseLink(const QString& reason);
    void closePort();
    void onReadyRead();
    void scheduleNotify();
    bool notifyDue() const;
    void deliverNotify();

    QSerialPort m_port;
    QTimer m_presenceTimer;
    // A second descriptor of the open port, watched for the other end hanging up: a terminal
    // that hung up reads as end of file, which not every version of the port reports as an error.
    int m_hangUpFd = -1;
    std::unique_ptr<QSocketNotifier> m_hangUpWatch;
    QHash<int, QByteArray> m_names;
    std::function<QStringList()> m_portFinder;
    int m_presenceMs = kPresenceCheckMs;
    int m_writeDrainMs = kWriteDrainMs;
    int m_commPort = 1;
    QString m_settings = QStringLiteral("9600,n,8,1");
    int m_rThreshold = 0;
    int m_inputLen = 0;
    int m_commEvent = 0;

    // Port number and device of the open port, for messages.
    int m_openPort = 0;
    QString m_openPath;
    QByteArray m_openName;

    // Set when an error arrives from inside the port's own notifier, where closing the port is
    // not safe; the close follows once that code has returned.
    bool m_lossPending = false;
    QString m_lossReason;
    bool m_closing = false;
    // Inside setOutput, where the system may report a full output queue.
    bool m_writing = false;

    bool m_notifyQueued = false;
    bool m_inHandler = false;
    bool m_readInHandler = false;
    bool m_arrivedInHandler = false;
};

} // namespace kolmir
