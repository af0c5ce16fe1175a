#pragma once

#include "link/serialcomm.h"

#include <QObject>
#include <QString>

namespace kolmir {

// Every byte the program ever sends to the device.
enum class DeviceCommand : unsigned char {
    ZeroX = 0x1F,
    ZeroY = 0x20,
    ZeroZ = 0x21,
    ZeroAll = 0x23,
    FindX = 0x24,
    FindY = 0x25,
    FindZ = 0x26,
    Continuous = 0x29,
    Single = 0x2C,
    Restart = 0x1E,
    Stop = 0x2A,
};

// What start did: whether the port is open and running, and if not, why (the message that
// linkFailed carried; empty when the link was running already).
struct StartResult {
    bool opened = false;
    QString message;
};

// Start, stop (and window close), restart and the device commands; owns `running`.
class LinkControl : public QObject {
    Q_OBJECT
public:
    // The blocking wait of stop and restart, giving the device time to act on the command.
    static constexpr int kSettleMs = 500;
    // The receive threshold and read length start sets: one reading frame of the device.
    static constexpr int kReadLength = 41;

    explicit LinkControl(SerialComm& comm, QObject* parent = nullptr);

    bool running() const;
    void setRunning(bool running);

    StartResult start(bool baud28, bool com1);
    void stop();
    void restart();
    // Stop and Restart run the stop and restart sequences; Continuous and Single let the
    // events already queued run after the write.
    void command(DeviceCommand cmd);
    void sendCommand(unsigned char byte);

    // Runs the events already queued, including the notifications they raise, then returns.
    static void pumpEvents();

signals:
    void runningChanged(bool running);
    void linkFailed(const QString& message);

private:
    void onFailed(const QString& message);
    // The yield, blocking wait, yield of stop and restart; false when the link was lost or
    // stopped meanwhile.
    bool settle();

    SerialComm& m_comm;
    bool m_running = false;
    int m_startPort = 1;
    // The last failure's message, for start to return.
    QString m_lastFailure;
    QString m_startSettings;
};

} // namespace kolmir
