#pragma once

#include "link/devicename.h"
#include "system/systemerror.h"

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace kolmir {

// Watches an open port for the device going away, which the port itself does not always report:
// the other end of a terminal hanging up (a hung-up terminal reads as end of file, which not
// every version of the port reports as an error), and the device leaving the system (its node
// gone; on Windows its name gone from the system's list of ports), which may read as silence.
class LossWatch : public QObject {
    Q_OBJECT
public:
    // How often an open port checks that its device is still there.
    static constexpr int kPresenceCheckMs = 500;

    explicit LossWatch(QObject* parent = nullptr);
    ~LossWatch() override;

    // 0 turns the periodic check off; takes effect at the next start.
    void setPresenceCheckMs(int ms);
    int presenceCheckMs() const;

    // Watches `port`, just opened on `node`, until stop(), which must come before the port closes.
    void start(const QSerialPort& port, const DeviceNode& node);
    void stop();
    // After a loss was seen: quiet until the next start.
    void pause();
    // The port has read, or the program has taken bytes: the hang-up watch looks again.
    void rearm();

    bool devicePresent() const;
    bool hungUp() const;
    // What an error of the watched port means for the link, with the system's number behind it.
    QString lossReason(QSerialPort::SerialPortError error, SystemError system) const;

signals:
    // The device has gone; raised once, from inside a notifier or a timer, so the port must not
    // be closed before that code has returned.
    void lossSeen(const QString& reason);

private:
    void onHangUpWatch();
    void checkPresence();

    const QSerialPort* m_port = nullptr;
    DeviceNode m_node;
    // On Windows, whether the system's list of ports named the port when it opened: only then
    // does its leaving the list tell of the device gone.
    bool m_listed = false;
    QTimer m_presenceTimer;
    int m_presenceMs = kPresenceCheckMs;
    bool m_paused = false;
    // A second descriptor of the open port, watched for the other end hanging up: a notifier on
    // the port's own descriptor would stand in for the port's own notifier.
    int m_hangUpFd = -1;
    std::unique_ptr<QSocketNotifier> m_hangUpWatch;
};

} // namespace kolmir
