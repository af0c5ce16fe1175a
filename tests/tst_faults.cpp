// The fault suite: the simulated readout through the real window for thousands
// of frames under each line fault, compared frame for frame with what the
// simulator logged it sent. Counts decide; shares and rates are printed.
#include <QtTest>

#include <QListWidget>
#include <QPushButton>
#include <QSet>

#include <string>
#include <vector>

#include "capturelist.h"
#include "form1.h"
#include "savethrough.h"
#include "simprocess.h"

using namespace kolmir;

namespace {

constexpr int kFrame = 41;

// Under AddressSanitizer freed memory waits in a quarantine and the allocator
// keeps its own caches, so resident memory says nothing about ours; the leak
// checker covers that build instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif
#else
constexpr bool kMemoryMeasurable = true;
#endif

struct LoggedFrame {
    QByteArray damage;   // "clean", or the faults joined by "+"
    QByteArray clean;    // the frame as the device made it, line feed included
};

// The frames that went on the line, in order, and the line itself.
struct SentStream {
    std::vector<LoggedFrame> frames;
    std::vector<qsizetype> starts;   // where each frame begins on the line
    QByteArray line;
    int lost = 0;
};

SentStream readFramesLog(const QString& path)
{
    SentStream sent;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return sent;
    while (!file.atEnd()) {
        const QList<QByteArray> f = file.readLine().chopped(1).split('\t');
        if (f.size() != 6)
            continue;
        if (f[1] != "sent") {
            ++sent.lost;
            continue;
        }
        LoggedFrame frame{f[2], f[3] + '\n'};
        sent.starts.push_back(sent.line.size());
        sent.line += f[4] == "-" ? frame.clean : QByteArray::fromHex(f[4]);
        sent.frames.push_back(frame);
    }
    return sent;
}

// One read as the receive path saw it.
struct SeenRead {
    QByteArray read;
    ReceivePath::Outcome outcome;
};

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

QPushButton* button(Form1& form, const char* name)
{
    return form.findChild<QPushButton*>(QString::fromLatin1(name));
}

bool isNumberByte(char c)
{
    return c == ' ' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// The bytes where a read's fields and status differ from the frame sent (the
// separators carry nothing); true when each of them is one number character
// put for another, the only damage a byte check cannot see.
bool onlyNumberSubstitutions(const QByteArray& read, const QByteArray& sent, bool* differs)
{
    *differs = false;
    for (int i = 1; i < kFrame - 1; ++i) {
        if (i == 13 || i == 26 || read[i] == sent[i])
            continue;
        *differs = true;
        if (!isNumberByte(read[i]) || !isNumberByte(sent[i]))
            return false;
    }
    return true;
}

} // namespace

class tst_Faults : public QObject
{
    Q_OBJECT

private slots:
    void nothingShownOrCapturedThatWasNotSent_data();
    void nothingShownOrCapturedThatWasNotSent();
    void floodLosesNoFrameAndMemoryStaysFlat();
};

void tst_Faults::nothingShownOrCapturedThatWasNotSent_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("substitutionsPossible");
    QTest::addColumn<int>("restarts");

    QTest::newRow("noise 0.01") << QStringList{"--noise", "0.01"} << true << 0;
    QTest::newRow("parity errors 0.01") << QStringList{"--parity-errors", "0.01"} << false << 0;
    QTest::newRow("drop a byte every 50") << QStringList{"--drop", "50"} << false << 0;
    QTest::newRow("joined mid-frame, restarted") << QStringList{"--join-mid-frame"} << false << 2;
    QTest::newRow("flood") << QStringList{"--flood"} << false << 0;
}

void tst_Faults::nothingShownOrCapturedThatWasNotSent()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, substitutionsPossible);
    QFETCH(int, restarts);

    constexpr int kFrames = 3000;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("frames.log"));
    Simulator sim;
    // About a thousand frames a second, so that thousands pass in a few seconds.
    QVERIFY(sim.start(QStringList{"--baud", "460800", "--seed", "7", "--frames", QString::number(kFrames),
                                  "--frames-log", log}
                      + faults));

    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    form.saveDialog().setNativeDialog(false);
    form.saveDialog().setInitDir(dir.path());
    std::vector<SeenRead> seen;
    QSet<QString> capturable{captureLine({}, {}, {})};
    form.receivePath().setObserver([&](std::string_view read, ReceivePath::Outcome outcome, const ReceiveState& s) {
        seen.push_back({QByteArray(read.data(), qsizetype(read.size())), outcome});
        if (outcome != ReceivePath::Outcome::Discarded)
            capturable.insert(captureLine(QString::fromLatin1(s.xdata), QString::fromLatin1(s.ydata),
                                          QString::fromLatin1(s.zdata)));
    });
    form.show();
    QTest::mouseClick(button(form, "START"), Qt::LeftButton);
    QVERIFY2(form.running(), qPrintable(form.statusMessage()));

    // Readings are captured all along; one save is made while frames still come.
    QTimer capture;
    connect(&capture, &QTimer::timeout, &form, [&] { button(form, "Cmdget")->click(); });
    capture.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 300, 60000);
    QStringList exported;
    QVERIFY(saveThroughDialog(form, QStringLiteral("during.txt"), [&] {
        capture.stop();
        exported = listLines(*form.findChild<QListWidget*>(QStringLiteral("List1")));
    }));
    capture.start(20);
    // Memory is measured from here, once the dialog has been made.
    const qint64 rssEarly = residentKiB();
    for (int i = 0; i < restarts; ++i) {
        QTest::mouseClick(button(form, "COMRST"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 300 * (i + 2), 60000);
    }

    // The device vanishes after its last frame; the window says so and stops.
    QTRY_VERIFY_WITH_TIMEOUT(!form.running(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(sim.finished(), 10000);
    capture.stop();
    const qint64 rssLate = residentKiB();

    // Nothing spins once the line is gone.
    QSignalSpy notifications(&form.comm(), &SerialComm::OnComm);
    QTest::qWait(300);
    QCOMPARE(notifications.count(), 0);

    QFile saved(dir.filePath(QStringLiteral("during.txt")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), exported.isEmpty() ? QByteArray() : (exported.join("\r\n") + "\r\n").toLatin1());

    const SentStream sent = readFramesLog(log);
    QCOMPARE(int(sent.frames.size()) + sent.lost, kFrames);

    // Every read lies on the line in order; an accepted one starts on a frame
    // and carries what that frame carried, or, under noise, a number character
    // put for another.
    std::vector<bool> accepted(sent.frames.size(), false);
    // A read lies right after the one before it, or past the next line feed
    // after one out of step. Only where the bytes there differ (the first
    // read, a restart's dropped bytes) is it searched for: a scale standing
    // still sends the same frame twice, and a search would take the first.
    qsizetype cursor = 0, firstSeen = -1;
    bool outOfStep = false;
    int acceptedCount = 0, substituted = 0, damagedFrames = 0;
    for (const SeenRead& r : seen) {
        qsizetype at = cursor;
        if (outOfStep) {
            const qsizetype lf = sent.line.indexOf('\n', cursor);
            at = lf < 0 ? sent.line.size() : lf + 1;
        }
        if (sent.line.mid(at, kFrame) != r.read)
            at = sent.line.indexOf(r.read, cursor);
        QVERIFY2(at >= 0, "a read that is not on the line");
        if (firstSeen < 0)
            firstSeen = at;
        cursor = at + kFrame;
        outOfStep = !r.read.endsWith('\n');
        if (r.outcome != ReceivePath::Outcome::Accepted)
            continue;
        const auto it = std::lower_bound(sent.starts.begin(), sent.starts.end(), at);
        QVERIFY2(it != sent.starts.end() && *it == at, "an accepted read out of step");
        const std::size_t j = std::size_t(it - sent.starts.begin());
        accepted[j] = true;
        ++acceptedCount;
        bool differs = false;
        QVERIFY2(onlyNumberSubstitutions(r.read, sent.frames[j].clean, &differs), r.read.constData());
        if (differs) {
            QVERIFY2(substitutionsPossible, "a wrong reading was accepted");
            ++substituted;
        }
    }
    QCOMPARE(form.frameCounts().accepted, acceptedCount);

    // Back in step within two frames of every fault the window saw.
    for (std::size_t j = 0; j + 2 < sent.frames.size(); ++j) {
        if (sent.frames[j].damage == "clean")
            continue;
        ++damagedFrames;
        if (sent.starts[j] < firstSeen || sent.frames[j + 1].damage != "clean"
            || sent.frames[j + 2].damage != "clean")
            continue;
        QVERIFY2(accepted[j + 2], qPrintable(QStringLiteral("frame %1 after a fault was not taken").arg(j + 3)));
    }

    // Every captured line is one a reading of the window made.
    for (const QString& line : listLines(*form.findChild<QListWidget*>(QStringLiteral("List1"))))
        QVERIFY2(capturable.contains(line), qPrintable(line));

    if (kMemoryMeasurable)
        QVERIFY2(rssLate - rssEarly <= 2048, qPrintable(QStringLiteral("memory grew %1 KiB").arg(rssLate - rssEarly)));
    qInfo("%s: %zu frames on the line, %d damaged, %d lost; %d accepted; %d accepted with a number character "
          "changed into another (%.2f %% of accepted); memory %+lld KiB",
          QTest::currentDataTag(), sent.frames.size(), damagedFrames, sent.lost, acceptedCount, substituted,
          acceptedCount ? 100.0 * substituted / acceptedCount : 0.0, rssLate - rssEarly);
}

void tst_Faults::floodLosesNoFrameAndMemoryStaysFlat()
{
    constexpr int kFrames = 200000;
    Simulator sim;
    QVERIFY(sim.start(QStringList{"--flood", "--frames", QString::number(kFrames)}));
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    form.show();
    QTest::mouseClick(button(form, "START"), Qt::LeftButton);
    QVERIFY2(form.running(), qPrintable(form.statusMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 1000, 60000);
    const qint64 rssEarly = residentKiB();
    QElapsedTimer clock;
    clock.start();
    const long long acceptedEarly = form.frameCounts().accepted;

    QTRY_VERIFY_WITH_TIMEOUT(!form.running(), 300000);
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 rssLate = residentKiB();

    // What the device sent before the port opened was dropped by the open
    // (whole frames, and at most one read cut by it); everything after is taken.
    const ReceiveState& s = form.receivePath().state();
    const std::uint64_t line = std::uint64_t(kFrames) * kFrame;
    QVERIFY(s.bytesTaken <= line);
    const std::uint64_t beforeOpen = line - s.bytesTaken;
    const bool cut = beforeOpen % kFrame != 0;
    QCOMPARE(s.counts.unchecked, 0);
    QCOMPARE(s.counts.discarded, cut ? 1 : 0);
    QCOMPARE(std::uint64_t(s.counts.accepted), kFrames - (beforeOpen + kFrame - 1) / kFrame - (cut ? 1 : 0));
    if (kMemoryMeasurable)
        QVERIFY2(rssLate - rssEarly <= 2048, qPrintable(QStringLiteral("memory grew %1 KiB").arg(rssLate - rssEarly)));
    qInfo("flood: %lld frames accepted, %llu bytes dropped by the open; %.0f frames a second; memory %+lld KiB",
          s.counts.accepted, static_cast<unsigned long long>(beforeOpen),
          (s.counts.accepted - acceptedEarly) / seconds, rssLate - rssEarly);
}

QTEST_MAIN(tst_Faults)
#include "tst_faults.moc"
