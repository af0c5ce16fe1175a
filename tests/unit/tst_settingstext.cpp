// The line settings text, as the serial component reads it: no port is needed.
#include "link/settingstext.h"

#include <QTest>

using namespace kolmir;

// Checks that parseSettings turns a comma-separated line settings text into a LineSettings, or
// into an empty optional when the text is malformed. Qt Test runs each _data slot first, then
// calls the slot of the same name without the suffix once per row, so a new case is a new row. No
// state passes between rows.
class TstSettingsText : public QObject {
    Q_OBJECT
private slots:
    void parseSettingsReadsEachField_data();
    void parseSettingsReadsEachField();
    void parseSettingsRejectsMalformedText_data();
    void parseSettingsRejectsMalformedText();
};

void TstSettingsText::parseSettingsReadsEachField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("baud");
    // Parity and the two bit counts travel as int, so expected and parsed enum values are cast the
    // same way before they are compared.
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");

    QTest::newRow("link 28800") << "28800,e,8,1" << 28800 << int(QSerialPort::EvenParity) << 8 << int(QSerialPort::OneStop);
    QTest::newRow("link 9600") << "9600,e,8,1" << 9600 << int(QSerialPort::EvenParity) << 8 << int(QSerialPort::OneStop);
    QTest::newRow("no parity, 2 stop") << "115200,n,8,2" << 115200 << int(QSerialPort::NoParity) << 8 << int(QSerialPort::TwoStop);
    QTest::newRow("odd upper case, 7 bits") << "1200,O,7,1" << 1200 << int(QSerialPort::OddParity) << 7 << int(QSerialPort::OneStop);
    // OneAndHalfStop has the value 3 in QSerialPort, so "1.5" has to be mapped, not converted to a
    // number.
    QTest::newRow("mark, 5 bits, 1.5 stop") << "300,m,5,1.5" << 300 << int(QSerialPort::MarkParity) << 5 << int(QSerialPort::OneAndHalfStop);
    QTest::newRow("space upper case, 6 bits") << "2400,S,6,2" << 2400 << int(QSerialPort::SpaceParity) << 6 << int(QSerialPort::TwoStop);
    QTest::newRow("spaces around fields") << " 9600 , e , 8 , 1 " << 9600 << int(QSerialPort::EvenParity) << 8 << int(QSerialPort::OneStop);
}

void TstSettingsText::parseSettingsReadsEachField()
{
    QFETCH(QString, text);
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);

    const std::optional<LineSettings> settings = parseSettings(text);
    // QVERIFY returns from the slot on failure, so the dereferences below never touch an empty
    // optional.
    QVERIFY(settings.has_value());
    QCOMPARE(settings->baudRate, baud);
    QCOMPARE(int(settings->parity), parity);
    QCOMPARE(int(settings->dataBits), dataBits);
    QCOMPARE(int(settings->stopBits), stopBits);
}

void TstSettingsText::parseSettingsRejectsMalformedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("speed only") << "28800";
    QTest::newRow("three fields") << "28800,e,8";
    QTest::newRow("five fields") << "28800,e,8,1,0";
    QTest::newRow("speed not a number") << "fast,e,8,1";
    // QString::toInt would accept the plus sign and give 9600, so a plain conversion is not enough
    // to pass this row.
    QTest::newRow("speed with sign") << "+9600,e,8,1";
    QTest::newRow("negative speed") << "-9600,e,8,1";
    QTest::newRow("zero speed") << "0,e,8,1";
    // Above 2147483647, the largest 32-bit int: it must be refused, not wrapped.
    QTest::newRow("speed beyond int") << "99999999999,e,8,1";
    QTest::newRow("fractional speed") << "9600.5,e,8,1";
    QTest::newRow("empty parity") << "9600,,8,1";
    QTest::newRow("unknown parity") << "9600,x,8,1";
    // Starts with a valid letter, so matching only the first character would let it through.
    QTest::newRow("parity word") << "9600,even,8,1";
    QTest::newRow("4 data bits") << "9600,e,4,1";
    QTest::newRow("9 data bits") << "9600,e,9,1";
    // 3 is the enum value of OneAndHalfStop, so casting the number straight to the enum would
    // wrongly accept it.
    QTest::newRow("3 stop bits") << "9600,e,8,3";
    QTest::newRow("0 stop bits") << "9600,e,8,0";
    QTest::newRow("1.25 stop bits") << "9600,e,8,1.25";
    QTest::newRow("semicolons") << "9600;e;8;1";
}

void TstSettingsText::parseSettingsRejectsMalformedText()
{
    QFETCH(QString, text);
    QVERIFY(!parseSettings(text).has_value());
}

QTEST_GUILESS_MAIN(TstSettingsText)
#include "tst_settingstext.moc"
