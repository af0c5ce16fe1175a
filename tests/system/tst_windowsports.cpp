// The Windows build on its own serial ports: COM1 and COM2 are simulated
// readouts (kolmir-sim on pseudo-terminals beside Wine, started by
// windowsports.sh), and the real window reads and drives them through the
// system's serial API, as on a PC with a readout on each port.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>

#include "app/form1.h"
#include "capture/capturelist.h"
#include "tests/support/savethrough.h"
#include "widgets/refindicator.h"
#include "widgets/valuelabel.h"

using namespace kolmir;

namespace {

void click(Form1& form, const char* name)
{
    auto* button = form.findChild<QAbstractButton*>(QString::fromLatin1(name));
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

long long reads(const FrameCounts& c)
{
    return c.accepted + c.unchecked + c.discarded;
}

// What a simulator logged of the commands it received, one line each
// ("<time> +<seconds> 0x2A stop").
QStringList commandLog(const char* variable)
{
    QFile file(qEnvironmentVariable(variable));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.section(u' ', 2);
    return lines;
}

// The commands logged after the first `before` lines.
QStringList commandsAfter(const char* variable, qsizetype before)
{
    return commandLog(variable).mid(before);
}

// COM1 opened and its device reading again: a test before may have stopped
// it, and opening the port starts no stream. Done once the device has logged
// the command and frames sent after it have come.
bool startReading(Form1& form, long long frames)
{
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("START")), Qt::LeftButton);
    if (!form.running())
        return false;
    const qsizetype logged = commandLog("KOLMIR_COM1_LOG").size();
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
    const QString continuous = QStringLiteral("0x29 continuous reading");
    QDeadlineTimer deadline(20000);
    while (!commandsAfter("KOLMIR_COM1_LOG", logged).contains(continuous) && !deadline.hasExpired())
        QTest::qWait(20);
    const long long before = form.frameCounts().accepted;
    while (form.frameCounts().accepted < before + frames && !deadline.hasExpired())
        QTest::qWait(20);
    return form.frameCounts().accepted >= before + frames;
}

} // namespace

class tst_WindowsPorts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void framesFromComOneAreShown();
    void eachButtonSendsItsCommandTwice_data();
    void eachButtonSendsItsCommandTwice();
    void restartAndStopReachTheDevice();
    void capturedReadingsAreSavedWithCrLf();
    void deviceOnComTwoGoingAwayIsReported();
};

void tst_WindowsPorts::initTestCase()
{
    for (const char* variable : {"KOLMIR_COM1_LOG", "KOLMIR_COM2_LOG", "KOLMIR_COM2_READY"})
        QVERIFY2(!qEnvironmentVariable(variable).isEmpty(), variable);
}

void tst_WindowsPorts::framesFromComOneAreShown()
{
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    form.show();
    click(form, "START");
    QVERIFY2(form.running(), qUtf8Printable(form.statusMessage()));
    QVERIFY2(form.statusMessage().contains(QStringLiteral("COM1")), qUtf8Printable(form.statusMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 20, 20000);

    static const QRegularExpression aligned(QStringLiteral("^[+-] *\\d+\\.\\d{3}$"));
    for (const char* name : {"valx", "valy", "valz"}) {
        const QString v = form.findChild<ValueLabel*>(QString::fromLatin1(name))->text();
        QCOMPARE(v.size(), 11);
        QVERIFY2(aligned.match(v).hasMatch(), qUtf8Printable(v));
    }
    const QString raw = form.findChild<ValueLabel*>(QStringLiteral("Text5"))->text();
    QCOMPARE(raw.size(), 41);
    QVERIFY(raw.startsWith(u'X'));
    QVERIFY(form.historyText().startsWith(QStringLiteral("X  ")));
    QVERIFY(form.statusCounts().contains(QStringLiteral("接收")));
    QCOMPARE(form.frameCounts().discarded, 0);

    click(form, "STOP");
    QVERIFY(!form.running());
}

void tst_WindowsPorts::eachButtonSendsItsCommandTwice_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("logged");
    QTest::newRow("zero X") << QByteArray("CLRX") << QStringLiteral("0x1F zero X");
    QTest::newRow("zero Y") << QByteArray("CLRY") << QStringLiteral("0x20 zero Y");
    QTest::newRow("zero Z") << QByteArray("CLRZ") << QStringLiteral("0x21 zero Z");
    QTest::newRow("zero all") << QByteArray("CLRALL") << QStringLiteral("0x23 zero all three axes");
    QTest::newRow("find X") << QByteArray("FINDX") << QStringLiteral("0x24 find X reference point");
    QTest::newRow("find Y") << QByteArray("FINDY") << QStringLiteral("0x25 find Y reference point");
    QTest::newRow("find Z") << QByteArray("FINDZ") << QStringLiteral("0x26 find Z reference point");
    QTest::newRow("single") << QByteArray("READDATA") << QStringLiteral("0x2C single reading");
    QTest::newRow("continuous") << QByteArray("Command1") << QStringLiteral("0x29 continuous reading");
}

void tst_WindowsPorts::eachButtonSendsItsCommandTwice()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, logged);
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    form.show();
    QVERIFY2(startReading(form, 3), qUtf8Printable(form.statusMessage()));

    // The device acts on a byte that comes twice in a row; the log says which
    // it took, and a byte that came alone would be logged as ignored.
    const qsizetype before = commandLog("KOLMIR_COM1_LOG").size();
    click(form, button.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!commandsAfter("KOLMIR_COM1_LOG", before).isEmpty(), 10000);
    QCOMPARE(commandsAfter("KOLMIR_COM1_LOG", before), QStringList{logged});
    click(form, "STOP");
}

void tst_WindowsPorts::restartAndStopReachTheDevice()
{
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    form.show();
    QVERIFY2(startReading(form, 3), qUtf8Printable(form.statusMessage()));

    click(form, "FINDY");
    QTRY_COMPARE_WITH_TIMEOUT(form.findChild<RefIndicator*>(QStringLiteral("REFY"))->fillColor(),
                              QColor(255, 0, 0), 10000);
    // Restart clears the reference marks and the stream goes on.
    qsizetype before = commandLog("KOLMIR_COM1_LOG").size();
    click(form, "COMRST");
    QVERIFY(form.running());
    QTRY_VERIFY_WITH_TIMEOUT(commandsAfter("KOLMIR_COM1_LOG", before).contains(QStringLiteral("0x1E restart")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(form.findChild<RefIndicator*>(QStringLiteral("REFY"))->fillColor(),
                              QColor(255, 255, 255), 10000);
    const long long afterRestart = reads(form.frameCounts());
    QTRY_VERIFY_WITH_TIMEOUT(reads(form.frameCounts()) > afterRestart + 5, 10000);

    // Stop sends its command and closes the port: the readings stand still,
    // and the port opens again at once.
    before = commandLog("KOLMIR_COM1_LOG").size();
    click(form, "STOP");
    QVERIFY(!form.running());
    QVERIFY(!form.comm().PortOpen());
    QTRY_VERIFY_WITH_TIMEOUT(commandsAfter("KOLMIR_COM1_LOG", before).contains(QStringLiteral("0x2A stop")), 10000);
    QVERIFY2(form.statusMessage().contains(QStringLiteral("已停止")), qUtf8Printable(form.statusMessage()));
    const long long stopped = reads(form.frameCounts());
    QTest::qWait(300);
    QCOMPARE(reads(form.frameCounts()), stopped);
    QVERIFY2(startReading(form, 3), qUtf8Printable(form.statusMessage()));
    click(form, "STOP");
}

void tst_WindowsPorts::capturedReadingsAreSavedWithCrLf()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    form.saveDialog().setNativeDialog(false);
    form.saveDialog().setInitDir(dir.path());
    form.show();
    QVERIFY2(startReading(form, 1), qUtf8Printable(form.statusMessage()));

    auto* list = form.findChild<QListWidget*>(QStringLiteral("List1"));
    QStringList captured;
    for (int i = 0; i < 2; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(form.xdata().size() == 11
                                     && captureLine(form.xdata(), form.ydata(), form.zdata()) != form.lastpick(),
                                 20000);
        click(form, "Cmdget");
        QCOMPARE(list->count(), i + 1);
        captured << list->item(i)->text();
    }
    QVERIFY(saveThroughDialog(form, QStringLiteral("readings.txt")));
    QFile file(dir.filePath(QStringLiteral("readings.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), (captured[0] + "\r\n" + captured[1] + "\r\n").toLatin1());
    QVERIFY2(form.statusMessage().contains(QStringLiteral("已保存")), qUtf8Printable(form.statusMessage()));
    click(form, "STOP");
}

void tst_WindowsPorts::deviceOnComTwoGoingAwayIsReported()
{
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    form.show();
    click(form, "PCOM2");
    click(form, "START");
    QVERIFY2(form.running(), qUtf8Printable(form.statusMessage()));
    QVERIFY2(form.statusMessage().contains(QStringLiteral("COM2")), qUtf8Printable(form.statusMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 5, 20000);

    // Reading: the script beside Wine takes the device away now, as an adapter
    // pulled out. The window says the link is lost and stops.
    QFile ready(qEnvironmentVariable("KOLMIR_COM2_READY"));
    QVERIFY(ready.open(QIODevice::WriteOnly));
    ready.close();
    QTRY_VERIFY_WITH_TIMEOUT(!form.running(), 30000);
    QVERIFY2(form.statusMessage().contains(QStringLiteral("连接已断开")), qUtf8Printable(form.statusMessage()));
    const long long gone = reads(form.frameCounts());
    QTest::qWait(300);
    QCOMPARE(reads(form.frameCounts()), gone);
}

QTEST_MAIN(tst_WindowsPorts)
#include "tst_windowsports.moc"
