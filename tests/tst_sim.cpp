// kolmir-sim as its users meet it: a process that names a pseudo-terminal and behaves like the
// readout on it. The test plays the program's side: it opens the slave path raw and reads and
// writes bytes there.
#include <QtTest>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr qsizetype kFrameLength = 41;
const QByteArray kZeroField = "       0.000";

// The slave side of the simulator's pseudo-terminal, read as a stream of lines.
class SimRun {
public:
    SimRun() = default;
    SimRun(const SimRun&) = delete;
    SimRun& operator=(const SimRun&) = delete;
    ~SimRun()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts the simulator, takes the device path from its first line and opens that device.
    bool start(const QStringList& arguments = {})
    {
        m_process.start(qEnvironmentVariable("KOLMIR_SIM"), arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        const QDeadlineTimer deadline(10000);
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(int(deadline.remainingTime()));
        m_path = QString::fromLocal8Bit(m_process.readLine().trimmed());
        if (!m_path.startsWith(QLatin1String("/dev/pts/")))
            return false;
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            return false;
        termios raw {};
        if (::tcgetattr(m_fd, &raw) != 0)
            return false;
        ::cfmakeraw(&raw);
        return ::tcsetattr(m_fd, TCSANOW, &raw) == 0;
    }

    QProcess& process() { return m_process; }
    QString path() const { return m_path; }
    bool ended() const { return m_ended; }

    void send(const QByteArray& bytes)
    {
        QVERIFY(::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
    }

    // Reads whatever arrives within timeoutMs into the pending bytes; false when nothing came.
    // A hung-up device (read gives end of file or EIO) marks the run ended.
    bool pull(int timeoutMs)
    {
        pollfd p { m_fd, POLLIN, 0 };
        if (m_ended || ::poll(&p, 1, timeoutMs) <= 0)
            return false;
        bool got = false;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                m_pending.append(buffer, n);
                got = true;
                continue;
            }
            if (n == 0 || errno == EIO)
                m_ended = true;
            return got;
        }
    }

    // The next count lines (each with its line feed), or fewer when timeoutMs runs out.
    QList<QByteArray> lines(int count, int timeoutMs = 10000)
    {
        QList<QByteArray> result;
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            qsizetype end;
            while (result.size() < count && (end = m_pending.indexOf('\n')) >= 0) {
                result.append(m_pending.left(end + 1));
                m_pending.remove(0, end + 1);
            }
            if (result.size() >= count || deadline.hasExpired() || m_ended)
                return result;
            pull(int(deadline.remainingTime()));
        }
    }

    QByteArray nextLine(int timeoutMs = 10000)
    {
        const QList<QByteArray> one = lines(1, timeoutMs);
        return one.isEmpty() ? QByteArray() : one.first();
    }

    // Reads until nothing has come for quietMs; false when the stream never fell quiet.
    bool drainUntilQuiet(int quietMs = 500, int limitMs = 10000)
    {
        const QDeadlineTimer deadline(limitMs);
        while (pull(quietMs)) {
            if (deadline.hasExpired())
                return false;
        }
        return true;
    }

    // Everything received so far and not yet taken as a line.
    QByteArray takePending()
    {
        QByteArray bytes = m_pending;
        m_pending.clear();
        return bytes;
    }

    // Stops the stream and forgets what was sent before the stop took effect.
    bool stopAndDrain()
    {
        send("\x2A\x2A");
        const bool quiet = drainUntilQuiet();
        m_pending.clear();
        return quiet;
    }

    // Reads until the device hangs up, or timeoutMs has passed.
    QByteArray readToEnd(int timeoutMs = 15000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_ended && !deadline.hasExpired())
            pull(int(deadline.remainingTime()));
        return takePending();
    }

private:
    QProcess m_process;
    QString m_path;
    int m_fd = -1;
    bool m_ended = false;
    QByteArray m_pending;
};

QByteArray field(const QByteArray& frame, int axis)
{
    return frame.mid(1 + 13 * axis, 12);
}

// Why a line is not a frame of the readout, or an empty text when it is one.
QString layoutFault(const QByteArray& frame)
{
    static const QRegularExpression number(QStringLiteral("^ *-?[0-9]+\\.[0-9]{3}$"));
    if (frame.size() != kFrameLength)
        return QStringLiteral("length %1").arg(frame.size());
    if (frame.at(0) != 'X')
        return QStringLiteral("does not begin with X");
    if (frame.at(13) != ' ' || frame.at(26) != ' ')
        return QStringLiteral("separators are not spaces");
    for (int axis = 0; axis < 3; ++axis) {
        const QByteArray f = field(frame, axis);
        if (f.at(8) != '.' || !number.match(QString::fromLatin1(f)).hasMatch())
            return QStringLiteral("field %1 is \"%2\"").arg(axis).arg(QString::fromLatin1(f));
    }
    if (frame.at(39) < '0' || frame.at(39) > '7')
        return QStringLiteral("status is not a digit 0..7");
    if (frame.at(40) != '\n')
        return QStringLiteral("no final line feed");
    return {};
}

int status(const QByteArray& frame)
{
    return frame.at(39) - '0';
}

} // namespace

class TestSim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void streamsFramesInTheReadoutLayoutFromPowerOn();
    void stopEndsTheStreamAndContinuousResumesIt();
    void singleReadingStopsTheStreamAndSendsOneFrame();
    void zeroCommandsZeroTheirAxesInTheNextFrame_data();
    void zeroCommandsZeroTheirAxesInTheNextFrame();
    void referenceSearchSetsItsStatusBit_data();
    void referenceSearchSetsItsStatusBit();
    void restartClearsReferenceMarksAndStreams();
    void undoubledOrUnknownBytesDoNothing_data();
    void undoubledOrUnknownBytesDoNothing();
    void undoubledStopLeavesTheStreamRunning();
    void logRecordsEveryCommandWithATimeStamp();
    void deviceVanishesAfterItsFramesWithTheirFaults_data();
    void deviceVanishesAfterItsFramesWithTheirFaults();
    void joinMidFrameStartsWithTheTailOfAFrame();
    void linkPointsAtTheDeviceUntilTheEnd_data();
    void linkPointsAtTheDeviceUntilTheEnd();
    void linkNeverReplacesAnythingButALink();
    void badCommandLinesAreRefused_data();
    void badCommandLinesAreRefused();
};

void TestSim::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("KOLMIR_SIM")).isExecutable(), "KOLMIR_SIM names no program");
}

void TestSim::streamsFramesInTheReadoutLayoutFromPowerOn()
{
    SimRun sim;
    QVERIFY(sim.start());
    const QList<QByteArray> frames = sim.lines(40);
    QCOMPARE(frames.size(), 40);
    for (const QByteArray& frame : frames)
        QVERIFY2(layoutFault(frame).isEmpty(), qPrintable(layoutFault(frame) + ": " + QString::fromLatin1(frame)));
    // No reference mark is found before a search.
    QCOMPARE(status(frames.first()), 0);
    // The axes move: 40 frames take over half a second, and X and Y never both stand still.
    QVERIFY(frames.first().left(27) != frames.last().left(27));
}

void TestSim::stopEndsTheStreamAndContinuousResumesIt()
{
    SimRun sim;
    QVERIFY(sim.start());
    QCOMPARE(sim.lines(3).size(), 3);

    QVERIFY2(sim.stopAndDrain(), "the stream went on after the stop");
    QVERIFY(!sim.pull(1000));

    sim.send("\x29\x29");
    const QList<QByteArray> frames = sim.lines(5);
    QCOMPARE(frames.size(), 5);
    for (const QByteArray& frame : frames)
        QVERIFY2(layoutFault(frame).isEmpty(), qPrintable(layoutFault(frame)));
}

void TestSim::singleReadingStopsTheStreamAndSendsOneFrame()
{
    SimRun sim;
    QVERIFY(sim.start());
    QCOMPARE(sim.lines(3).size(), 3);

    // While streaming, a single reading ends the stream.
    sim.send("\x2C\x2C");
    QVERIFY2(sim.drainUntilQuiet(), "the stream went on after a single reading");
    sim.takePending();

    // While stopped, each single reading gives exactly one frame.
    for (int i = 0; i < 2; ++i) {
        sim.send("\x2C\x2C");
        QVERIFY(sim.drainUntilQuiet());
        const QByteArray bytes = sim.takePending();
        QCOMPARE(bytes.size(), kFrameLength);
        QVERIFY2(layoutFault(bytes).isEmpty(), qPrintable(layoutFault(bytes)));
    }
}

void TestSim::zeroCommandsZeroTheirAxesInTheNextFrame_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<int>>("axes");
    QTest::newRow("zero X") << QByteArray("\x1F\x1F") << QList<int> { 0 };
    QTest::newRow("zero Y") << QByteArray("\x20\x20") << QList<int> { 1 };
    QTest::newRow("zero Z") << QByteArray("\x21\x21") << QList<int> { 2 };
    QTest::newRow("zero all") << QByteArray("\x23\x23") << QList<int> { 0, 1, 2 };
}

void TestSim::zeroCommandsZeroTheirAxesInTheNextFrame()
{
    QFETCH(QByteArray, command);
    QFETCH(QList<int>, axes);
    SimRun sim;
    QVERIFY(sim.start());
    QVERIFY(sim.stopAndDrain());

    sim.send(command);
    sim.send("\x2C\x2C");
    const QByteArray frame = sim.nextLine();
    QVERIFY2(layoutFault(frame).isEmpty(), qPrintable(layoutFault(frame)));
    for (const int axis : axes)
        QCOMPARE(field(frame, axis), kZeroField);

    // The zero is an offset, not a freeze: the axis moves on from 0.000. X and Y change every
    // few frames, Z every 1.5 s (96 frames at the default speed).
    sim.send("\x29\x29");
    QList<int> stillZero = axes;
    const QDeadlineTimer deadline(20000);
    while (!stillZero.isEmpty() && !deadline.hasExpired()) {
        const QByteArray next = sim.nextLine(int(deadline.remainingTime()));
        stillZero.removeIf([&](int axis) { return !next.isEmpty() && field(next, axis) != kZeroField; });
    }
    QVERIFY2(stillZero.isEmpty(), "a zeroed axis stood still");
}

void TestSim::referenceSearchSetsItsStatusBit_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("bit");
    QTest::newRow("find X") << QByteArray("\x24\x24") << 1;
    QTest::newRow("find Y") << QByteArray("\x25\x25") << 2;
    QTest::newRow("find Z") << QByteArray("\x26\x26") << 4;
}

void TestSim::referenceSearchSetsItsStatusBit()
{
    QFETCH(QByteArray, command);
    QFETCH(int, bit);
    SimRun sim;
    QVERIFY(sim.start());
    QCOMPARE(sim.lines(3).size(), 3);

    sim.send(command);
    int found = 0;
    const QDeadlineTimer deadline(15000);
    while (found == 0 && !deadline.hasExpired()) {
        const QByteArray frame = sim.nextLine(int(deadline.remainingTime()));
        QVERIFY2(layoutFault(frame).isEmpty(), qPrintable(layoutFault(frame)));
        found = status(frame);
    }
    // Only the searched axis has found its mark.
    QCOMPARE(found, bit);
}

void TestSim::restartClearsReferenceMarksAndStreams()
{
    SimRun sim;
    QVERIFY(sim.start());
    sim.send("\x24\x24");
    sim.send("\x26\x26");
    const QDeadlineTimer deadline(15000);
    int found = 0;
    while (found != 5 && !deadline.hasExpired())
        found = status(sim.nextLine(int(deadline.remainingTime())));
    QCOMPARE(found, 5);

    // Restart from the stopped state: the device streams again, with no marks found.
    QVERIFY(sim.stopAndDrain());
    sim.send("\x1E\x1E");
    const QList<QByteArray> frames = sim.lines(5);
    QCOMPARE(frames.size(), 5);
    for (const QByteArray& frame : frames) {
        QVERIFY2(layoutFault(frame).isEmpty(), qPrintable(layoutFault(frame)));
        QCOMPARE(status(frame), 0);
    }
}

void TestSim::undoubledOrUnknownBytesDoNothing_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    // Each write goes out on its own, one second after the one before.
    QTest::newRow("lone single reading") << QList<QByteArray> { "\x2C" };
    QTest::newRow("two lone bytes a second apart") << QList<QByteArray> { "\x2C", "\x2C" };
    QTest::newRow("two different bytes") << QList<QByteArray> { "\x2C\x29" };
    QTest::newRow("unknown pair") << QList<QByteArray> { "AA" };
    QTest::newRow("pair of the byte between zero Z and zero all")
        << QList<QByteArray> { QByteArray("\x22\x22") };
}

void TestSim::undoubledOrUnknownBytesDoNothing()
{
    QFETCH(QList<QByteArray>, writes);
    SimRun sim;
    QVERIFY(sim.start());
    QVERIFY(sim.stopAndDrain());

    for (const QByteArray& bytes : writes) {
        sim.send(bytes);
        QVERIFY2(!sim.pull(1000), "the device answered");
    }
    // The device still listens: a proper single reading gives its frame.
    sim.send("\x2C\x2C");
    const QByteArray frame = sim.nextLine();
    QVERIFY2(layoutFault(frame).isEmpty(), qPrintable(layoutFault(frame)));
}

void TestSim::undoubledStopLeavesTheStreamRunning()
{
    SimRun sim;
    QVERIFY(sim.start());
    QCOMPARE(sim.lines(3).size(), 3);
    // Two lone stop bytes, each given up before the next comes: the stream never falls quiet.
    sim.send("\x2A");
    QTest::qWait(600);
    sim.send("\x2A");
    QVERIFY2(!sim.drainUntilQuiet(500, 3000), "a lone byte stopped the stream");
}

void TestSim::logRecordsEveryCommandWithATimeStamp()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("commands.log"));
    SimRun sim;
    QVERIFY(sim.start({ QStringLiteral("--log"), logPath }));
    QVERIFY(sim.stopAndDrain());
    sim.send("AA");
    QVERIFY(!sim.pull(300));
    sim.send("\x1F\x1F");
    QVERIFY(!sim.pull(300));
    sim.send("\x29");
    QVERIFY(!sim.pull(600));
    sim.send("\x29\x29");
    QVERIFY(!sim.lines(1).isEmpty());

    // Each event is a line as it happens, in the order the bytes came.
    const QStringList expected {
        QStringLiteral("0x2A stop"),
        QStringLiteral("0x41 unknown command, ignored"),
        QStringLiteral("0x1F zero X"),
        QStringLiteral("0x29 continuous reading, not doubled, ignored"),
        QStringLiteral("0x29 continuous reading"),
    };
    QStringList lines;
    const QDeadlineTimer deadline(10000);
    while (lines.size() < expected.size() && !deadline.hasExpired()) {
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QTest::qWait(50);
    }
    QCOMPARE(lines.size(), expected.size());
    // Local date and time to the millisecond, then seconds since the simulator started.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\+\\d+\\.\\d{3} (.*)$"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = stamp.match(lines.at(i));
        QVERIFY2(m.hasMatch(), qPrintable(lines.at(i)));
        QCOMPARE(m.captured(1), expected.at(i));
    }
}

void TestSim::deviceVanishesAfterItsFramesWithTheirFaults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("clean");
    QTest::addColumn<bool>("noisy");
    const auto args = [](std::initializer_list<const char*> words) {
        QStringList list;
        for (const char* w : words)
            list << QString::fromLatin1(w);
        return list;
    };
    const QStringList ten = args({ "--frames", "10", "--seed", "7" });
    QTest::newRow("clean") << ten << 410 << true << false;
    // Frames 2, 4, 6, 8 and 10 each lose one byte.
    QTest::newRow("drop every second frame") << ten + args({ "--drop", "2" }) << 405 << false << false;
    QTest::newRow("drop from every frame") << ten + args({ "--drop", "1" }) << 400 << false << false;
    QTest::newRow("noise on every byte") << ten + args({ "--noise", "1" }) << 410 << false << true;
    QTest::newRow("flood") << args({ "--flood", "--frames", "500" }) << 500 * 41 << true << false;
}

void TestSim::deviceVanishesAfterItsFramesWithTheirFaults()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, bytes);
    QFETCH(bool, clean);
    QFETCH(bool, noisy);
    SimRun sim;
    QVERIFY(sim.start(arguments));
    const QByteArray received = sim.readToEnd();
    QVERIFY2(sim.ended(), "the device did not hang up");
    QVERIFY(sim.process().waitForFinished(10000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);

    QCOMPARE(received.size(), qsizetype(bytes));
    if (clean) {
        for (qsizetype at = 0; at < received.size(); at += kFrameLength) {
            const QByteArray frame = received.mid(at, kFrameLength);
            QVERIFY2(layoutFault(frame).isEmpty(), qPrintable(layoutFault(frame)));
        }
    }
    // Every byte is changed, so no frame keeps its "X" or any of its decimal points.
    if (noisy) {
        for (qsizetype at = 0; at < received.size(); at += kFrameLength) {
            QVERIFY(received.at(at) != 'X');
            for (const int point : { 9, 22, 35 })
                QVERIFY(received.at(at + point) != '.');
        }
    }
}

void TestSim::joinMidFrameStartsWithTheTailOfAFrame()
{
    SimRun sim;
    QVERIFY(sim.start({ QStringLiteral("--join-mid-frame") }));
    const QList<QByteArray> lines = sim.lines(3);
    QCOMPARE(lines.size(), 3);
    const QByteArray tail = lines.at(0);
    QVERIFY2(tail.size() < kFrameLength && !tail.startsWith('X'), tail.constData());
    // The tail is the end of a real frame: status digit, line feed.
    QVERIFY(tail.size() >= 2 && tail.at(tail.size() - 2) >= '0' && tail.at(tail.size() - 2) <= '7');
    for (qsizetype i = 1; i < lines.size(); ++i)
        QVERIFY2(layoutFault(lines.at(i)).isEmpty(), qPrintable(layoutFault(lines.at(i))));
}

void TestSim::linkPointsAtTheDeviceUntilTheEnd_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSim::linkPointsAtTheDeviceUntilTheEnd()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString linkPath = dir.filePath(QStringLiteral("ttyDRO"));
    // A link left behind by an earlier run is replaced.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), linkPath));

    SimRun sim;
    QVERIFY(sim.start({ QStringLiteral("--link"), linkPath }));
    QCOMPARE(QFileInfo(linkPath).symLinkTarget(), sim.path());
    QVERIFY(!sim.nextLine().isEmpty());

    QCOMPARE(::kill(pid_t(sim.process().processId()), signal), 0);
    QVERIFY(sim.process().waitForFinished(10000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(!QFileInfo(linkPath).isSymLink());
    QVERIFY(!QFileInfo::exists(linkPath));
}

void TestSim::linkNeverReplacesAnythingButALink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
    }
    QProcess sim;
    sim.start(qEnvironmentVariable("KOLMIR_SIM"), { QStringLiteral("--link"), path });
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 1);
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    QVERIFY(sim.readAllStandardError().contains(QFile::encodeName(path)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me\n"));
}

void TestSim::badCommandLinesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--bogus") };
    QTest::newRow("stray argument") << QStringList { QStringLiteral("/dev/ttyS0") };
    QTest::newRow("missing value") << QStringList { QStringLiteral("--baud") };
    QTest::newRow("speed not a number") << QStringList { QStringLiteral("--baud"), QStringLiteral("fast") };
    QTest::newRow("speed zero") << QStringList { QStringLiteral("--baud=0") };
    QTest::newRow("noise above 1") << QStringList { QStringLiteral("--noise"), QStringLiteral("1.5") };
    QTest::newRow("noise below 0") << QStringList { QStringLiteral("--noise"), QStringLiteral("-0.1") };
    QTest::newRow("drop every 0th frame") << QStringList { QStringLiteral("--drop"), QStringLiteral("0") };
    QTest::newRow("negative frames") << QStringList { QStringLiteral("--frames"), QStringLiteral("-1") };
    QTest::newRow("seed with a tail") << QStringList { QStringLiteral("--seed"), QStringLiteral("12x") };
    QTest::newRow("flag with a value") << QStringList { QStringLiteral("--flood=yes") };
}

void TestSim::badCommandLinesAreRefused()
{
    QFETCH(QStringList, arguments);
    QProcess sim;
    sim.start(qEnvironmentVariable("KOLMIR_SIM"), arguments);
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 2);
    // No device is named, and the message says what was wrong.
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    QVERIFY(sim.readAllStandardError().startsWith("kolmir-sim: "));
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
