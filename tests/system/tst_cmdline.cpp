// The command line: options, a bare device refused with the form that works,
// the port list; and the program itself run as a process, answering before any window.
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>

#include "app/cmdline.h"

using namespace kolmir;

// Checks the command line at two depths: most tests call the parsing and listing functions
// directly on argument lists built here, and the last one starts the built program and reads its
// exit code and output. Test functions with a matching _data function take their rows from it,
// fetching columns by name. The setup function must succeed first, because it sets the version one
// parsing test expects and makes sure the path used for the process runs is given. The two types
// are registered so that they can travel through the data table.
Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(PortEntry)

namespace {

// A port without its option has no device given: the window finds one when it starts.
const QString kCom1;
// Null strings compare equal to empty ones, so the rows pass whether the parser leaves a device
// null or empty.
const QString kCom2;

struct Run {
    // Stays -1 when the program could not be waited for or crashed, so it can't match the 0 or 2
    // that the test compares with.
    int exitCode = -1;
    QString out;
    QString err;
};

// The program as a person starts it, with the given platform plugin.
Run runProgram(const QStringList& args, const QString& platform)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces a value inherited from the shell, in the child's environment alone; the test
    // process keeps its own.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("KOLMIR_APP"), args);
    Run run;
    // Also false when the program could not start at all, so that case takes the same path as a
    // run longer than 20 seconds and returns with empty output.
    if (!process.waitForFinished(20000)) {
        process.kill();
        // kill() does not wait for the end, so this gives the child up to two seconds to go before
        // the QProcess is destroyed.
        process.waitForFinished(2000);
        return run;
    }
    // After a crash exitCode() has no meaning, so the exit status is looked at first.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace

class tst_CmdLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void argumentsChooseTheAction_data();
    void argumentsChooseTheAction();
    void bareDeviceIsRefusedWithTheRightForm_data();
    void bareDeviceIsRefusedWithTheRightForm();
    void helpMentionsThePortList();
    void deviceNameKeepsTheSystemsBytes_data();
    void deviceNameKeepsTheSystemsBytes();
    void portListHasOneLinePerPort_data();
    void portListHasOneLinePerPort();
    void programAnswersBeforeAnyWindow_data();
    void programAnswersBeforeAnyWindow();
};

void tst_CmdLine::initTestCase()
{
    // Affects this process alone: the direct parsing test expects exactly "kolmir 1.2.3", while
    // the started program has its own version and is checked for the name in front.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
}

// Values must be streamed in the order of the columns and with their types. A plain literal is
// stored as a QString, which suits the two device columns.
void tst_CmdLine::argumentsChooseTheAction_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("com1");
    QTest::addColumn<QString>("com2");
    using A = CommandLine::Action;
    QTest::newRow("no arguments: the defaults") << QStringList{} << A::Run << kCom1 << kCom2;
    QTest::newRow("--com1 names COM1's device")
        << QStringList{"--com1", "/dev/ttyUSB0"} << A::Run << "/dev/ttyUSB0" << kCom2;
    QTest::newRow("--com2= form") << QStringList{"--com2=/dev/ttyACM0"} << A::Run << kCom1 << "/dev/ttyACM0";
    QTest::newRow("--list-ports") << QStringList{"--list-ports"} << A::ListPorts << QString() << QString();
    QTest::newRow("--help") << QStringList{"--help"} << A::Help << QString() << QString();
    QTest::newRow("-h") << QStringList{"-h"} << A::Help << QString() << QString();
    QTest::newRow("--version") << QStringList{"--version"} << A::Version << QString() << QString();
    // Holds an unknown option and a bare word together; the row asks for a refusal without saying
    // which of them caused it.
    QTest::newRow("unknown option") << QStringList{"--com3", "x"} << A::Refused << QString() << QString();
    QTest::newRow("--com1 without its device") << QStringList{"--com1"} << A::Refused << QString() << QString();
    // The toolkit's own options are the toolkit's, as in every Qt program.
    QTest::newRow("-platform NAME") << QStringList{"-platform", "offscreen"} << A::Run << kCom1 << kCom2;
    QTest::newRow("--platform NAME, then ours")
        << QStringList{"--platform", "offscreen", "--com1", "/dev/ttyUSB0"} << A::Run << "/dev/ttyUSB0" << kCom2;
    QTest::newRow("-display, -style, -reverse")
        << QStringList{"-display", ":1", "-style", "fusion", "-reverse"} << A::Run << kCom1 << kCom2;
    QTest::newRow("-style=NAME before --list-ports")
        << QStringList{"-style=fusion", "--list-ports"} << A::ListPorts << QString() << QString();
    QTest::newRow("-platform after -- is no option")
        << QStringList{"--", "-platform"} << A::Refused << QString() << QString();
}

void tst_CmdLine::argumentsChooseTheAction()
{
    QFETCH(QStringList, args);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, com1);
    QFETCH(QString, com2);
    // The parser gets the program's name in first place, as in argv, so the row's own arguments
    // start at index 1.
    const CommandLine c = parseCommandLine(QStringList{"kolmir"} + args);
    QCOMPARE(c.action, action);
    QCOMPARE(c.com1Device, com1);
    QCOMPARE(c.com2Device, com2);
    if (action == CommandLine::Action::Refused)
        QVERIFY2(c.text.contains(QStringLiteral("--help")), qPrintable(c.text));
    if (action == CommandLine::Action::Version)
        QCOMPARE(c.text, QStringLiteral("kolmir 1.2.3\n"));
}

void tst_CmdLine::bareDeviceIsRefusedWithTheRightForm_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("form");
    QTest::newRow("one device") << QStringList{"/dev/ttyUSB0"} << "kolmir --com1 /dev/ttyUSB0";
    QTest::newRow("two devices") << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}
                                 << "kolmir --com1 /dev/ttyUSB0 --com2 /dev/ttyUSB1";
    // /dev/ttyS1 is taken as the value of --com2, which leaves ttyUSB0 as the bare word. The
    // suggested form covers that word and does not repeat --com2.
    QTest::newRow("a bare name beside an option") << QStringList{"--com2", "/dev/ttyS1", "ttyUSB0"}
                                                  << "kolmir --com1 ttyUSB0";
    QTest::newRow("after --") << QStringList{"--", "/dev/ttyACM0"} << "kolmir --com1 /dev/ttyACM0";
}

// The form is looked for in the second line of the message, behind four spaces. value(1) gives an
// empty string when there is no second line, so a one-line message fails the comparison instead of
// reading past the list.
void tst_CmdLine::bareDeviceIsRefusedWithTheRightForm()
{
    QFETCH(QStringList, args);
    QFETCH(QString, form);
    const CommandLine c = parseCommandLine(QStringList{"kolmir"} + args);
    QCOMPARE(c.action, CommandLine::Action::Refused);
    // The form stands on a line of its own, exactly: nothing more to type, nothing left empty.
    QCOMPARE(c.text.split(u'\n').value(1), QStringLiteral("    ") + form);
    QVERIFY2(c.text.contains(QStringLiteral("--list-ports")), qPrintable(c.text));
}

void tst_CmdLine::helpMentionsThePortList()
{
    const CommandLine c = parseCommandLine({"kolmir", "--help"});
    QVERIFY(c.text.contains(QStringLiteral("--list-ports")));
    QVERIFY(c.text.contains(QStringLiteral("--com1 <DEVICE>")));
    QVERIFY2(c.text.contains(QStringLiteral("(default: the first port")), qPrintable(c.text));
    QVERIFY2(c.text.contains(QStringLiteral("(default: the second port")), qPrintable(c.text));
}

void tst_CmdLine::deviceNameKeepsTheSystemsBytes_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("com1");

    // 0xE9 alone is no UTF-8: decoding would turn it into a replacement character.
    const QByteArray latin = QByteArray("/dev/serial-") + char(0xE9);
    QTest::newRow("separate value") << QByteArrayList{"kolmir", "--com1", latin} << latin;
    QTest::newRow("joined value") << QByteArrayList{"kolmir", "--com1=" + latin} << latin;
    // The QByteArray is spelled out because a bare literal would be stored as a QString and not
    // fit the column.
    QTest::newRow("last one wins") << QByteArrayList{"kolmir", "--com1", "/dev/a", "--com1", "/dev/b"}
                                   << QByteArray("/dev/b");
    QTest::newRow("other port only") << QByteArrayList{"kolmir", "--com2", "/dev/b"} << QByteArray();
    QTest::newRow("option without value") << QByteArrayList{"kolmir", "--com1"} << QByteArray();
    QTest::newRow("after -- it is no option") << QByteArrayList{"kolmir", "--", "--com1", "/dev/a"} << QByteArray();
    QTest::newRow("after -- the value before stands")
        << QByteArrayList{"kolmir", "--com1=/dev/a", "--", "--com1=/dev/b"} << QByteArray("/dev/a");
}

// The arguments stay bytes from start to end, with no QString between. A missing option and one
// without its value both compare as empty, so these rows do not tell the two apart.
void tst_CmdLine::deviceNameKeepsTheSystemsBytes()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, com1);
    QCOMPARE(rawOptionValue(arguments, "--com1"), com1);
}

void tst_CmdLine::portListHasOneLinePerPort_data()
{
    QTest::addColumn<QList<PortEntry>>("ports");
    QTest::addColumn<QStringList>("lines");
    // An empty list still gives one line, the same sentence the process test accepts on a machine
    // without ports.
    QTest::newRow("none") << QList<PortEntry>{} << QStringList{"No serial ports found."};
    QTest::newRow("every field")
        << QList<PortEntry>{{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI", true, ""}}
        << QStringList{"/dev/ttyUSB0  description: FT232R USB UART  maker: FTDI  serial number: A50285BI"};
    // A field goes together with its label and the two spaces before it, so a port with nothing
    // but a name is the bare name. The true or false field leaves no trace in the expected lines.
    QTest::newRow("empty fields left out")
        << QList<PortEntry>{{"/dev/ttyS0", "", "", "", false, ""}, {"/dev/ttyACM0", "", "Arduino", "", true, ""}}
        << QStringList{"/dev/ttyS0", "/dev/ttyACM0  maker: Arduino"};
    QTest::newRow("what stands in the way")
        << QList<PortEntry>{{"/dev/ttyUSB0", "", "", "", true, "no access for this user: join the group dialout, then log in again"}}
        << QStringList{"/dev/ttyUSB0  (no access for this user: join the group dialout, then log in again)"};
}

void tst_CmdLine::portListHasOneLinePerPort()
{
    QFETCH(QList<PortEntry>, ports);
    QFETCH(QStringList, lines);
    QCOMPARE(portListLines(ports), lines);
}

void tst_CmdLine::programAnswersBeforeAnyWindow_data()
{
    QTest::addColumn<QString>("platform");
    QTest::newRow("offscreen") << QStringLiteral("offscreen");
    // A window would need this plugin and abort without it: answering anyway shows none was made.
    QTest::newRow("no platform at all") << QStringLiteral("no-such-platform");
}

void tst_CmdLine::programAnswersBeforeAnyWindow()
{
    QFETCH(QString, platform);

    // A refusal gives status 2 and speaks on the error stream, leaving standard output empty for
    // whoever pipes it.
    const Run refused = runProgram({"/dev/ttyUSB0"}, platform);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("kolmir --com1 /dev/ttyUSB0")), qPrintable(refused.err));
    QVERIFY(refused.out.isEmpty());

    const Run help = runProgram({"--help"}, platform);
    QCOMPARE(help.exitCode, 0);
    QVERIFY2(help.out.contains(QStringLiteral("--list-ports")), qPrintable(help.out));

    // The toolkit's own option is no option of ours to refuse.
    const Run version = runProgram({"-platform", platform, "--version"}, platform);
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(version.out.startsWith(QStringLiteral("kolmir ")), qPrintable(version.out + version.err));

    // The ports of this machine are its own: none, or one device a line, named as the
    // system names a serial port (/dev/ttyS0; COM1, or \\.\COM1 as Wine lists it).
    const Run ports = runProgram({"--list-ports"}, platform);
    QCOMPARE(ports.exitCode, 0);
    // Skipping empty parts drops the piece after the last line break; a machine without ports must
    // still print something.
    const QStringList lines = ports.out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
#ifdef Q_OS_WIN
    const QRegularExpression device(QStringLiteral(R"(^(\\\\\.\\)?COM[1-9][0-9]*( |$))"));
#else
    const QRegularExpression device(QStringLiteral("^/dev/"));
#endif
    // The check of names is left out when that sentence is the whole output; mixed with other
    // lines it would fail the pattern.
    if (lines != QStringList{"No serial ports found."}) {
        for (const QString& line : lines)
            QVERIFY2(device.match(line.trimmed()).hasMatch(), qPrintable(line));
    }

    const Run unknown = runProgram({"--bogus"}, platform);
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY2(unknown.err.contains(QStringLiteral("bogus")), qPrintable(unknown.err));
}

// Creates a QCoreApplication without a GUI, so this test needs no display itself and the platform
// plugin matters to the started program alone.
QTEST_GUILESS_MAIN(tst_CmdLine)
#include "tst_cmdline.moc"
