// kolmir-sim: the simulated readout. The device, its pacing, its faults and its logs are driven
// here on a clock of the test's own, in whole nanoseconds, against a line that takes what the
// test lets it take; a few runs of the real process then show it on a pseudo-terminal.
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "sim/device.h"
#include "sim/faults.h"
#include "sim/logs.h"
#include "sim/options.h"
#include "sim/pacing.h"
#include "sim/sender.h"
#include "sim/terminal.h"

using namespace std::chrono_literals;
using kolmir::CommandEvent;
using kolmir::FrameRecord;
using kolmir::SimClock;
using kolmir::SimOptions;

Q_DECLARE_METATYPE(std::chrono::nanoseconds)

namespace {

constexpr qsizetype kFrameLength = 41;
const QByteArray kZeroField = "       0.000";
const SimClock::time_point kPowerOn = SimClock::time_point {} + 1h;

SimClock::time_point at(std::chrono::nanoseconds sincePowerOn)
{
    return kPowerOn + sincePowerOn;
}

QByteArray bytesOf(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

qint64 ns(SimClock::time_point t)
{
    return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(t - kPowerOn).count());
}

// A command line as the simulator reads it.
kolmir::ParsedOptions parse(const QStringList& arguments)
{
    std::vector<std::string> words { "kolmir-sim" };
    for (const QString& a : arguments)
        words.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    return kolmir::parseOptions(int(argv.size()), argv.data());
}

SimOptions options(const QStringList& arguments)
{
    const kolmir::ParsedOptions parsed = parse(arguments);
    if (!parsed.error.empty())
        qFatal("bad test arguments: %s", parsed.error.c_str());
    return parsed.options;
}

// A line that takes as many bytes as the test allows and notes when each line feed went out:
// when the write returns, `writeTakes` after it began.
class TestLine : public kolmir::SimLine {
public:
    long write(std::string_view bytes) override
    {
        if (broken)
            return -1;
        const std::size_t n = room ? std::min(*room, bytes.size()) : bytes.size();
        if (room)
            *room -= n;
        now += writeTakes;
        for (std::size_t i = 0; i < n; ++i) {
            if (bytes[i] == '\n')
                lineFeedTimes.push_back(now);
        }
        received.append(bytes.data(), qsizetype(n));
        return long(n);
    }

    std::optional<std::size_t> room;  // none: no limit
    bool broken = false;
    std::chrono::nanoseconds writeTakes { 0 };
    SimClock::time_point now;
    QByteArray received;
    std::vector<SimClock::time_point> lineFeedTimes;
};

// The device as the process runs it: served whenever it asked to be woken, and after each
// command that reaches it.
class DrivenSim {
public:
    explicit DrivenSim(const SimOptions& options = {}, std::uint64_t seed = 7)
        : sender(options, seed, kPowerOn, [this](const FrameRecord& r) { records.push_back(r); },
                 [this] { return line.now; })
    {
    }

    SimClock::time_point now() const { return m_now; }

    void serve()
    {
        const std::vector<CommandEvent> expired = sender.expire(m_now);
        events.insert(events.end(), expired.begin(), expired.end());
        line.now = m_now;
        served = sender.service(m_now, line);
    }

    // Lets the clock run to the given time after power-on. False when the device asked to be
    // woken at a time already past.
    bool runTo(std::chrono::nanoseconds sincePowerOn)
    {
        const SimClock::time_point target = at(sincePowerOn);
        for (int rounds = 0;; ++rounds) {
            serve();
            const kolmir::SenderWait wait = sender.wait();
            // A flood goes on while the line takes everything; a test gives it a limit.
            if (wait.atOnce && rounds < 100000)
                continue;
            if (m_now >= target)
                return true;
            const SimClock::time_point next = wait.until ? std::min(*wait.until, target) : target;
            if (next <= m_now)
                return false;
            m_now = next;
        }
    }

    // The process was held up (stopped, or starved of the processor) and is woken only now.
    void heldUpUntil(std::chrono::nanoseconds sincePowerOn)
    {
        m_now = at(sincePowerOn);
        serve();
    }

    void send(const QByteArray& bytes)
    {
        const std::vector<CommandEvent> got = sender.receive(bytes.toStdString(), m_now);
        events.insert(events.end(), got.begin(), got.end());
        serve();
    }

    // Everything on the line so far, cut after each line feed.
    QList<QByteArray> lines() const
    {
        QList<QByteArray> result;
        qsizetype from = 0;
        for (qsizetype end; (end = line.received.indexOf('\n', from)) >= 0; from = end + 1)
            result.append(line.received.mid(from, end + 1 - from));
        if (from < line.received.size())
            result.append(line.received.mid(from));
        return result;
    }

    std::vector<FrameRecord> records;
    kolmir::SimSender sender;
    TestLine line;
    std::vector<CommandEvent> events;
    bool served = true;

private:
    SimClock::time_point m_now = kPowerOn;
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

// Fails the test with the reason and the text when a line is not a frame of the readout.
#define VERIFY_FRAME(frame)                                                                                   \
    QVERIFY2(layoutFault(frame).isEmpty(),                                                                    \
             qPrintable(layoutFault(frame) + QStringLiteral(": ") + QString::fromLatin1(frame)))

int status(const QByteArray& frame)
{
    return frame.at(39) - '0';
}

// The field the device writes for an axis at a time, zero offsets aside.
QByteArray machineField(const DrivenSim& sim, std::chrono::nanoseconds sincePowerOn, int axis)
{
    return bytesOf(kolmir::formatAxisField(sim.sender.device().machinePosition(at(sincePowerOn))[axis]));
}

// Frame n (from 0) of a stream is due n * 451 / baud seconds after the stream began.
std::chrono::nanoseconds dueAfter(long long n, long long baud)
{
    return std::chrono::nanoseconds(n * 451 * 1'000'000'000LL / baud);
}

// A frames log, one record a line, split into its fields.
QList<QByteArrayList> readFramesLog(const QString& path)
{
    QFile file(path);
    QList<QByteArrayList> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines.append(line.split('\t'));
    }
    return lines;
}

// What a record of the frames log says went on the line.
QByteArray lineBytes(const QByteArrayList& fields)
{
    return fields.at(4) == "-" ? fields.at(3) + '\n' : QByteArray::fromHex(fields.at(4));
}

// The slave side of the simulator's pseudo-terminal, read raw.
class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess()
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
    bool start(const QStringList& arguments)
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

    bool send(const QByteArray& bytes)
    {
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Waits up to timeoutMs for bytes and reads all there are. A hung-up device (end of file
    // or EIO) marks the run ended.
    void pull(int timeoutMs)
    {
        pollfd p { m_fd, POLLIN, 0 };
        if (m_ended || ::poll(&p, 1, std::max(timeoutMs, 0)) <= 0)
            return;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                m_received.append(buffer, n);
                continue;
            }
            if (n == 0 || errno == EIO)
                m_ended = true;
            return;
        }
    }

    // Reads until `done` holds for what has arrived, or the device hangs up, or timeoutMs.
    template <typename Done>
    bool readUntil(Done done, int timeoutMs = 15000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!done(m_received) && !m_ended && !deadline.hasExpired())
            pull(int(std::min<qint64>(deadline.remainingTime(), 100)));
        return done(m_received);
    }

    const QByteArray& received() const { return m_received; }

private:
    QProcess m_process;
    QString m_path;
    int m_fd = -1;
    bool m_ended = false;
    QByteArray m_received;
};

} // namespace

class TestSim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void axisFieldsHaveThreeDecimalsInTwelveCharacters_data();
    void axisFieldsHaveThreeDecimalsInTwelveCharacters();
    void streamsFramesInTheReadoutLayoutFromPowerOn();
    void framesAreDueAtTheLinesPace_data();
    void framesAreDueAtTheLinesPace();
    void pacingStaysExactOverLongRuns();
    void aDeviceHeldUpStartsItsPacingAfresh_data();
    void aDeviceHeldUpStartsItsPacingAfresh();
    void stopEndsTheStreamAndContinuousResumesIt();
    void continuousWhileStreamingKeepsThePace();
    void singleReadingStopsTheStreamAndSendsOneFrame();
    void singleReadingWaitsForRoomOnTheLine();
    void zeroCommandsZeroTheirAxesInTheNextFrame_data();
    void zeroCommandsZeroTheirAxesInTheNextFrame();
    void referenceSearchFindsItsMarkAfterItsTravel_data();
    void referenceSearchFindsItsMarkAfterItsTravel();
    void restartClearsZerosAndReferenceMarksAndStreams();
    void eachStreamStartsItsPaceAtItsCommand_data();
    void eachStreamStartsItsPaceAtItsCommand();
    void commandBytesPairWithinAQuarterSecond_data();
    void commandBytesPairWithinAQuarterSecond();
    void undoubledStopLeavesTheStreamRunning();
    void commandEventsComeInTheOrderTheBytesCame();
    void commandLogLinesTellTimeByteAndMeaning_data();
    void commandLogLinesTellTimeByteAndMeaning();
    void aGivenUpByteIsStampedWhenItCame();

    void faultsDamageTheFramesOnTheLine_data();
    void faultsDamageTheFramesOnTheLine();
    void parityErrorsArriveAsNulBytes();
    void noiseReplacesBytesByOthers();
    void faultsAreTheSameForTheSameSeed();
    void joinMidFrameCutsTheFirstFrameOfEachStream();
    void joinMidFrameCutsAtEveryPlaceBetweenTheXAndTheLineFeed();
    void pacedFramesTheLineHasNoRoomForAreLost();
    void framesDueWhileOneIsGoingOutAreLost();
    void aFrameIsOnTheLineOnlyOnceItsWriteHasReturned();
    void aLostFrameMeetsNoFaults();
    void floodSendsAsFastAsTheLineTakes();
    void theDeviceEndsAfterItsFrames_data();
    void theDeviceEndsAfterItsFrames();
    void framesNotWhollyOnTheLineAtTheEndAreLost();
    void aBrokenLineIsReported();
    void framesLogLinesTellNumberFateDamageFrameAndBytes_data();
    void framesLogLinesTellNumberFateDamageFrameAndBytes();

    void commandLinesAreUnderstood();
    void badCommandLinesAreRefused_data();
    void badCommandLinesAreRefused();
    void linkReplacesOnlyALinkAndGoesAwayWithTheDevice();

    void runsOnAPseudoTerminalUntilSignalled_data();
    void runsOnAPseudoTerminalUntilSignalled();
    void deviceVanishesAfterItsFrames_data();
    void deviceVanishesAfterItsFrames();
    void framesStillWaitingAtASignalAreLoggedLost();
    void failuresEndWithTheirExitStatus_data();
    void failuresEndWithTheirExitStatus();
};

void TestSim::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("KOLMIR_SIM")).isExecutable(), "KOLMIR_SIM names no program");
    // The command log writes local time; here local time is UTC.
    qputenv("TZ", "UTC");
    ::tzset();
}

void TestSim::axisFieldsHaveThreeDecimalsInTwelveCharacters_data()
{
    QTest::addColumn<long long>("micrometres");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0LL << QByteArray("       0.000");
    QTest::newRow("one micrometre below zero") << -1LL << QByteArray("      -0.001");
    QTest::newRow("25 mm") << 25000LL << QByteArray("      25.000");
    QTest::newRow("negative with all places") << -1234567LL << QByteArray("   -1234.567");
    QTest::newRow("widest") << 99999999999LL << QByteArray("99999999.999");
}

void TestSim::axisFieldsHaveThreeDecimalsInTwelveCharacters()
{
    QFETCH(long long, micrometres);
    QFETCH(QByteArray, text);
    QCOMPARE(bytesOf(kolmir::formatAxisField(micrometres)), text);
}

void TestSim::streamsFramesInTheReadoutLayoutFromPowerOn()
{
    DrivenSim sim;
    // Long enough for X and Y to go round their circle and Z to step through its range.
    QVERIFY(sim.runTo(20s));
    const QList<QByteArray> frames = sim.lines();
    QCOMPARE(frames.size(), 1278);
    for (const QByteArray& frame : frames)
        VERIFY_FRAME(frame);
    // No reference mark is found before a search.
    QCOMPARE(status(frames.first()), 0);
    // Power-on: X at the circle's start, Y and Z from their lowest step.
    QCOMPARE(frames.first(), QByteArray("X      25.000        0.000       -2.500") + "0\n");

    QSet<QByteArray> x, y, z;
    for (const QByteArray& frame : frames) {
        x.insert(field(frame, 0));
        y.insert(field(frame, 1));
        z.insert(field(frame, 2));
    }
    QVERIFY(x.contains("     -25.000") && y.contains("      25.000") && y.contains("     -25.000"));
    // Z in steps of 0.5 from -2.5 to 2.5.
    QCOMPARE(z.size(), 11);
    QVERIFY(z.contains("      -2.500") && z.contains("       2.500"));
}

void TestSim::framesAreDueAtTheLinesPace_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<long long>("baud");
    QTest::addColumn<std::chrono::nanoseconds>("span");
    QTest::newRow("28800 baud, the default") << QStringList {} << 28800LL << std::chrono::nanoseconds(1s);
    QTest::newRow("9600 baud") << QStringList { "--baud", "9600" } << 9600LL << std::chrono::nanoseconds(1s);
    QTest::newRow("4000000 baud") << QStringList { "--baud=4000000" } << 4000000LL
                                  << std::chrono::nanoseconds(10ms);
}

void TestSim::framesAreDueAtTheLinesPace()
{
    QFETCH(QStringList, arguments);
    QFETCH(long long, baud);
    QFETCH(std::chrono::nanoseconds, span);
    DrivenSim sim(options(arguments));
    QVERIFY(sim.runTo(span));

    long long expected = 0;
    while (dueAfter(expected, baud) <= span)
        ++expected;
    QCOMPARE(qsizetype(sim.line.lineFeedTimes.size()), qsizetype(expected));
    // Each frame goes out the moment it is due, not a frame earlier or later.
    for (long long n = 0; n < expected; ++n)
        QCOMPARE(ns(sim.line.lineFeedTimes[std::size_t(n)]), ns(at(dueAfter(n, baud))));
}

void TestSim::pacingStaysExactOverLongRuns()
{
    // 28800 frames at 28800 baud take exactly 451 s; the count starts again from there.
    kolmir::Pacing pacing(28800);
    pacing.restart(kPowerOn);
    for (int n = 0; n < 2 * 28800 + 5; ++n)
        pacing.advance();
    QCOMPARE(ns(pacing.due()), ns(at(902s + dueAfter(5, 28800))));
    QCOMPARE(pacing.period(), dueAfter(1, 28800));
}

void TestSim::aDeviceHeldUpStartsItsPacingAfresh_data()
{
    QTest::addColumn<std::chrono::nanoseconds>("late");
    QTest::addColumn<int>("frames");
    const auto period = dueAfter(1, 28800);
    // Up to two frames behind, the missed frames follow at once; further behind, one frame
    // now and the pace from there.
    QTest::newRow("one frame behind") << std::chrono::nanoseconds(period) << 2;
    QTest::newRow("two frames behind") << 2 * period << 3;
    QTest::newRow("just over two frames behind") << 2 * period + 1ns << 1;
    QTest::newRow("ten seconds behind") << std::chrono::nanoseconds(10s) << 1;
}

void TestSim::aDeviceHeldUpStartsItsPacingAfresh()
{
    QFETCH(std::chrono::nanoseconds, late);
    QFETCH(int, frames);
    DrivenSim sim;
    QVERIFY(sim.runTo(0s));
    QCOMPARE(sim.lines().size(), 1);

    // Woken only after frame 2 was due.
    const auto wokenAt = dueAfter(1, 28800) + late;
    sim.heldUpUntil(wokenAt);
    QCOMPARE(sim.lines().size(), 1 + frames);
    if (frames == 1) {
        QVERIFY(sim.sender.wait().until);
        QCOMPARE(ns(*sim.sender.wait().until), ns(at(wokenAt + dueAfter(1, 28800))));
    }
}

void TestSim::stopEndsTheStreamAndContinuousResumesIt()
{
    DrivenSim sim;
    QVERIFY(sim.runTo(100ms));
    const qsizetype before = sim.lines().size();
    QCOMPARE(before, 7);

    sim.send("\x2A\x2A");
    QVERIFY(sim.runTo(5s));
    QCOMPARE(sim.lines().size(), before);
    // Stopped, the device only waits for commands.
    QVERIFY(!sim.sender.wait().until);

    // The stream starts afresh: a frame at once, then the pace from the command.
    sim.send("\x29\x29");
    QVERIFY(sim.runTo(5s + dueAfter(4, 28800)));
    const QList<QByteArray> frames = sim.lines();
    QCOMPARE(frames.size(), before + 5);
    for (int n = 0; n < 5; ++n) {
        VERIFY_FRAME(frames.at(before + n));
        QCOMPARE(ns(sim.line.lineFeedTimes[std::size_t(before + n)]), ns(at(5s + dueAfter(n, 28800))));
    }
}

void TestSim::continuousWhileStreamingKeepsThePace()
{
    DrivenSim sim;
    QVERIFY(sim.runTo(100ms));
    sim.send("\x29\x29");
    QVERIFY(sim.runTo(1s));
    QCOMPARE(qsizetype(sim.line.lineFeedTimes.size()), 64);
    for (long long n = 0; n < 64; ++n)
        QCOMPARE(ns(sim.line.lineFeedTimes[std::size_t(n)]), ns(at(dueAfter(n, 28800))));
}

void TestSim::singleReadingStopsTheStreamAndSendsOneFrame()
{
    DrivenSim sim;
    QVERIFY(sim.runTo(100ms));
    const qsizetype streamed = sim.lines().size();

    // While streaming, a single reading ends the stream with its one frame.
    sim.send("\x2C\x2C");
    QVERIFY(sim.runTo(3s));
    QCOMPARE(sim.lines().size(), streamed + 1);
    QCOMPARE(ns(sim.line.lineFeedTimes.back()), ns(at(100ms)));

    // While stopped, each single reading gives exactly one frame, at once.
    for (int i = 1; i <= 2; ++i) {
        sim.send("\x2C\x2C");
        QVERIFY(sim.runTo(3s + i * 1s));
        QCOMPARE(sim.lines().size(), streamed + 1 + i);
        VERIFY_FRAME(sim.lines().last());
        QCOMPARE(ns(sim.line.lineFeedTimes.back()), ns(at(3s + (i - 1) * 1s)));
    }
}

void TestSim::singleReadingWaitsForRoomOnTheLine()
{
    DrivenSim sim;
    sim.send("\x2A\x2A");
    sim.line.received.clear();
    sim.records.clear();

    sim.line.room = 0;
    sim.send("\x2C\x2C");
    QVERIFY(sim.runTo(2s));
    QVERIFY(sim.line.received.isEmpty());
    QCOMPARE(sim.sender.bytesWaiting(), std::size_t(kFrameLength));
    QVERIFY(sim.sender.wait().room);

    // Room at last: the frame goes out whole, and it was never lost.
    sim.line.room = 100;
    sim.serve();
    QCOMPARE(sim.line.received.size(), kFrameLength);
    VERIFY_FRAME(sim.line.received);
    QCOMPARE(sim.records.size(), std::size_t(1));
    QVERIFY(sim.records.front().sent);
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
    DrivenSim sim;
    QVERIFY(sim.runTo(1s));
    sim.send("\x2A\x2A");

    sim.send(command);
    sim.send("\x2C\x2C");
    const QByteArray zeroed = sim.lines().last();
    VERIFY_FRAME(zeroed);
    for (int axis = 0; axis < 3; ++axis) {
        const QByteArray expected = axes.contains(axis) ? kZeroField : machineField(sim, 1s, axis);
        QCOMPARE(field(zeroed, axis), expected);
    }

    // The zero is an offset, not a freeze: the axis moves on from 0.000 as the machine moves.
    // Z steps every 1.5 s, so 2 s later it has moved too.
    sim.send("\x29\x29");
    QVERIFY(sim.runTo(3s));
    const QByteArray later = sim.lines().last();
    const SimClock::time_point when = sim.line.lineFeedTimes.back();
    const auto position = sim.sender.device().machinePosition(when);
    const auto zeroedAt = sim.sender.device().machinePosition(at(1s));
    for (const int axis : axes) {
        QVERIFY(field(later, axis) != kZeroField);
        QCOMPARE(field(later, axis), bytesOf(kolmir::formatAxisField(position[axis] - zeroedAt[axis])));
    }
}

void TestSim::referenceSearchFindsItsMarkAfterItsTravel_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("bit");
    // When the same search is asked for again, after power-on; none: never.
    QTest::addColumn<std::chrono::nanoseconds>("again");
    const std::chrono::nanoseconds never {};
    QTest::newRow("find X") << QByteArray("\x24\x24") << 1 << never;
    QTest::newRow("find Y") << QByteArray("\x25\x25") << 2 << never;
    QTest::newRow("find Z") << QByteArray("\x26\x26") << 4 << never;
    // A search under way goes on to its mark; asking again does not start its travel afresh.
    QTest::newRow("find X again during its travel") << QByteArray("\x24\x24") << 1
                                                    << std::chrono::nanoseconds(400ms);
    // A mark found stays found.
    QTest::newRow("find Z again once found") << QByteArray("\x26\x26") << 4 << std::chrono::nanoseconds(1s);
}

void TestSim::referenceSearchFindsItsMarkAfterItsTravel()
{
    QFETCH(QByteArray, command);
    QFETCH(int, bit);
    QFETCH(std::chrono::nanoseconds, again);
    DrivenSim sim;
    QVERIFY(sim.runTo(100ms));
    sim.send(command);
    if (again.count() > 0) {
        QVERIFY(sim.runTo(again));
        sim.send(command);
    }
    QVERIFY(sim.runTo(2s));

    const QList<QByteArray> frames = sim.lines();
    bool found = false;
    for (qsizetype n = 0; n < frames.size(); ++n) {
        VERIFY_FRAME(frames.at(n));
        // Only the searched axis finds its mark, half a second after the command.
        const bool travelled = sim.line.lineFeedTimes[std::size_t(n)] >= at(600ms);
        QCOMPARE(status(frames.at(n)), travelled ? bit : 0);
        found = found || travelled;
    }
    QVERIFY(found);
}

void TestSim::restartClearsZerosAndReferenceMarksAndStreams()
{
    DrivenSim sim;
    // Zeroed in the first frame, at power-on.
    sim.send("\x1F\x1F");
    QCOMPARE(field(sim.lines().first(), 0), kZeroField);
    sim.send("\x24\x24");
    sim.send("\x26\x26");
    QVERIFY(sim.runTo(1s));
    QCOMPARE(status(sim.lines().last()), 5);
    const auto& device = sim.sender.device();
    QCOMPARE(field(sim.lines().last(), 0),
             bytesOf(kolmir::formatAxisField(device.machinePosition(sim.line.lineFeedTimes.back())[0]
                                             - device.machinePosition(at(0s))[0])));

    // Restart from the stopped state: the device streams again at once, with no marks found
    // and no zero offset.
    sim.send("\x2A\x2A");
    QVERIFY(sim.runTo(2s));
    const qsizetype before = sim.lines().size();
    sim.send("\x1E\x1E");
    QVERIFY(sim.runTo(2s + dueAfter(4, 28800)));
    const QList<QByteArray> frames = sim.lines();
    QCOMPARE(frames.size(), before + 5);
    QCOMPARE(ns(sim.line.lineFeedTimes[std::size_t(before)]), ns(at(2s)));
    for (qsizetype n = before; n < frames.size(); ++n) {
        VERIFY_FRAME(frames.at(n));
        QCOMPARE(status(frames.at(n)), 0);
    }
    QCOMPARE(field(frames.at(before), 0), machineField(sim, 2s, 0));
}

void TestSim::eachStreamStartsItsPaceAtItsCommand_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    // 100 ms is between two frames of the power-on stream; 105 ms is soon after, so the frame
    // due next would still be on time.
    QTest::newRow("restart while streaming") << QByteArray() << QByteArray("\x1E\x1E");
    QTest::newRow("continuous soon after a stop") << QByteArray("\x2A\x2A") << QByteArray("\x29\x29");
}

void TestSim::eachStreamStartsItsPaceAtItsCommand()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    DrivenSim sim;
    QVERIFY(sim.runTo(100ms));
    sim.send(first);
    QVERIFY(sim.runTo(105ms));
    const std::size_t before = sim.line.lineFeedTimes.size();
    sim.send(second);
    QVERIFY(sim.runTo(105ms + dueAfter(3, 28800)));
    QCOMPARE(sim.line.lineFeedTimes.size(), before + 4);
    for (std::size_t n = 0; n < 4; ++n)
        QCOMPARE(ns(sim.line.lineFeedTimes[before + n]), ns(at(105ms + dueAfter(static_cast<long long>(n), 28800))));
}

void TestSim::commandBytesPairWithinAQuarterSecond_data()
{
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<bool>("answered");
    // Each write goes out at its time in milliseconds, to a stopped device.
    QTest::newRow("lone single reading") << QList<int> { 0 } << QByteArrayList { "\x2C" } << false;
    QTest::newRow("second byte 249 ms later") << QList<int> { 0, 249 } << QByteArrayList { "\x2C", "\x2C" }
                                              << true;
    QTest::newRow("second byte 250 ms later") << QList<int> { 0, 250 } << QByteArrayList { "\x2C", "\x2C" }
                                              << false;
    QTest::newRow("two lone bytes a second apart")
        << QList<int> { 0, 1000 } << QByteArrayList { "\x2C", "\x2C" } << false;
    QTest::newRow("two different bytes") << QList<int> { 0 } << QByteArrayList { "\x2C\x29" } << false;
    QTest::newRow("a different byte, then the pair")
        << QList<int> { 0 } << QByteArrayList { "\x29\x2C\x2C" } << true;
    QTest::newRow("unknown pair") << QList<int> { 0 } << QByteArrayList { "AA" } << false;
    QTest::newRow("pair of the byte between zero Z and zero all")
        << QList<int> { 0 } << QByteArrayList { "\x22\x22" } << false;
}

void TestSim::commandBytesPairWithinAQuarterSecond()
{
    QFETCH(QList<int>, times);
    QFETCH(QByteArrayList, writes);
    QFETCH(bool, answered);
    DrivenSim sim;
    sim.send("\x2A\x2A");
    sim.line.received.clear();

    const auto start = 1s;
    for (qsizetype i = 0; i < writes.size(); ++i) {
        QVERIFY(sim.runTo(start + std::chrono::milliseconds(times.at(i))));
        sim.send(writes.at(i));
    }
    QVERIFY(sim.runTo(5s));
    QCOMPARE(sim.lines().size(), answered ? 1 : 0);

    // The device still listens: a proper single reading gives its frame.
    sim.send("\x2C\x2C");
    QCOMPARE(sim.lines().size(), answered ? 2 : 1);
    VERIFY_FRAME(sim.lines().last());
}

void TestSim::undoubledStopLeavesTheStreamRunning()
{
    DrivenSim sim;
    QVERIFY(sim.runTo(100ms));
    // Two lone stop bytes, each given up before the next comes: the stream goes on.
    sim.send("\x2A");
    QVERIFY(sim.runTo(700ms));
    sim.send("\x2A");
    QVERIFY(sim.runTo(2s));
    long long expected = 0;
    while (dueAfter(expected, 28800) <= 2s)
        ++expected;
    QCOMPARE(qsizetype(sim.line.lineFeedTimes.size()), qsizetype(expected));
}

void TestSim::commandEventsComeInTheOrderTheBytesCame()
{
    DrivenSim sim;
    sim.send("\x2A\x2A");
    QVERIFY(sim.runTo(300ms));
    sim.send("AA");
    QVERIFY(sim.runTo(600ms));
    sim.send("\x1F\x1F");
    QVERIFY(sim.runTo(900ms));
    sim.send("\x29");
    QVERIFY(sim.runTo(1500ms));
    sim.send("\x29\x29");

    const QStringList expected {
        QStringLiteral("+0.000 0x2A stop"),
        QStringLiteral("+0.300 0x41 unknown command, ignored"),
        QStringLiteral("+0.600 0x1F zero X"),
        QStringLiteral("+0.900 0x29 continuous reading, not doubled, ignored"),
        QStringLiteral("+1.500 0x29 continuous reading"),
    };
    QStringList lines;
    for (const CommandEvent& e : sim.events) {
        const QString line = QString::fromStdString(
            kolmir::commandLogLine(e, kPowerOn, kolmir::WallClock::time_point {}));
        lines.append(line.section(QLatin1Char(' '), 1));
    }
    QCOMPARE(lines, expected);
    // The lone byte was given up when its window ran out, not when the next byte came.
    QCOMPARE(ns(sim.events.at(3).when), ns(at(900ms)));
}

void TestSim::commandLogLinesTellTimeByteAndMeaning_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("line");
    const int command = int(CommandEvent::Kind::Command);
    const int unknown = int(CommandEvent::Kind::Unknown);
    const int unpaired = int(CommandEvent::Kind::Unpaired);
    QTest::newRow("stop") << command << 0x2A << QStringLiteral("2026-12-22T05:30:01.250 +3.125 0x2A stop");
    QTest::newRow("zero all") << command << 0x23
                              << QStringLiteral("2026-12-22T05:30:01.250 +3.125 0x23 zero all three axes");
    QTest::newRow("unknown pair") << unknown << 0x41
                                  << QStringLiteral("2026-12-22T05:30:01.250 +3.125 0x41 unknown command, ignored");
    QTest::newRow("lone command byte")
        << unpaired << 0x1E << QStringLiteral("2026-12-22T05:30:01.250 +3.125 0x1E restart, not doubled, ignored");
    QTest::newRow("lone unknown byte")
        << unpaired << 0x00 << QStringLiteral("2026-12-22T05:30:01.250 +3.125 0x00 unknown byte, not doubled, ignored");
}

void TestSim::commandLogLinesTellTimeByteAndMeaning()
{
    QFETCH(int, kind);
    QFETCH(int, byte);
    QFETCH(QString, line);
    const CommandEvent event { CommandEvent::Kind(kind), static_cast<unsigned char>(byte), at(3125ms) };
    // 2026-12-22T05:30:01.250 UTC.
    const kolmir::WallClock::time_point wall = kolmir::WallClock::time_point {} + 1'797'917'401'250ms;
    QCOMPARE(QString::fromStdString(kolmir::commandLogLine(event, kPowerOn, wall)), line);
}

void TestSim::aGivenUpByteIsStampedWhenItCame()
{
    const kolmir::WallClock::time_point wallNow = kolmir::WallClock::time_point {} + 1'797'917'401'250ms;
    // Read 250 ms after the byte came, when its window ran out.
    const kolmir::WallClock::time_point wallWhen = kolmir::wallTimeOf(at(1s), at(1250ms), wallNow);
    QCOMPARE(wallWhen, wallNow - 250ms);
    const CommandEvent event { CommandEvent::Kind::Unpaired, 0x2A, at(1s) };
    QCOMPARE(QString::fromStdString(kolmir::commandLogLine(event, kPowerOn, wallWhen)),
             QStringLiteral("2026-12-22T05:30:01.000 +1.000 0x2A stop, not doubled, ignored"));
}

void TestSim::faultsDamageTheFramesOnTheLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QStringList>("damage");
    const QStringList ten = { "--frames", "10", "--seed", "7" };
    const auto each = [](const QString& d) { return QStringList(10, d); };
    QTest::newRow("clean") << ten << 410 << each(QStringLiteral("clean"));
    // Frames 2, 4, 6, 8 and 10 each lose one byte.
    QTest::newRow("drop every second frame")
        << ten + QStringList { "--drop", "2" } << 405
        << QStringList { "clean", "drop", "clean", "drop", "clean", "drop", "clean", "drop", "clean", "drop" };
    QTest::newRow("drop from every frame")
        << ten + QStringList { "--drop", "1" } << 400 << each(QStringLiteral("drop"));
    QTest::newRow("noise on every byte")
        << ten + QStringList { "--noise", "1" } << 410 << each(QStringLiteral("noise"));
    QTest::newRow("parity error on every byte")
        << ten + QStringList { "--parity-errors", "1" } << 410 << each(QStringLiteral("parity"));
    QTest::newRow("every fault at once")
        << ten + QStringList { "--drop", "1", "--noise", "1", "--parity-errors", "1", "--join-mid-frame" } << -1
        << QStringList { "cut+drop+noise+parity" } + QStringList(9, QStringLiteral("drop+noise+parity"));
    QTest::newRow("flood") << QStringList { "--flood", "--frames", "500" } << 500 * 41 << QStringList(500, "clean");
}

void TestSim::faultsDamageTheFramesOnTheLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, bytes);
    QFETCH(QStringList, damage);
    const SimOptions o = options(arguments);
    DrivenSim sim(o, o.seed.value_or(7));
    QVERIFY(sim.runTo(1s));
    QVERIFY(sim.sender.finished());

    if (bytes >= 0)
        QCOMPARE(sim.line.received.size(), qsizetype(bytes));
    QCOMPARE(qsizetype(sim.records.size()), damage.size());
    QByteArray onTheLine;
    for (std::size_t n = 0; n < sim.records.size(); ++n) {
        const FrameRecord& r = sim.records[n];
        QCOMPARE(r.number, n + 1);
        QVERIFY(r.sent);
        QCOMPARE(QString::fromStdString(kolmir::damageText(r.damage)), damage.at(qsizetype(n)));
        // The record keeps the frame as the device made it.
        VERIFY_FRAME(bytesOf(r.frame));
        if (r.damage == kolmir::kDamageNone)
            QCOMPARE(r.line, r.frame);
        onTheLine += bytesOf(r.line);
    }
    QCOMPARE(onTheLine, sim.line.received);

    // Every byte changed, so no frame keeps its "X" or any of its decimal points.
    if (arguments.contains("--noise") && bytes == 410) {
        for (qsizetype at = 0; at < sim.line.received.size(); at += kFrameLength) {
            QVERIFY(sim.line.received.at(at) != 'X');
            for (const int point : { 9, 22, 35 })
                QVERIFY(sim.line.received.at(at + point) != '.');
        }
    }
    if (arguments.contains("--parity-errors"))
        QCOMPARE(sim.line.received, QByteArray(sim.line.received.size(), '\0'));
}

void TestSim::parityErrorsArriveAsNulBytes()
{
    DrivenSim sim(options({ "--parity-errors", "0.1", "--frames", "300" }), 11);
    QVERIFY(sim.runTo(10s));
    QCOMPARE(sim.records.size(), std::size_t(300));
    int damaged = 0;
    qsizetype nuls = 0;
    for (const FrameRecord& r : sim.records) {
        // Same length; each byte is as made or a NUL; a frame with a NUL says so.
        QCOMPARE(r.line.size(), r.frame.size());
        bool hasNul = false;
        for (std::size_t i = 0; i < r.line.size(); ++i) {
            QVERIFY(r.line[i] == r.frame[i] || r.line[i] == '\0');
            hasNul = hasNul || r.line[i] == '\0';
            nuls += r.line[i] == '\0';
        }
        QCOMPARE(r.damage, hasNul ? unsigned(kolmir::kDamageParity) : unsigned(kolmir::kDamageNone));
        damaged += hasNul;
    }
    // About one byte in ten; this seed gives a share well inside 5 % to 15 %.
    const double share = double(nuls) / double(300 * kFrameLength);
    QVERIFY2(share > 0.05 && share < 0.15, qPrintable(QString::number(share)));
    QVERIFY(damaged > 250);
}

void TestSim::noiseReplacesBytesByOthers()
{
    DrivenSim sim(options({ "--noise", "0.05", "--frames", "300" }), 3);
    QVERIFY(sim.runTo(10s));
    qsizetype changed = 0;
    for (const FrameRecord& r : sim.records) {
        QCOMPARE(r.line.size(), r.frame.size());
        qsizetype here = 0;
        for (std::size_t i = 0; i < r.line.size(); ++i)
            here += r.line[i] != r.frame[i];
        QCOMPARE(r.damage, here > 0 ? unsigned(kolmir::kDamageNoise) : unsigned(kolmir::kDamageNone));
        changed += here;
    }
    const double share = double(changed) / double(300 * kFrameLength);
    QVERIFY2(share > 0.02 && share < 0.08, qPrintable(QString::number(share)));
}

void TestSim::faultsAreTheSameForTheSameSeed()
{
    const SimOptions o = options({ "--noise", "0.05", "--parity-errors", "0.05", "--drop", "3",
                                   "--join-mid-frame", "--frames", "100" });
    DrivenSim first(o, 42), again(o, 42), other(o, 43);
    for (DrivenSim* sim : { &first, &again, &other })
        QVERIFY(sim->runTo(5s));
    QCOMPARE(again.line.received, first.line.received);
    QVERIFY(other.line.received != first.line.received);
}

void TestSim::joinMidFrameCutsTheFirstFrameOfEachStream()
{
    DrivenSim sim(options({ "--join-mid-frame" }));
    const auto checkStream = [&](qsizetype from) {
        const QList<QByteArray> lines = sim.lines();
        QVERIFY(lines.size() >= from + 3);
        const QByteArray tail = lines.at(from);
        QVERIFY2(tail.size() < kFrameLength && !tail.startsWith('X'), tail.constData());
        // The tail is the end of a real frame: status digit, line feed.
        QVERIFY(tail.size() >= 2 && tail.at(tail.size() - 2) >= '0' && tail.at(tail.size() - 2) <= '7');
        for (qsizetype i = from + 1; i < lines.size(); ++i)
            VERIFY_FRAME(lines.at(i));
    };

    // Power-on.
    QVERIFY(sim.runTo(100ms));
    checkStream(0);
    QCOMPARE(QString::fromStdString(kolmir::damageText(sim.records.front().damage)), QStringLiteral("cut"));
    QVERIFY(bytesOf(sim.records.front().frame).endsWith(bytesOf(sim.records.front().line)));

    // A single reading while stopped is not a stream: it comes whole.
    sim.send("\x2A\x2A");
    sim.send("\x2C\x2C");
    VERIFY_FRAME(sim.lines().last());

    // Continuous reading, then restart.
    qsizetype from = sim.lines().size();
    sim.send("\x29\x29");
    QVERIFY(sim.runTo(200ms));
    checkStream(from);
    from = sim.lines().size();
    sim.send("\x1E\x1E");
    QVERIFY(sim.runTo(300ms));
    checkStream(from);
}

void TestSim::joinMidFrameCutsAtEveryPlaceBetweenTheXAndTheLineFeed()
{
    kolmir::FaultSettings settings;
    settings.joinMidFrame = true;
    kolmir::LineFaults faults(settings, 7);
    const std::string frame = "X" + kolmir::formatAxisField(1234567) + " " + kolmir::formatAxisField(-2500) + " "
        + kolmir::formatAxisField(0) + "5\n";
    QCOMPARE(qsizetype(frame.size()), kFrameLength);

    // Each stream's first frame loses its head: at least the "X", never the
    // status and line feed; over many streams every such cut comes up.
    QList<qsizetype> cuts;
    for (int stream = 0; stream < 2000; ++stream) {
        faults.streamStarted();
        const kolmir::FaultedFrame first = faults.apply(frame);
        QCOMPARE(first.damage, unsigned(kolmir::kDamageCut));
        const qsizetype cut = kFrameLength - qsizetype(first.bytes.size());
        QVERIFY2(cut >= 1 && cut <= kFrameLength - 2, qPrintable(QString::number(cut)));
        QCOMPARE(bytesOf(first.bytes), bytesOf(frame).mid(cut));
        if (!cuts.contains(cut))
            cuts.append(cut);
        // The rest of the stream comes whole.
        const kolmir::FaultedFrame next = faults.apply(frame);
        QCOMPARE(next.damage, unsigned(kolmir::kDamageNone));
        QCOMPARE(next.bytes, frame);
    }
    QCOMPARE(cuts.size(), kFrameLength - 2);
}

void TestSim::pacedFramesTheLineHasNoRoomForAreLost()
{
    DrivenSim sim(options({ "--frames", "20" }));
    sim.line.room = 0;
    QVERIFY(sim.runTo(100ms));
    QVERIFY(sim.line.received.isEmpty());
    // Nothing waits for room: a paced frame that finds the line full is given up.
    QCOMPARE(sim.sender.bytesWaiting(), std::size_t(0));
    QCOMPARE(sim.records.size(), std::size_t(7));
    for (std::size_t n = 0; n < sim.records.size(); ++n) {
        const FrameRecord& r = sim.records[n];
        QCOMPARE(r.number, n + 1);
        QVERIFY(!r.sent);
        QCOMPARE(r.damage, unsigned(kolmir::kDamageNone));
        QVERIFY(r.line.empty());
        VERIFY_FRAME(bytesOf(r.frame));
    }

    // Room again: the next frames go out, and the lost ones counted toward the 20.
    sim.line.room.reset();
    QVERIFY(sim.runTo(1s));
    QCOMPARE(sim.records.size(), std::size_t(20));
    QCOMPARE(sim.lines().size(), 13);
    QVERIFY(sim.sender.finished());
    QCOMPARE(bytesOf(sim.records.back().frame), sim.lines().last());
}

void TestSim::framesDueWhileOneIsGoingOutAreLost()
{
    DrivenSim sim;
    // The line takes 20 bytes of the first frame and then nothing for a while.
    sim.line.room = 20;
    QVERIFY(sim.runTo(dueAfter(3, 28800)));
    QCOMPARE(sim.line.received.size(), 20);
    QCOMPARE(sim.sender.bytesWaiting(), std::size_t(21));
    QVERIFY(sim.sender.wait().room);
    // Frames 2 to 4 were due meanwhile and are lost, but are told only after frame 1.
    QVERIFY(sim.records.empty());

    sim.line.room = 21;
    sim.serve();
    QCOMPARE(sim.line.received.size(), kFrameLength);
    VERIFY_FRAME(sim.line.received);
    QCOMPARE(sim.records.size(), std::size_t(4));
    for (std::size_t n = 0; n < 4; ++n) {
        QCOMPARE(sim.records[n].number, n + 1);
        QCOMPARE(sim.records[n].sent, n == 0);
    }
    QCOMPARE(bytesOf(sim.records.front().line), sim.line.received);
}

void TestSim::aFrameIsOnTheLineOnlyOnceItsWriteHasReturned()
{
    DrivenSim sim(options({ "--frames", "5" }));
    // Each write is held up for a while before it returns, as a busy system holds one up.
    sim.line.writeTakes = 7ms;
    QVERIFY(sim.runTo(1s));
    QCOMPARE(sim.records.size(), std::size_t(5));
    QCOMPARE(sim.line.lineFeedTimes.size(), std::size_t(5));
    for (std::size_t n = 0; n < 5; ++n) {
        const FrameRecord& r = sim.records[n];
        QVERIFY(r.sent && r.onLine);
        // Stamped when the write that took its line feed returned, not when it began.
        QCOMPARE(ns(*r.onLine), ns(sim.line.lineFeedTimes[n]));
        QCOMPARE(ns(*r.onLine), ns(at(dueAfter(static_cast<long long>(n), 28800) + 7ms)));
    }
}

void TestSim::aLostFrameMeetsNoFaults()
{
    // Every second frame sent loses a byte; the stream's first frame sent is cut.
    DrivenSim sim(options({ "--drop", "2", "--join-mid-frame", "--frames", "6" }));
    sim.line.room = 0;
    QVERIFY(sim.runTo(dueAfter(2, 28800)));
    sim.line.room.reset();
    QVERIFY(sim.runTo(1s));
    QStringList damage;
    for (const FrameRecord& r : sim.records)
        damage << QString::fromStdString(kolmir::damageText(r.damage)) + (r.sent ? "" : " lost");
    QCOMPARE(damage, (QStringList { "clean lost", "clean lost", "clean lost", "cut", "drop", "clean" }));
}

void TestSim::floodSendsAsFastAsTheLineTakes()
{
    DrivenSim sim(options({ "--flood", "--frames", "300" }));
    // No pacing: frames as fast as the line takes them, with no time passing.
    sim.line.room = 41 * 50 + 7;
    sim.serve();
    QCOMPARE(sim.line.received.size(), 41 * 50 + 7);
    QVERIFY(sim.sender.wait().room);
    QVERIFY(!sim.sender.wait().until);
    // Nothing is lost in a flood: what the line did not take waits for it.
    for (int round = 0; round < 10; ++round) {
        sim.line.room = 41 * 30;
        sim.serve();
    }
    QCOMPARE(sim.line.received.size(), 300 * kFrameLength);
    QVERIFY(sim.sender.finished());
    QCOMPARE(sim.records.size(), std::size_t(300));
    for (const FrameRecord& r : sim.records)
        QVERIFY(r.sent);
    for (const QByteArray& frame : sim.lines())
        VERIFY_FRAME(frame);
    QCOMPARE(ns(sim.now()), 0);
}

void TestSim::theDeviceEndsAfterItsFrames_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("paced") << QStringList { "--frames", "10" };
    QTest::newRow("flood") << QStringList { "--flood", "--frames", "10" };
    QTest::newRow("no frames at all") << QStringList { "--frames", "0" };
}

void TestSim::theDeviceEndsAfterItsFrames()
{
    QFETCH(QStringList, arguments);
    const SimOptions o = options(arguments);
    DrivenSim sim(o);
    QVERIFY(sim.runTo(5s));
    QVERIFY(sim.sender.finished());
    QCOMPARE(sim.sender.framesMade(), std::uint64_t(*o.frames));
    QCOMPARE(sim.line.received.size(), qsizetype(*o.frames) * kFrameLength);
    // Nothing more: no frame due, and even a single reading is not answered.
    QVERIFY(!sim.sender.wait().until);
    sim.send("\x2C\x2C");
    QVERIFY(sim.runTo(10s));
    QCOMPARE(sim.line.received.size(), qsizetype(*o.frames) * kFrameLength);
}

void TestSim::framesNotWhollyOnTheLineAtTheEndAreLost()
{
    DrivenSim sim(options({ "--flood" }));
    sim.line.room = 41 * 3 + 10;
    sim.serve();
    const std::size_t made = sim.sender.framesMade();
    QVERIFY(made > 4);
    QCOMPARE(sim.records.size(), std::size_t(3));
    sim.sender.end();
    QCOMPARE(sim.records.size(), made);
    for (std::size_t n = 0; n < made; ++n) {
        QCOMPARE(sim.records[n].number, n + 1);
        QCOMPARE(sim.records[n].sent, n < 3);
    }
}

void TestSim::aBrokenLineIsReported()
{
    DrivenSim sim;
    sim.line.broken = true;
    sim.serve();
    QVERIFY(!sim.served);
}

void TestSim::framesLogLinesTellNumberFateDamageFrameAndBytes_data()
{
    QTest::addColumn<quint64>("number");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<unsigned>("damage");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("onLineMicros"); // -1: never went on the line
    QTest::addColumn<QByteArray>("text");
    const QByteArray frame = "X      25.000        0.000       -2.5000\n";
    const QByteArray head = "X      25.000        0.000       -2.5000\t";
    QTest::newRow("sent clean") << quint64(1) << true << 0U << frame << qint64(1234567)
                                << "1\tsent\tclean\t" + head + "-\t1234567\n";
    QTest::newRow("lost") << quint64(12) << false << 0U << QByteArray() << qint64(-1)
                          << "12\tlost\tclean\t" + head + "-\t-\n";
    QTest::newRow("parity error on the line feed")
        << quint64(3) << true << unsigned(kolmir::kDamageParity) << QByteArray(frame).replace('\n', '\0') << qint64(7)
        << "3\tsent\tparity\t" + head + QByteArray(frame).replace('\n', '\0').toHex().toUpper() + "\t7\n";
    QTest::newRow("cut and dropped")
        << quint64(4) << true << unsigned(kolmir::kDamageCut | kolmir::kDamageDrop) << QByteArray("2.500\n")
        << qint64(-1) << "4\tsent\tcut+drop\t" + head + "322E3530300A\t-\n";
    QTest::newRow("noise above 0x7F")
        << quint64(5) << true << unsigned(kolmir::kDamageNoise) << QByteArray("\xFF\x80\n") << qint64(-1)
        << "5\tsent\tnoise\t" + head + "FF800A\t-\n";
}

void TestSim::framesLogLinesTellNumberFateDamageFrameAndBytes()
{
    QFETCH(quint64, number);
    QFETCH(bool, sent);
    QFETCH(unsigned, damage);
    QFETCH(QByteArray, line);
    QFETCH(qint64, onLineMicros);
    QFETCH(QByteArray, text);
    FrameRecord record { number, sent, damage, "X      25.000        0.000       -2.5000\n", line.toStdString(),
                          std::nullopt };
    if (onLineMicros >= 0)
        record.onLine = SimClock::time_point(std::chrono::microseconds(onLineMicros));
    QCOMPARE(bytesOf(kolmir::framesLogLine(record)), text);
}

void TestSim::commandLinesAreUnderstood()
{
    const SimOptions o = options({ "--baud", "9600", "--noise=0.25", "--parity-errors", "0.5", "--drop", "3",
                                   "--join-mid-frame", "--flood", "--frames", "12", "--seed", "99",
                                   "--link", "dev", "--log", "commands", "--frames-log=frames" });
    QCOMPARE(o.baud, 9600L);
    QCOMPARE(o.faults.noiseRate, 0.25);
    QCOMPARE(o.faults.parityRate, 0.5);
    QCOMPARE(o.faults.dropEvery, 3LL);
    QVERIFY(o.faults.joinMidFrame);
    QVERIFY(o.flood);
    QVERIFY(o.frames == 12);
    QVERIFY(o.seed == 99U);
    QCOMPARE(o.linkPath, std::string("dev"));
    QCOMPARE(o.logPath, std::string("commands"));
    QCOMPARE(o.framesLogPath, std::string("frames"));

    // Every option is in the help text.
    const QString help = QString::fromStdString(kolmir::helpText());
    for (const char* name : { "--baud N", "--noise RATE", "--parity-errors RATE", "--drop N", "--join-mid-frame",
                              "--flood", "--frames N", "--seed N", "--link PATH", "--log FILE",
                              "--frames-log FILE", "--help" })
        QVERIFY2(help.contains(QLatin1String(name)), name);
}

void TestSim::badCommandLinesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList { "--bogus" };
    QTest::newRow("stray argument") << QStringList { "/dev/ttyS0" };
    QTest::newRow("missing value") << QStringList { "--baud" };
    QTest::newRow("speed not a number") << QStringList { "--baud", "fast" };
    QTest::newRow("speed zero") << QStringList { "--baud=0" };
    QTest::newRow("noise above 1") << QStringList { "--noise", "1.5" };
    QTest::newRow("noise below 0") << QStringList { "--noise", "-0.1" };
    QTest::newRow("parity errors above 1") << QStringList { "--parity-errors", "2" };
    QTest::newRow("parity errors not a number") << QStringList { "--parity-errors", "some" };
    QTest::newRow("drop every 0th frame") << QStringList { "--drop", "0" };
    QTest::newRow("negative frames") << QStringList { "--frames", "-1" };
    QTest::newRow("seed with a tail") << QStringList { "--seed", "12x" };
    QTest::newRow("flag with a value") << QStringList { "--flood=yes" };
    QTest::newRow("frames log without a name") << QStringList { "--frames-log=" };
    QTest::newRow("frames log missing its value") << QStringList { "--frames-log" };
}

void TestSim::badCommandLinesAreRefused()
{
    QFETCH(QStringList, arguments);
    const kolmir::ParsedOptions parsed = parse(arguments);
    // The message names what was wrong.
    QVERIFY(!parsed.error.empty());
    const QString first = arguments.first().section(QLatin1Char('='), 0, 0);
    QVERIFY2(QString::fromStdString(parsed.error).contains(first), parsed.error.c_str());
}

void TestSim::linkReplacesOnlyALinkAndGoesAwayWithTheDevice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString linkPath = dir.filePath(QStringLiteral("ttyDRO"));
    const QString target = dir.filePath(QStringLiteral("device"));
    const auto local = [](const QString& path) { return QFile::encodeName(path).toStdString(); };
    std::string error;
    {
        // A link left behind by an earlier run is replaced, and removed at the end.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), linkPath));
        kolmir::DeviceLink link;
        QVERIFY2(link.make(local(linkPath), local(target), error), error.c_str());
        QCOMPARE(QFileInfo(linkPath).symLinkTarget(), target);
    }
    QVERIFY(!QFileInfo(linkPath).isSymLink() && !QFileInfo::exists(linkPath));
    {
        // Someone pointed the name elsewhere meanwhile: it is theirs now and stays.
        kolmir::DeviceLink link;
        QVERIFY(link.make(local(linkPath), local(target), error));
        QVERIFY(QFile::remove(linkPath));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("other")), linkPath));
    }
    QCOMPARE(QFileInfo(linkPath).symLinkTarget(), dir.filePath(QStringLiteral("other")));

    // Anything but a symbolic link is left alone, and the message names it.
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
    }
    kolmir::DeviceLink refused;
    QVERIFY(!refused.make(local(notes), local(target), error));
    QVERIFY(QString::fromStdString(error).contains(notes));
    refused.remove();
    QFile file(notes);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me\n"));
}

void TestSim::runsOnAPseudoTerminalUntilSignalled_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSim::runsOnAPseudoTerminalUntilSignalled()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString linkPath = dir.filePath(QStringLiteral("ttyDRO"));
    const QString commandLog = dir.filePath(QStringLiteral("commands.log"));
    const QString framesLog = dir.filePath(QStringLiteral("frames.log"));

    QElapsedTimer clock;
    clock.start();
    SimProcess sim;
    QVERIFY(sim.start({ "--link", linkPath, "--log", commandLog, "--frames-log", framesLog }));
    QCOMPARE(QFileInfo(linkPath).symLinkTarget(), sim.path());

    constexpr int kStreamed = 30;
    QVERIFY(sim.readUntil([](const QByteArray& r) { return r.count('\n') >= kStreamed; }));
    // The pace: however late this test reads, frames never come faster than the line carries
    // them, about 64 a second, counted from before the simulator started.
    const qint64 elapsedMs = clock.elapsed();
    const qsizetype streamed = sim.received().count('\n');
    QVERIFY2(double(streamed) <= 1.0 + double(elapsedMs) / (451.0 * 1000.0 / 28800.0),
             qPrintable(QStringLiteral("%1 frames in %2 ms").arg(streamed).arg(elapsedMs)));

    // Commands through the terminal: stop, zero all, then one reading, which reads 0.000 on
    // every axis, as no streamed frame does.
    QVERIFY(sim.send("\x2A\x2A"));
    QVERIFY(sim.send("\x23\x23"));
    QVERIFY(sim.send("\x2C\x2C"));
    const QByteArray zeroFrame = "X" + kZeroField + " " + kZeroField + " " + kZeroField;
    QVERIFY(sim.readUntil([&](const QByteArray& r) { return r.contains(zeroFrame); }));

    QCOMPARE(::kill(pid_t(sim.process().processId()), signal), 0);
    QVERIFY(sim.process().waitForFinished(10000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(!QFileInfo(linkPath).isSymLink());
    QVERIFY(!QFileInfo::exists(linkPath));

    // The frames log is complete: the frames sent are exactly those read, the zeroed one last.
    const QList<QByteArray> read = sim.received().split('\n').mid(0, sim.received().count('\n'));
    QList<QByteArray> sent;
    for (const QByteArrayList& fields : readFramesLog(framesLog)) {
        QCOMPARE(fields.size(), 6);
        if (fields.at(1) == "sent") {
            sent.append(fields.at(3));
            bool number = false;
            fields.at(5).toLongLong(&number);
            QVERIFY2(number, fields.at(5).constData());
        }
    }
    QCOMPARE(sent, read);
    QVERIFY(sent.last().startsWith(zeroFrame));

    // The command log has each command as it came, stamped.
    QFile log(commandLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\+\\d+\\.\\d{3} (.*)$"));
    QStringList what;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = stamp.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        what << m.captured(1);
    }
    QCOMPARE(what, (QStringList { "0x2A stop", "0x23 zero all three axes", "0x2C single reading" }));
}

void TestSim::deviceVanishesAfterItsFrames_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("frames");
    QTest::newRow("paced, with every fault")
        << QStringList { "--frames", "12", "--seed", "7", "--drop", "3", "--noise", "0.02", "--parity-errors",
                         "0.02", "--join-mid-frame" }
        << 12;
    QTest::newRow("flood") << QStringList { "--flood", "--frames", "5000" } << 5000;
}

void TestSim::deviceVanishesAfterItsFrames()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, frames);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString framesLog = dir.filePath(QStringLiteral("frames.log"));
    SimProcess sim;
    QVERIFY(sim.start(arguments + QStringList { "--frames-log", framesLog }));
    sim.readUntil([](const QByteArray&) { return false; });
    QVERIFY2(sim.ended(), "the device did not hang up");
    QVERIFY(sim.process().waitForFinished(10000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);

    // Every frame is in the log, and the bytes sent are exactly the bytes received.
    const QList<QByteArrayList> log = readFramesLog(framesLog);
    QCOMPARE(log.size(), qsizetype(frames));
    QByteArray sent;
    for (qsizetype n = 0; n < log.size(); ++n) {
        QCOMPARE(log.at(n).first(), QByteArray::number(n + 1));
        if (log.at(n).at(1) == "sent")
            sent += lineBytes(log.at(n));
    }
    QCOMPARE(sent, sim.received());
}

void TestSim::framesStillWaitingAtASignalAreLoggedLost()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString framesLog = dir.filePath(QStringLiteral("frames.log"));
    // A flood nobody reads: the line fills and frames wait for room until the end.
    SimProcess sim;
    QVERIFY(sim.start({ "--flood", "--frames-log", framesLog }));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(framesLog).size() > 0, 10000);
    QCOMPARE(::kill(pid_t(sim.process().processId()), SIGTERM), 0);
    QVERIFY(sim.process().waitForFinished(10000));
    QCOMPARE(sim.process().exitCode(), 0);

    // Every frame made is there, in order: those the line took, then those still waiting.
    const QList<QByteArrayList> log = readFramesLog(framesLog);
    QVERIFY(!log.isEmpty());
    bool lost = false;
    for (qsizetype n = 0; n < log.size(); ++n) {
        QCOMPARE(log.at(n).first(), QByteArray::number(n + 1));
        if (log.at(n).at(1) == "lost")
            lost = true;
        else
            QVERIFY2(!lost, "a frame sent after one still waiting");
    }
    QVERIFY(lost);
}

void TestSim::failuresEndWithTheirExitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("named");
    QTest::newRow("bad command line") << QStringList { "--noise", "2" } << 2 << QStringLiteral("--noise");
    QTest::newRow("link onto a file") << QStringList { "--link", "@/notes.txt" } << 1 << QStringLiteral("@/notes.txt");
    QTest::newRow("frames log in no folder")
        << QStringList { "--frames-log", "@/none/frames.log" } << 1 << QStringLiteral("@/none/frames.log");
}

void TestSim::failuresEndWithTheirExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, named);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
    }
    arguments.replaceInStrings(QStringLiteral("@"), dir.path());
    named.replace(QStringLiteral("@"), dir.path());

    QProcess sim;
    sim.start(qEnvironmentVariable("KOLMIR_SIM"), arguments);
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), exitCode);
    // No device is named, the message says what was wrong, and nothing was touched.
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    const QByteArray error = sim.readAllStandardError();
    QVERIFY2(error.startsWith("kolmir-sim: ") && error.contains(QFile::encodeName(named)), error.constData());
    QFile file(notes);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me\n"));
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
