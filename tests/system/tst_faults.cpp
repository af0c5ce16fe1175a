// The fault suite: the simulated readout through the real window for thousands
// of frames under each line fault, compared frame for frame with what the
// simulator logged it sent. Counts decide; shares and rates are printed.
#include <QtTest>

#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>

#include <string>
#include <vector>

#include "capture/capturelist.h"
#include "app/form1.h"
#include "reading/frame.h"
#include "tests/support/savethrough.h"
#include "tests/support/simprocess.h"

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

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A field as the readout writes it: spaces, an optional sign, digits, the
// point in the 9th place and three decimals, 12 bytes in all.
bool isWrittenField(const QByteArray& field)
{
    static const QRegularExpression written(QStringLiteral("^ *[+-]?[0-9]+\\.[0-9]{3}$"));
    return field.size() == 12 && written.match(QString::fromLatin1(field)).hasMatch();
}

// The rule every read is held to, written out here on its own: a frame is
// taken when each of its bytes is one the readout sends in that place, or,
// unchecked, when its points are not all in place but it holds nothing but
// printable bytes and its fields nothing a number has not.
enum class Expected { Accepted, UncheckedAllowed, Damaged };

Expected expectedOutcome(const QByteArray& read)
{
    if (read.size() != kFrame || !read.endsWith('\n'))
        return Expected::Damaged;
    for (int i = 0; i + 1 < kFrame; ++i) {
        if (read[i] < 0x20 || read[i] > 0x7E)
            return Expected::Damaged;
    }
    if (read[0] == 'X' && isWrittenField(read.mid(1, 12)) && isWrittenField(read.mid(14, 12))
        && isWrittenField(read.mid(27, 12)) && isDigit(read[39]))
        return Expected::Accepted;
    const FrameFields r = decodeFrame(std::string_view(read.constData(), std::size_t(read.size())));
    if (r.verdict != Verdict::Unchecked)
        return Expected::Damaged;
    for (const std::string* f : {&r.x, &r.y, &r.z}) {
        for (const char c : *f) {
            if (!(c == ' ' || c == '+' || c == '-' || c == '.' || isDigit(c)))
                return Expected::Damaged;
        }
    }
    return Expected::UncheckedAllowed;
}

// What a read shows, keeps and lets be captured; the raw box and the counts aside.
struct Shown {
    std::string xdata, ydata, zdata, valx, valy, valz, history, refstat;
    bool operator==(const Shown&) const = default;
};

Shown shownBy(const ReceiveState& s)
{
    return {s.xdata, s.ydata, s.zdata, s.valx, s.valy, s.valz, s.history, s.refstat};
}

// How an accepted read differs from the frame sent, in its fields and status
// (the separators carry nothing): no byte, digits changed into other digits,
// or bytes at the front of a number (a space, a sign, the first digit) changed
// into one another. No check of the bytes can see either; anything else it
// could, and is a wrong reading let through.
struct Difference {
    int digits = 0;
    int heads = 0;
};

Difference differenceFrom(const QByteArray& read, const QByteArray& sent)
{
    Difference d;
    for (int i = 1; i < kFrame - 1; ++i) {
        if (i == 13 || i == 26 || read[i] == sent[i])
            continue;
        if (isDigit(read[i]) && isDigit(sent[i]))
            ++d.digits;
        else
            ++d.heads;
    }
    return d;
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

    const QStringList seed7{"--seed", "7"};
    const QStringList seed9{"--seed", "9"};
    QTest::newRow("noise 0.01") << QStringList{"--noise", "0.01"} + seed7 << true << 0;
    QTest::newRow("parity errors 0.01") << QStringList{"--parity-errors", "0.01"} + seed7 << false << 0;
    // NULs in the separators, among others.
    QTest::newRow("parity errors 0.05") << QStringList{"--parity-errors", "0.05"} + seed9 << false << 0;
    QTest::newRow("drop a byte every 50") << QStringList{"--drop", "50"} + seed7 << false << 0;
    QTest::newRow("joined mid-frame, restarted") << QStringList{"--join-mid-frame"} + seed7 << false << 2;
    QTest::newRow("joined mid-frame, noise 0.01, restarted")
        << QStringList{"--join-mid-frame", "--noise", "0.01"} + seed9 << true << 2;
    QTest::newRow("flood") << QStringList{"--flood"} + seed7 << false << 0;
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
    QVERIFY(sim.start(QStringList{"--baud", "460800", "--frames", QString::number(kFrames), "--frames-log", log}
                      + faults));

    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    form.saveDialog().setNativeDialog(false);
    form.saveDialog().setInitDir(dir.path());
    std::vector<SeenRead> seen;
    // Before any frame nothing can be captured; after one, what it left.
    QSet<QString> capturable, capturableRaw;
    Shown before = shownBy(form.receivePath().state());
    QStringList breaches;
    int damagedReads = 0;
    form.receivePath().setObserver([&](std::string_view bytes, ReceivePath::Outcome outcome, const ReceiveState& s) {
        const QByteArray read(bytes.data(), qsizetype(bytes.size()));
        seen.push_back({read, outcome});
        const Shown now = shownBy(s);
        const Expected expected = expectedOutcome(read);
        const bool ok = expected == Expected::Accepted ? outcome == ReceivePath::Outcome::Accepted
            : expected == Expected::UncheckedAllowed  ? outcome == ReceivePath::Outcome::Unchecked
                                                      : outcome == ReceivePath::Outcome::Discarded && now == before;
        if (!ok)
            breaches << QString::fromLatin1(read.toHex());
        damagedReads += expected == Expected::Damaged;
        before = now;
        if (outcome == ReceivePath::Outcome::Discarded)
            return;
        const QString line = captureLine(QString::fromLatin1(s.xdata), QString::fromLatin1(s.ydata),
                                         QString::fromLatin1(s.zdata));
        capturable.insert(line);
        if (outcome == ReceivePath::Outcome::Unchecked)
            capturableRaw.insert(line);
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

    // No read the rule rejects changed anything but the raw box, and every one
    // it takes was taken.
    QVERIFY2(breaches.isEmpty(), qPrintable(breaches.join(u' ')));

    // Every read lies on the line in order; an accepted one starts on a frame
    // and carries what that frame carried, or, under noise, a change no check
    // of the bytes can see.
    std::vector<bool> accepted(sent.frames.size(), false);
    // A read lies right after the one before it, or past the next line feed
    // after one out of step. Only where the bytes there differ (the first
    // read, a restart's dropped bytes) is it searched for: a scale standing
    // still sends the same frame twice, and a search would take the first.
    qsizetype cursor = 0, firstSeen = -1;
    // The stretches of the line the window never read: what a restart's
    // reopening of the port dropped.
    std::vector<std::pair<qsizetype, qsizetype>> unread;
    bool outOfStep = false;
    int acceptedCount = 0, digitChanged = 0, headChanged = 0, damagedFrames = 0;
    for (const SeenRead& r : seen) {
        qsizetype at = cursor;
        if (outOfStep) {
            const qsizetype lf = sent.line.indexOf('\n', cursor);
            at = lf < 0 ? sent.line.size() : lf + 1;
        }
        if (sent.line.mid(at, kFrame) != r.read) {
            const qsizetype expected = at;
            at = sent.line.indexOf(r.read, cursor);
            if (at > expected)
                unread.emplace_back(expected, at);
        }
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
        const Difference d = differenceFrom(r.read, sent.frames[j].clean);
        if (d.digits + d.heads > 0) {
            QVERIFY2(substitutionsPossible, "a wrong reading was accepted");
            d.heads > 0 ? ++headChanged : ++digitChanged;
        }
    }
    QCOMPARE(form.frameCounts().accepted, acceptedCount);

    // Back in step within two frames of every fault the window saw.
    const auto partlyUnread = [&](qsizetype from, qsizetype to) {
        return std::any_of(unread.begin(), unread.end(), [&](const auto& u) { return u.first < to && from < u.second; });
    };
    for (std::size_t j = 0; j + 2 < sent.frames.size(); ++j) {
        if (sent.frames[j].damage == "clean")
            continue;
        ++damagedFrames;
        if (sent.starts[j] < firstSeen || sent.frames[j + 1].damage != "clean"
            || sent.frames[j + 2].damage != "clean" || partlyUnread(sent.starts[j], sent.starts[j + 2] + kFrame))
            continue;
        QVERIFY2(accepted[j + 2], qPrintable(QStringLiteral("frame %1 after a fault was not taken").arg(j + 3)));
    }

    // Every captured line is one a reading of the window made.
    int capturedRaw = 0;
    const QStringList captured = listLines(*form.findChild<QListWidget*>(QStringLiteral("List1")));
    for (const QString& line : captured) {
        QVERIFY2(capturable.contains(line), qPrintable(line));
        capturedRaw += capturableRaw.contains(line);
    }

    if (kMemoryMeasurable)
        QVERIFY2(rssLate - rssEarly <= 2048, qPrintable(QStringLiteral("memory grew %1 KiB").arg(rssLate - rssEarly)));
    const double share = acceptedCount ? 100.0 / acceptedCount : 0.0;
    qInfo("%s: %zu frames on the line, %d damaged, %d lost; %zu reads, %d of them rejected by the rule; %d accepted, "
          "%lld unchecked; accepted with a digit changed into another: %d (%.2f %%), with the front of a number "
          "changed (space, sign, first digit): %d (%.2f %%); %lld lines captured, %d of them raw from unchecked "
          "frames; memory %+lld KiB",
          QTest::currentDataTag(), sent.frames.size(), damagedFrames, sent.lost, seen.size(), damagedReads,
          acceptedCount, form.frameCounts().unchecked, digitChanged, digitChanged * share, headChanged,
          headChanged * share, qsizetype(captured.size()), capturedRaw, rssLate - rssEarly);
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
