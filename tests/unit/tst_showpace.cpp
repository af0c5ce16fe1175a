// When the window shows the newest state: streams of frames given to the pace
// on a clock this test drives, the wake-ups it asks for coming when asked
// (or late, as a busy timer comes), and what was shown when. The display
// refreshes 60 times a second.
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/showpace.h"

using namespace kolmir;
using namespace std::chrono_literals;
using Time = ShowPace::Time;

namespace {

constexpr ShowPace::Duration kRefresh = 16666667ns;   // a display at 60 Hz

// Frames as the line brings them: `count` turns `interval` apart, each
// bringing `batch` frames at once; `jitter` moves every odd turn that much later.
struct Stream {
    ShowPace::Duration interval{};
    int count = 0;
    int batch = 1;
    ShowPace::Duration jitter{};
};

// When the newest frame taken so far was shown, numbered from 0.
struct Show {
    Time at;
    int newest;
};

struct Run {
    std::vector<Time> arrivals;   // of each frame
    std::vector<Show> shows;
    int wakeUps = 0;
};

// Runs the stream through the pace, as the window does: at each turn that
// brings frames, and at each wake-up it asked for (`late` after the time
// asked), it shows the newest state when the pace says so. The clock starts
// well away from zero, as a window's does by the time frames come.
Run run(ShowPace& pace, const Stream& stream, ShowPace::Duration late = 0ns)
{
    Run r;
    const Time start = 1s;
    int newest = -1;
    auto show = [&](Time at) {
        r.shows.push_back({at, newest});
        pace.shown(at);
    };
    auto wakeUpsUntil = [&](Time limit) {
        // Bounded: a pace that asks again and again without showing fails below.
        for (int guard = 0; guard < 1000 && pace.wakeAt() && *pace.wakeAt() + late <= limit; ++guard) {
            const Time at = *pace.wakeAt() + late;
            ++r.wakeUps;
            if (pace.due(at))
                show(at);
        }
    };
    for (int turn = 0; turn < stream.count; ++turn) {
        const Time at = start + turn * stream.interval + (turn % 2 ? stream.jitter : 0ns);
        wakeUpsUntil(at);
        for (int i = 0; i < stream.batch; ++i)
            r.arrivals.push_back(at);
        newest += stream.batch;
        if (pace.arrived(at))
            show(at);
    }
    wakeUpsUntil(start + stream.count * stream.interval + 10s);
    return r;
}

// How long after it came each frame, or a newer one, was shown; -1 for never.
std::vector<ShowPace::Duration> latencies(const Run& r)
{
    std::vector<ShowPace::Duration> out;
    auto show = r.shows.begin();
    for (int frame = 0; frame < int(r.arrivals.size()); ++frame) {
        while (show != r.shows.end() && show->newest < frame)
            ++show;
        out.push_back(show == r.shows.end() ? -1ns : show->at - r.arrivals[std::size_t(frame)]);
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Stream)

class tst_ShowPace : public QObject {
    Q_OBJECT

private slots:
    void streamIsShownFreshAndEndsOnItsLastFrame_data();
    void streamIsShownFreshAndEndsOnItsLastFrame();
    void showsFollowTheDisplaysRefresh();
    void nothingWaitsOnceShown();
};

void tst_ShowPace::streamIsShownFreshAndEndsOnItsLastFrame_data()
{
    QTest::addColumn<Stream>("stream");
    QTest::addColumn<qint64>("lateNs");         // how late each wake-up comes
    QTest::addColumn<bool>("everyFrameShown");  // each frame shown as the newest once
    QTest::addColumn<int>("maxShows");          // -1: not counted
    QTest::addColumn<int>("maxWakeUps");        // -1: not counted

    // 28800 baud: 41 characters of 11 bits, 15.66 ms apart, faster than the
    // display. Each third frame is shown as it comes, the two between it
    // within two refreshes of theirs; no wake-up is needed.
    QTest::newRow("stream at 64 frames a second") << Stream{15659722ns, 640} << qint64(0) << false << 214 << 0;
    QTest::newRow("64 frames a second, uneven")
        << Stream{15659722ns, 640, 1, 900us} << qint64(0) << false << -1 << -1;
    QTest::newRow("64 frames a second, wake-ups late")
        << Stream{15659722ns, 640} << qint64(700000) << false << 214 << 0;
    // 9600 baud: 46.98 ms apart, slower than two refreshes: each as it comes.
    QTest::newRow("stream at 21.3 frames a second") << Stream{46979167ns, 213} << qint64(0) << true << 213 << 0;
    // Three frames and the line falls silent: the first as it comes, the
    // last a refresh after it.
    QTest::newRow("stream that stops") << Stream{15659722ns, 3} << qint64(0) << false << 2 << 1;
    // As fast as the line takes them: 400 frames a turn, 4,000 turns a
    // second, for a second: shown every two refreshes.
    QTest::newRow("flood") << Stream{250us, 4000, 400} << qint64(0) << false << 32 << 1;
}

// While frames come, every frame, or a newer one, is on the screen within two
// refreshes of its coming; the last is shown within one, with nothing after
// it to bring it.
void tst_ShowPace::streamIsShownFreshAndEndsOnItsLastFrame()
{
    QFETCH(Stream, stream);
    QFETCH(qint64, lateNs);
    QFETCH(bool, everyFrameShown);
    QFETCH(int, maxShows);
    QFETCH(int, maxWakeUps);

    ShowPace pace(kRefresh);
    const Run r = run(pace, stream, std::chrono::nanoseconds(lateNs));
    const std::vector<ShowPace::Duration> waited = latencies(r);
    QVERIFY(!pace.pending());
    QCOMPARE(r.shows.back().newest, int(r.arrivals.size()) - 1);

    const ShowPace::Duration late(lateNs);
    for (std::size_t frame = 0; frame < waited.size(); ++frame)
        QVERIFY2(waited[frame] >= 0ns && waited[frame] <= 2 * kRefresh + late,
                 qPrintable(QStringLiteral("frame %1 waited %2 ns").arg(frame).arg(waited[frame].count())));
    QVERIFY2(waited.back() <= kRefresh + late, qPrintable(QString::number(waited.back().count())));

    if (everyFrameShown) {
        for (std::size_t i = 0; i < r.shows.size(); ++i)
            QCOMPARE(r.shows[i].newest, int(i));
    }
    // How often a paint comes is what the window costs.
    if (maxShows >= 0)
        QVERIFY2(int(r.shows.size()) <= maxShows, qPrintable(QString::number(r.shows.size())));
    if (maxWakeUps >= 0)
        QVERIFY2(r.wakeUps <= maxWakeUps, qPrintable(QString::number(r.wakeUps)));
}

// A display shows one picture a refresh: never two shows within one, to the
// millisecond a timer counts.
void tst_ShowPace::showsFollowTheDisplaysRefresh()
{
    for (const Stream& stream : {Stream{15659722ns, 640}, Stream{250us, 4000, 400}, Stream{5ms, 500},
                                 Stream{17ms, 100}}) {
        ShowPace pace(kRefresh);
        const Run r = run(pace, stream);
        for (std::size_t i = 1; i < r.shows.size(); ++i)
            QVERIFY2(r.shows[i].at - r.shows[i - 1].at > kRefresh - 1ms,
                     qPrintable(QStringLiteral("shows %1 and %2").arg(i - 1).arg(i)));
    }
}

// Once shown, nothing waits and no wake-up is asked for; the next frame,
// after a pause, is shown as it comes.
void tst_ShowPace::nothingWaitsOnceShown()
{
    ShowPace pace(kRefresh);
    QVERIFY(!pace.pending());
    QVERIFY(pace.arrived(1s));
    pace.shown(1s);
    QVERIFY(!pace.pending());
    QVERIFY(!pace.wakeAt());
    QVERIFY(pace.arrived(2s));
}

QTEST_GUILESS_MAIN(tst_ShowPace)
#include "tst_showpace.moc"
