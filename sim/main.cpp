// kolmir-sim: a simulated readout on a pseudo-terminal. The master side is the device; whoever
// opens the slave path (the program, a test) is the serial port it is plugged into.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "device.h"
#include "faults.h"
#include "options.h"

namespace kolmir {

namespace {

constexpr long long kBitsPerFrame = static_cast<long long>(kSimFrameLength) * 11;
constexpr long long kNanosecondsPerSecond = 1'000'000'000;

// In flood mode frames are handed over in chunks of about this size.
constexpr std::size_t kFloodChunk = 4096;

// Before it vanishes, the device lets the reader take what is already on the line, for so long.
constexpr std::chrono::seconds kVanishGrace { 2 };
constexpr std::chrono::milliseconds kVanishCheck { 20 };

volatile std::sig_atomic_t g_endRequested = 0;

void onEndSignal(int)
{
    g_endRequested = 1;
}

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

class Descriptor {
public:
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct PseudoTerminal {
    Descriptor master;
    // Held open and never read: closing and reopening the port on the other side then never
    // hangs up the master, and the raw mode set through it means nothing is echoed back.
    Descriptor slave;
    std::string path;
};

bool openPseudoTerminal(PseudoTerminal& pty, std::string& error)
{
    pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY));
    if (pty.master.get() < 0) {
        error = systemError("cannot open a pseudo-terminal");
        return false;
    }
    if (::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0) {
        error = systemError("cannot unlock the pseudo-terminal");
        return false;
    }
    const char* name = ::ptsname(pty.master.get());
    if (name == nullptr) {
        error = systemError("cannot name the pseudo-terminal");
        return false;
    }
    pty.path = name;
    pty.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (pty.slave.get() < 0) {
        error = systemError("cannot open " + pty.path);
        return false;
    }
    termios raw {};
    if (::tcgetattr(pty.slave.get(), &raw) != 0) {
        error = systemError("cannot read the settings of " + pty.path);
        return false;
    }
    ::cfmakeraw(&raw);
    if (::tcsetattr(pty.slave.get(), TCSANOW, &raw) != 0) {
        error = systemError("cannot set " + pty.path + " raw");
        return false;
    }
    if (::fcntl(pty.master.get(), F_SETFL, O_NONBLOCK) != 0) {
        error = systemError("cannot make the pseudo-terminal non-blocking");
        return false;
    }
    return true;
}

// A symbolic link to the device under a fixed name. Only a symbolic link is ever replaced, and
// at the end the link is removed only while it still points at this device.
class DeviceLink {
public:
    DeviceLink() = default;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    ~DeviceLink() { remove(); }

    bool make(const std::string& path, const std::string& target, std::string& error)
    {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                error = path + " exists and is not a symbolic link; it is left as it is";
                return false;
            }
            if (::unlink(path.c_str()) != 0) {
                error = systemError("cannot replace the symbolic link " + path);
                return false;
            }
        } else if (errno != ENOENT) {
            error = systemError("cannot look at " + path);
            return false;
        }
        if (::symlink(target.c_str(), path.c_str()) != 0) {
            error = systemError("cannot make the symbolic link " + path);
            return false;
        }
        m_path = path;
        m_target = target;
        return true;
    }

    void remove()
    {
        if (m_path.empty())
            return;
        std::vector<char> pointee(m_target.size() + 2);
        const ssize_t n = ::readlink(m_path.c_str(), pointee.data(), pointee.size());
        if (n >= 0 && std::string(pointee.data(), std::size_t(n)) == m_target)
            ::unlink(m_path.c_str());
        m_path.clear();
    }

private:
    std::string m_path;
    std::string m_target;
};

class CommandLog {
public:
    explicit CommandLog(SimClock::time_point start)
        : m_start(start)
    {
    }
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;
    ~CommandLog()
    {
        if (m_file != nullptr)
            std::fclose(m_file);
    }

    bool open(const std::string& path, std::string& error)
    {
        m_file = std::fopen(path.c_str(), "w");
        if (m_file == nullptr) {
            error = systemError("cannot write the log " + path);
            return false;
        }
        return true;
    }

    void record(const std::vector<CommandEvent>& events)
    {
        if (m_file == nullptr || events.empty())
            return;
        const auto steadyNow = SimClock::now();
        timespec wallNow {};
        ::clock_gettime(CLOCK_REALTIME, &wallNow);
        for (const CommandEvent& e : events) {
            // A byte given up is logged a little after it came; its line shows when it came.
            const long long agoNs
                = std::chrono::duration_cast<std::chrono::nanoseconds>(steadyNow - e.when).count();
            const long long wallNs
                = static_cast<long long>(wallNow.tv_sec) * kNanosecondsPerSecond + wallNow.tv_nsec - agoNs;
            timespec wall { static_cast<time_t>(wallNs / kNanosecondsPerSecond),
                            static_cast<long>(wallNs % kNanosecondsPerSecond) };
            tm local {};
            ::localtime_r(&wall.tv_sec, &local);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
            const double sinceStart = std::chrono::duration<double>(e.when - m_start).count();
            const char* meaning = commandMeaning(e.byte);
            std::string what;
            switch (e.kind) {
            case CommandEvent::Kind::Command:
                what = meaning;
                break;
            case CommandEvent::Kind::Unknown:
                what = "unknown command, ignored";
                break;
            case CommandEvent::Kind::Unpaired:
                what = std::string(meaning != nullptr ? meaning : "unknown byte") + ", not doubled, ignored";
                break;
            }
            std::fprintf(m_file, "%s.%03ld +%.3f 0x%02X %s\n", stamp, wall.tv_nsec / 1'000'000, sinceStart,
                         static_cast<unsigned>(e.byte), what.c_str());
        }
        std::fflush(m_file);
    }

private:
    SimClock::time_point m_start;
    std::FILE* m_file = nullptr;
};

// Frame n of a stream is due n * 451 / baud seconds after the stream began; counting from a
// base that moves on by whole 451-second spans keeps the arithmetic exact and small.
class Pacing {
public:
    explicit Pacing(long baud)
        : m_baud(baud)
        , m_period(kBitsPerFrame * kNanosecondsPerSecond / baud)
    {
    }

    void restart(SimClock::time_point now)
    {
        m_base = now;
        m_index = 0;
    }

    SimClock::time_point due() const
    {
        return m_base + std::chrono::nanoseconds(m_index * kBitsPerFrame * kNanosecondsPerSecond / m_baud);
    }

    // A device held up (a stopped process, a loaded machine) does not send the missed frames
    // in a burst faster than its line could carry them; it starts afresh.
    void catchUp(SimClock::time_point now)
    {
        if (now - due() > 2 * m_period)
            restart(now);
    }

    void advance()
    {
        if (++m_index == m_baud) {
            m_base += std::chrono::seconds(kBitsPerFrame);
            m_index = 0;
        }
    }

private:
    long long m_baud;
    std::chrono::nanoseconds m_period;
    SimClock::time_point m_base {};
    long long m_index = 0;
};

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

int run(const SimOptions& options)
{
    const SimClock::time_point start = SimClock::now();
    std::string error;

    CommandLog log(start);
    if (!options.logPath.empty() && !log.open(options.logPath, error)) {
        std::fprintf(stderr, "kolmir-sim: %s\n", error.c_str());
        return 1;
    }

    // SIGINT and SIGTERM are let through only while waiting in ppoll, so the loop always sees
    // them there and ends in order.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGHUP);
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

    PseudoTerminal pty;
    if (!openPseudoTerminal(pty, error)) {
        std::fprintf(stderr, "kolmir-sim: %s\n", error.c_str());
        return 1;
    }
    DeviceLink link;
    if (!options.linkPath.empty() && !link.make(options.linkPath, pty.path, error)) {
        std::fprintf(stderr, "kolmir-sim: %s\n", error.c_str());
        return 1;
    }

    std::printf("%s\n", pty.path.c_str());
    std::fflush(stdout);

    std::random_device entropy;
    const std::uint64_t seed = options.seed.value_or((std::uint64_t(entropy()) << 32) | entropy());
    LineFaults faults(options.faults, seed);
    SimDevice device(start);
    Pacing pacing(options.baud);
    std::uint64_t streamStarts = 0;
    long long framesSent = 0;
    std::string out;
    const int master = pty.master.get();

    const auto limitReached = [&] { return options.frames && framesSent >= *options.frames; };
    const auto nextFrame = [&](SimClock::time_point now) {
        ++framesSent;
        return faults.apply(device.frame(now));
    };
    // Returns the number of bytes the line took; fails only on a broken pseudo-terminal.
    const auto send = [&](std::size_t& taken) {
        taken = 0;
        if (out.empty())
            return true;
        const ssize_t n = ::write(master, out.data(), out.size());
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        taken = std::size_t(n);
        out.erase(0, taken);
        return true;
    };

    while (!g_endRequested) {
        SimClock::time_point now = SimClock::now();
        log.record(device.expire(now));
        if (device.streamStarts() != streamStarts) {
            // Power-on is the first start; the faults are armed for it already.
            if (streamStarts != 0)
                faults.streamStarted();
            streamStarts = device.streamStarts();
            pacing.restart(now);
        }

        std::size_t taken = 0;
        if (device.streaming() && !options.flood) {
            pacing.catchUp(now);
            while (!limitReached() && pacing.due() <= now) {
                pacing.advance();
                // While the last frame is still going out, this one is lost; so is one the
                // line has no room for at all.
                if (!out.empty()) {
                    ++framesSent;
                    continue;
                }
                out = nextFrame(now);
                if (!send(taken))
                    break;
                if (taken == 0)
                    out.clear();
            }
        } else if (device.streaming()) {
            while (!limitReached() && out.size() < kFloodChunk)
                out += nextFrame(now);
        }
        if (device.singleOwed() && out.empty() && !limitReached())
            out = nextFrame(now);

        if (!send(taken)) {
            std::fprintf(stderr, "kolmir-sim: %s\n", systemError("cannot write to " + pty.path).c_str());
            return 1;
        }
        if (limitReached() && out.empty()) {
            waitForReader(pty.slave.get(), waitMask);
            return 0;
        }

        // Wait for the next frame, the end of a command pair window, room on the line or a
        // command, whichever comes first.
        std::optional<SimClock::time_point> wakeAt = device.pairDeadline();
        bool busy = false;
        if (device.streaming() && !limitReached()) {
            if (!options.flood)
                wakeAt = wakeAt ? std::min(*wakeAt, pacing.due()) : pacing.due();
            else if (out.empty())
                busy = true;
        }
        pollfd line { master, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0 };
        now = SimClock::now();
        timespec timeout = busy ? timespec {} : wakeAt ? untilThen(*wakeAt, now) : timespec {};
        const int ready = ::ppoll(&line, 1, busy || wakeAt ? &timeout : nullptr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "kolmir-sim: %s\n", systemError("cannot wait for " + pty.path).c_str());
            return 1;
        }
        if (line.revents & POLLIN) {
            char bytes[256];
            const ssize_t n = ::read(master, bytes, sizeof bytes);
            if (n > 0) {
                log.record(device.receive(std::string_view(bytes, std::size_t(n)), SimClock::now()));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::fprintf(stderr, "kolmir-sim: %s\n", systemError("cannot read from " + pty.path).c_str());
                return 1;
            }
        } else if (line.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            std::fprintf(stderr, "kolmir-sim: the pseudo-terminal %s was hung up\n", pty.path.c_str());
            return 1;
        }
    }
    return 0;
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
