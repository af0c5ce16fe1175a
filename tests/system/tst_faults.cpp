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

// One stretch the receive path took, as it was told.
struct SeenStretch {
    Taken::Kind kind;
    QByteArray bytes;
    std::uint64_t at;
    Verdict verdict;
};

// A stretch of the line the window read, one for each open of the port: where
// it lies on the line and where among the bytes taken it begins.
struct ReadStretch {
    qsizetype lineStart = 0;
    qsizetype length = 0;
    std::uint64_t takenStart = 0;
};

// The stretches of the line the window read. Each open is told first (an
// empty join when it met a frame start); what follows until the next lies
// unbroken on the line. Empty when a stretch is not found there.
std::vector<ReadStretch> locateStretches(const std::vector<SeenStretch>& seen, const QByteArray& line)
{
    std::vector<ReadStretch> stretches;
    std::vector<QByteArray> bytes;
    for (const SeenStretch& t : seen) {
        if (t.kind == Taken::Kind::Joined || stretches.empty()) {
            stretches.push_back({0, 0, t.at});
            bytes.emplace_back();
        }
        // A read out of step used only its first byte: the next stretch repeats the rest.
        QByteArray& b = bytes.back();
        const qsizetype offset = qsizetype(t.at - stretches.back().takenStart);
        if (b.size() < offset + t.bytes.size())
            b.resize(offset + t.bytes.size());
        b.replace(offset, t.bytes.size(), t.bytes);
    }
    qsizetype cursor = 0;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const qsizetype at = bytes[i].isEmpty() ? cursor : line.indexOf(bytes[i], cursor);
        if (at < 0)
            return {};
        stretches[i].lineStart = at;
        stretches[i].length = bytes[i].size();
        cursor = at + bytes[i].size();
    }
    return stretches;
}

// The suite's rule, written out here on its own: of the frames that lie whole
// within a stretch the window read, exactly those the frames log calls clean
// are accepted, whatever happened to their neighbours. None more: a frame
// with a lost byte or a parity error is never taken. (Noise can turn a digit
// into another digit, which no check of the bytes can see; such frames are
// judged by what they show, below.)
std::vector<bool> framesToAccept(const SentStream& sent, const std::vector<ReadStretch>& stretches)
{
    std::vector<bool> expected(sent.frames.size(), false);
    for (std::size_t j = 0; j < sent.frames.size(); ++j) {
        const qsizetype from = sent.starts[j];
        const qsizetype to = from + sent.frames[j].clean.size();
        const bool read = std::any_of(stretches.begin(), stretches.end(), [&](const ReadStretch& r) {
            return r.lineStart <= from && to <= r.lineStart + r.length;
        });
        expected[j] = read && sent.frames[j].damage == "clean";
    }
    return expected;
}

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
    // A byte lost in every Nth frame: from every frame damaged to one in fifty.
    for (const int n : {1, 2, 3, 5, 50}) {
        const QString every = QString::number(n);
        QTest::addRow("drop a byte every %d", n) << QStringList{"--drop", every} + seed7 << false << 0;
        QTest::addRow("drop a byte every %d, joined mid-frame, restarted", n)
            << QStringList{"--drop", every, "--join-mid-frame"} + seed9 << false << 2;
    }
    QTest::newRow("drop a byte every 2, parity errors 0.01")
        << QStringList{"--drop", "2", "--parity-errors", "0.01"} + seed9 << false << 0;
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
    std::vector<SeenStretch> seen;
    // Before any frame nothing can be captured; after one, what it left.
    QSet<QString> capturable, capturableRaw;
    Shown before = shownBy(form.receivePath().state());
    QStringList breaches;
    int reads = 0, opens = 0, damagedReads = 0;
    form.receivePath().setObserver([&](const Taken& t, const ReceiveState& s) {
        const QByteArray read(t.bytes.data(), qsizetype(t.bytes.size()));
        seen.push_back({t.kind, read, t.at, t.verdict});
        const Shown now = shownBy(s);
        if (t.kind != Taken::Kind::Read) {
            opens += t.kind == Taken::Kind::Joined;
            // Bytes passed over are never shown.
            if (now != before)
                breaches << QStringLiteral("passed over: ") + QString::fromLatin1(read.toHex());
            return;
        }
        ++reads;
        const Verdict outcome = t.verdict;
        const Expected expected = expectedOutcome(read);
        const bool ok = expected == Expected::Accepted ? outcome == Verdict::Accepted
            : expected == Expected::UncheckedAllowed  ? outcome == Verdict::Unchecked
                                                      : outcome == Verdict::Discarded && now == before;
        if (!ok)
            breaches << QString::fromLatin1(read.toHex());
        damagedReads += expected == Expected::Damaged;
        before = now;
        if (outcome == Verdict::Discarded)
            return;
        const QString line = captureLine(QString::fromLatin1(s.xdata), QString::fromLatin1(s.ydata),
                                         QString::fromLatin1(s.zdata));
        capturable.insert(line);
        if (outcome == Verdict::Unchecked)
            capturableRaw.insert(line);
    });
    form.show();
    QTest::mouseClick(button(form, "START"), Qt::LeftButton);
    QVERIFY2(form.running(), qPrintable(form.statusMessage()));

    // Readings are captured all along; one save is made while frames still come.
    // Reads, not accepted frames, are waited for: with every frame damaged none is.
    QTimer capture;
    connect(&capture, &QTimer::timeout, &form, [&] { button(form, "Cmdget")->click(); });
    capture.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(reads >= 300, 60000);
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
        QTRY_VERIFY_WITH_TIMEOUT(opens >= i + 2 && reads >= 300 * (i + 2), 60000);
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

    // What the window took of each open lies unbroken on the line.
    QVERIFY(!seen.empty() && seen.front().kind == Taken::Kind::Joined);
    const std::vector<ReadStretch> stretches = locateStretches(seen, sent.line);
    QVERIFY2(!stretches.empty(), "the bytes taken are not the line's");
    QCOMPARE(int(stretches.size()), 1 + restarts);

    // Every accepted read starts on a frame and carries what that frame carried,
    // or, under noise, a change no check of the bytes can see.
    std::vector<bool> accepted(sent.frames.size(), false);
    std::size_t stretch = 0, joins = 0;
    int acceptedCount = 0, digitChanged = 0, headChanged = 0;
    for (const SeenStretch& t : seen) {
        if (t.kind == Taken::Kind::Joined)
            stretch = joins++;
        if (t.kind != Taken::Kind::Read || t.verdict != Verdict::Accepted)
            continue;
        const qsizetype at = stretches[stretch].lineStart + qsizetype(t.at - stretches[stretch].takenStart);
        const auto it = std::lower_bound(sent.starts.begin(), sent.starts.end(), at);
        QVERIFY2(it != sent.starts.end() && *it == at, "an accepted read out of step");
        const std::size_t j = std::size_t(it - sent.starts.begin());
        accepted[j] = true;
        ++acceptedCount;
        const Difference d = differenceFrom(t.bytes, sent.frames[j].clean);
        if (d.digits + d.heads > 0) {
            QVERIFY2(substitutionsPossible, "a wrong reading was accepted");
            d.heads > 0 ? ++headChanged : ++digitChanged;
        }
    }
    QCOMPARE(form.frameCounts().accepted, acceptedCount);

    // Accepted: every clean frame the window read whole, whatever stood around
    // it; none more, but under noise frames whose damage no check can see.
    const std::vector<bool> expected = framesToAccept(sent, stretches);
    QStringList missed, extra;
    int clean = 0, cleanRead = 0, damagedFrames = 0;
    for (std::size_t j = 0; j < sent.frames.size(); ++j) {
        clean += sent.frames[j].damage == "clean";
        cleanRead += expected[j];
        damagedFrames += sent.frames[j].damage != "clean";
        if (expected[j] && !accepted[j])
            missed << QString::number(j + 1);
        if (accepted[j] && !expected[j] && !(substitutionsPossible && sent.frames[j].damage.contains("noise")))
            extra << QString::number(j + 1) + u' ' + QString::fromLatin1(sent.frames[j].damage);
    }
    QVERIFY2(missed.isEmpty(), qPrintable(QStringLiteral("clean frames not accepted: ") + missed.join(u' ')));
    QVERIFY2(extra.isEmpty(), qPrintable(QStringLiteral("damaged frames accepted: ") + extra.join(u' ')));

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
    const ReceiveCounts& c = form.receivePath().state().counts;
    qInfo("%s: %zu frames on the line, %d clean, %d damaged, %d lost; %d clean frames read whole, %d accepted "
          "(%d of them not clean); %d reads, %d of them rejected by the rule; %lld unchecked, %lld discarded, "
          "%lld joined mid-frame; accepted with a digit changed into another: %d (%.2f %%), with the front of a "
          "number changed (space, sign, first digit): %d (%.2f %%); %lld lines captured, %d of them raw from "
          "unchecked frames; memory %+lld KiB",
          QTest::currentDataTag(), sent.frames.size(), clean, damagedFrames, sent.lost, cleanRead, acceptedCount,
          acceptedCount - cleanRead, reads, damagedReads, c.unchecked, c.discarded, c.joined, digitChanged,
          digitChanged * share, headChanged, headChanged * share, qsizetype(captured.size()), capturedRaw,
          rssLate - rssEarly);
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
    // (whole frames, and at most one cut by it); everything after is taken.
    const ReceiveState& s = form.receivePath().state();
    const std::uint64_t line = std::uint64_t(kFrames) * kFrame;
    QVERIFY(s.bytesTaken <= line);
    const std::uint64_t beforeOpen = line - s.bytesTaken;
    const bool cut = beforeOpen % kFrame != 0;
    // A frame the open cut is joined: its tail is passed over, and the next is taken.
    QCOMPARE(s.counts.unchecked, 0);
    QCOMPARE(s.counts.discarded, 0);
    QCOMPARE(s.counts.joined, cut ? 1 : 0);
    QCOMPARE(std::uint64_t(s.counts.accepted), kFrames - (beforeOpen + kFrame - 1) / kFrame);
    if (kMemoryMeasurable)
        QVERIFY2(rssLate - rssEarly <= 2048, qPrintable(QStringLiteral("memory grew %1 KiB").arg(rssLate - rssEarly)));
    qInfo("flood: %lld frames accepted, %llu bytes dropped by the open; %.0f frames a second; memory %+lld KiB",
          s.counts.accepted, static_cast<unsigned long long>(beforeOpen),
          (s.counts.accepted - acceptedEarly) / seconds, rssLate - rssEarly);
}

QTEST_MAIN(tst_Faults)
#include "tst_faults.moc"
