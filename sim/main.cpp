// kolmir-sim: a simulated readout on a pseudo-terminal. The master side is the device; whoever
// opens the slave path (the program, a test) is the serial port it is plugged into.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sim/device.h"
#include "sim/logs.h"
#include "sim/options.h"
#include "sim/sender.h"
#include "sim/terminal.h"

namespace kolmir {

namespace {

constexpr long long kNanosecondsPerSecond = 1'000'000'000;

// Before it vanishes, the device lets the reader take what is already on the line, for so long.
constexpr std::chrono::seconds kVanishGrace { 2 };
constexpr std::chrono::milliseconds kVanishCheck { 20 };

volatile std::sig_atomic_t g_endRequested = 0;

void onEndSignal(int)
{
    g_endRequested = 1;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "kolmir-sim: %s\n", message.c_str());
    return 1;
}

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

timespec untilThen(SimClock::time_point then, SimClock::time_point now)
{
    const auto left = then > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(then - now)
                                 : std::chrono::nanoseconds(0);
    return timespec { static_cast<time_t>(left.count() / kNanosecondsPerSecond),
                      static_cast<long>(left.count() % kNanosecondsPerSecond) };
}

// The device vanishes once the reader has taken what is already on the line (or after a
// grace period when nobody does).
void waitForReader(int slave, const sigset_t& waitMask)
{
    const auto giveUp = SimClock::now() + kVanishGrace;
    int emptyChecks = 0;
    while (!g_endRequested && SimClock::now() < giveUp) {
        const timespec pause = untilThen(SimClock::now() + kVanishCheck, SimClock::now());
        ::ppoll(nullptr, 0, &pause, &waitMask);
        int waiting = 0;
        if (::ioctl(slave, FIONREAD, &waiting) != 0)
            return;
        // Bytes just written may not have reached the reader's queue yet: two empty looks in a
        // row count as empty.
        emptyChecks = waiting == 0 ? emptyChecks + 1 : 0;
        if (emptyChecks >= 2)
            return;
    }
}

void record(LogFile& log, const std::vector<CommandEvent>& events, SimClock::time_point start)
{
    if (!log.isOpen() || events.empty())
        return;
    // A byte given up is logged a little after it came; its line shows when it came.
    const SimClock::time_point steadyNow = SimClock::now();
    const WallClock::time_point wallNow = WallClock::now();
    for (const CommandEvent& e : events)
        log.write(commandLogLine(e, start, wallTimeOf(e.when, steadyNow, wallNow)) + '\n');
    log.flush();
}

// SIGINT, SIGTERM and SIGHUP are let through only while waiting in ppoll, so the loop always
// sees them there and ends in order. Returns the mask to wait with.
sigset_t catchEndSignals()
{
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset(&endSignals, signal);
    sigset_t waitMask;
    ::sigprocmask(SIG_BLOCK, &endSignals, &waitMask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigdelset(&waitMask, signal);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return waitMask;
}

int run(const SimOptions& options)
{
    const SimClock::time_point start = SimClock::now();
    std::string error;

    LogFile commandLog("the log");
    if (!options.logPath.empty() && !commandLog.open(options.logPath, error))
        return fail(error);
    LogFile framesLog("the frames log");
    if (!options.framesLogPath.empty() && !framesLog.open(options.framesLogPath, error))
        return fail(error);

    const sigset_t waitMask = catchEndSignals();

    PseudoTerminal pty;
    if (!openPseudoTerminal(pty, error))
        return fail(error);
    DeviceLink link;
    if (!options.linkPath.empty() && !link.make(options.linkPath, pty.path, error))
        return fail(error);

    std::printf("%s\n", pty.path.c_str());
    std::fflush(stdout);

    std::random_device entropy;
    const std::uint64_t seed = options.seed.value_or((std::uint64_t(entropy()) << 32) | entropy());
    SimSender::FrameObserver onFrame;
    if (framesLog.isOpen())
        onFrame = [&framesLog](const FrameRecord& r) { framesLog.write(framesLogLine(r)); };
    SimSender sender(options, seed, start, onFrame);
    const int master = pty.master.get();
    MasterLine line(master);

    int status = 0;
    while (!g_endRequested) {
        const SimClock::time_point now = SimClock::now();
        record(commandLog, sender.expire(now), start);
        if (!sender.service(now, line)) {
            status = fail(systemError("cannot write to " + pty.path));
            break;
        }
        if (sender.finished()) {
            framesLog.flush();
            waitForReader(pty.slave.get(), waitMask);
            break;
        }

        // Wait for the next frame, the end of a command pair window, room on the line or a
        // command, whichever comes first; what was logged is on disk before any pause.
        const SenderWait wait = sender.wait();
        if (!wait.atOnce)
            framesLog.flush();
        pollfd poll { master, static_cast<short>(POLLIN | (wait.room ? POLLOUT : 0)), 0 };
        timespec timeout = wait.until ? untilThen(*wait.until, SimClock::now()) : timespec {};
        const bool timed = wait.atOnce || wait.until;
        const int ready = ::ppoll(&poll, 1, timed ? &timeout : nullptr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            status = fail(systemError("cannot wait for " + pty.path));
            break;
        }
        if (poll.revents & POLLIN) {
            char bytes[256];
            const ssize_t n = ::read(master, bytes, sizeof bytes);
            if (n > 0) {
                record(commandLog, sender.receive(std::string_view(bytes, std::size_t(n)), SimClock::now()),
                       start);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                status = fail(systemError("cannot read from " + pty.path));
                break;
            }
        } else if (poll.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            status = fail("the pseudo-terminal " + pty.path + " was hung up");
            break;
        }
    }

    sender.end();
    for (LogFile* log : { &commandLog, &framesLog }) {
        if (!log->close(error))
            status = fail(error);
    }
    return status;
}

} // namespace

} // namespace kolmir

int main(int argc, char** argv)
{
    const kolmir::ParsedOptions parsed = kolmir::parseOptions(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "kolmir-sim: %s\nTry 'kolmir-sim --help'.\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.help) {
        std::fputs(kolmir::helpText().c_str(), stdout);
        return 0;
    }
    return kolmir::run(parsed.options);
}
