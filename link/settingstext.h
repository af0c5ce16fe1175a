#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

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

} // namespace kolmir
