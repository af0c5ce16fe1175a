/*
 * Splits the settings text at its commas and checks the four fields in order, returning no value
 * at the first bad one, so a caller never gets half-filled settings.
 */
#include "link/settingstext.h"

#include <QStringList>

namespace kolmir {

std::optional<LineSettings> parseSettings(const QString& text)
{
    const QStringList fields = text.split(u',');
    // Empty parts count as fields: "9600,n,8,1," splits into five and is refused.
    if (fields.size() != 4)
        return std::nullopt;

    LineSettings settings;

    const QString speed = fields[0].trimmed();
    bool speedOk = !speed.isEmpty();
    // Checked by hand because toInt alone would also take a sign, as in "+9600".
    for (const QChar c : speed)
        speedOk = speedOk && c >= u'0' && c <= u'9';
    // toInt clears speedOk when the number does not fit an int, as with "3000000000"; a plain "0"
    // converts and is caught by the range check below.
    const int baudRate = speedOk ? speed.toInt(&speedOk) : 0;
    if (!speedOk || baudRate <= 0)
        return std::nullopt;
    settings.baudRate = baudRate;

    const QString parity = fields[1].trimmed().toLower();
    if (parity == u"n")
        settings.parity = QSerialPort::NoParity;
    else if (parity == u"e")
        settings.parity = QSerialPort::EvenParity;
    else if (parity == u"o")
        settings.parity = QSerialPort::OddParity;
    else if (parity == u"m")
        settings.parity = QSerialPort::MarkParity;
    else if (parity == u"s")
        settings.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;

    const QString dataBits = fields[2].trimmed();
    if (dataBits == u"5")
        settings.dataBits = QSerialPort::Data5;
    else if (dataBits == u"6")
        settings.dataBits = QSerialPort::Data6;
    else if (dataBits == u"7")
        settings.dataBits = QSerialPort::Data7;
    else if (dataBits == u"8")
        settings.dataBits = QSerialPort::Data8;
    else
        return std::nullopt;

    // Compared as text, not as a number, so "1.50" and "2.0" are refused.
    const QString stopBits = fields[3].trimmed();
    if (stopBits == u"1")
        settings.stopBits = QSerialPort::OneStop;
    else if (stopBits == u"1.5")
        settings.stopBits = QSerialPort::OneAndHalfStop;
    else if (stopBits == u"2")
        settings.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;

    return settings;
}

} // namespace kolmir
