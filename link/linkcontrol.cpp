#include "link/linkcontrol.h"

#include <QCoreApplication>
#include <QThread>

namespace kolmir {

LinkControl::LinkControl(SerialComm& comm, QObject* parent)
    : QObject(parent)
    , m_comm(comm)
{
    connect(&m_comm, &SerialComm::failed, this, &LinkControl::onFailed);
}

bool LinkControl::running() const
{
    return m_running;
}

void LinkControl::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged(m_running);
}

void LinkControl::pumpEvents()
{
    QCoreApplication::processEvents();
    // Data that came in above posts its notification; it is part of what was already waiting.
    QCoreApplication::sendPostedEvents();
}

void LinkControl::onFailed(const QString& message)
{
    m_lastFailure = message;
    setRunning(false);
    emit linkFailed(message);
}

StartResult LinkControl::start(bool baud28, bool com1)
{
    if (m_running)
        return {};
    m_lastFailure.clear();
    setRunning(true);
    m_comm.setRThreshold(kReadLength);
    m_comm.setInputLen(kReadLength);
    m_startSettings = QString::fromLatin1(baud28 ? "28800" : "9600") + QStringLiteral(",e,8,1");
    m_comm.setSettings(m_startSettings);
    m_startPort = com1 ? 1 : 2;
    m_comm.setCommPort(m_startPort);
    // A failed open reports through onFailed, which clears `running` so start can be tried again.
    m_comm.setPortOpen(true);
    pumpEvents();
    // The link can also be lost at once, while the events above ran.
    if (m_running && m_comm.PortOpen())
        return {true, QString()};
    return {false, m_lastFailure};
}

bool LinkControl::settle()
{
    pumpEvents();
    if (!m_running)
        return false;
    QThread::msleep(kSettleMs);
    pumpEvents();
    return m_running;
}

void LinkControl::stop()
{
    if (!m_running)
        return;
    sendCommand(static_cast<unsigned char>(DeviceCommand::Stop));
    settle();
    m_comm.setPortOpen(false);
    setRunning(false);
}

void LinkControl::restart()
{
    if (!m_running)
        return;
    sendCommand(static_cast<unsigned char>(DeviceCommand::Restart));
    // A link lost or stopped while yielding stays closed: reopening would leave an open port
    // with `running` false.
    if (!settle())
        return;
    // The device the start opened, whatever the port number would stand for now.
    m_comm.setCommPort(m_startPort);
    m_comm.setSettings(m_startSettings);
    m_comm.reopen();
}

void LinkControl::command(DeviceCommand cmd)
{
    switch (cmd) {
    case DeviceCommand::Stop:
        stop();
        return;
    case DeviceCommand::Restart:
        restart();
        return;
    default:
        break;
    }
    if (!m_running)
        return;
    sendCommand(static_cast<unsigned char>(cmd));
    if (cmd == DeviceCommand::Continuous || cmd == DeviceCommand::Single)
        pumpEvents();
}

void LinkControl::sendCommand(unsigned char byte)
{
    m_comm.setOutput(QString(2, QChar(byte)));
}

} // namespace kolmir
