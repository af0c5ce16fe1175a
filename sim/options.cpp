/*
 * Turns the command line into a ParsedOptions and supplies the help text. parseOptions walks the
 * arguments once, splits a long option from a value joined to it by "=", and hands numeric text to
 * strict converters that store a result only on success. The first bad argument ends the walk with
 * error set, so a caller has to look at error before it uses help or the options, which may be
 * half filled by then. Nothing is opened here; paths are only required not to be empty.
 */
#include "sim/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kolmir {

namespace {

// Accepts decimal digits with an optional minus sign, within lowest to highest inclusive. On
// failure value keeps what it held. "12" and "-3" can pass; "+5", " 5" and "5x" cannot.
bool wholeNumber(const std::string& text, long long lowest, long long highest, long long& value)
{
    // strtoll would also take leading blanks and a plus sign.
    if (text.empty() || (text.front() != '-' && (text.front() < '0' || text.front() > '9')))
        return false;
    // strtoll reports overflow through errno but does not clear it on success, so an older error
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The end check catches trailing text, as in "12k", and also a lone "-": nothing is converted
    // then, and end points back at the minus sign.
    if (errno != 0 || *end != '\0' || parsed < lowest || parsed > highest)
        return false;
    value = parsed;
    return true;
}

bool unsignedNumber(const std::string& text, std::uint64_t& value)
{
    // The minus sign has to be refused before the call, because strtoull accepts "-1" and wraps it
    // round to the largest value without an error.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    // There is no range to pass in: every value the type can hold is allowed, and a larger one
    // sets errno.
    if (errno != 0 || *end != '\0')
        return false;
    value = parsed;
    return true;
}

bool rate(const std::string& text, double& value)
{
    // Lets ".5" and "1e-3" through but keeps out signs, blanks and the words "nan" and "inf",
    // which strtod would accept.
    if (text.empty() || (text.front() != '.' && (text.front() < '0' || text.front() > '9')))
        return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // A lone "." passes the first test but converts nothing, so end still points at it. Both
    // bounds are allowed: at 0 LineFaults skips the fault, at 1 it hits each byte.
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < 0.0 || parsed > 1.0)
        return false;
    value = parsed;
    return true;
}

} // namespace

// Later options overwrite earlier ones, so "--baud 9600 --baud 19200" ends with the second if both
// are in range. --help does not stop the walk, so a mistake after it is still reported.
ParsedOptions parseOptions(int argc, char** argv)
{
    ParsedOptions result;
    SimOptions& o = result.options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> inlineValue;
        // Only the first "=" splits, so "--link=a=b" gives the value "a=b". Short options and
        // plain arguments are left whole.
        if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.erase(eq);
        }

        const auto flag = [&](bool& target) {
            if (inlineValue) {
                // Setting error is enough to stop: the check at the end of the loop body sees it,
                // and target stays unchanged.
                result.error = name + " takes no value";
                return;
            }
            target = true;
        };
        // Fetches the option's value from behind the "=" or from the next argument. False means
        // that error is already set and the caller must not convert target.
        const auto value = [&](std::string& target) {
            if (inlineValue) {
                target = *inlineValue;
            } else if (i + 1 < argc) {
                // Advancing i keeps the loop from reading the value as an option. The next
                // argument is taken whatever it looks like, so "--log --flood" names a file
                // "--flood".
                target = argv[++i];
            } else {
                result.error = name + " needs a value";
                return false;
            }
            return true;
        };

        std::string text;
        if (name == "--help" || name == "-h") {
            flag(result.help);
        } else if (name == "--join-mid-frame") {
            flag(o.faults.joinMidFrame);
        } else if (name == "--flood") {
            flag(o.flood);
        } else if (name == "--baud") {
            long long n = 0;
            if (value(text)) {
                if (wholeNumber(text, kLowestBaud, kHighestBaud, n))
                    o.baud = static_cast<long>(n);
                else
                    result.error = "--baud needs a whole number from " + std::to_string(kLowestBaud) + " to "
                        + std::to_string(kHighestBaud) + ", not \"" + text + "\"";
            }
        } else if (name == "--noise") {
            // The && keeps the message from value() when no value was given; converting the empty
            // text would replace it with a misleading one.
            if (value(text) && !rate(text, o.faults.noiseRate))
                result.error = "--noise needs a rate from 0 to 1, not \"" + text + "\"";
        } else if (name == "--parity-errors") {
            if (value(text) && !rate(text, o.faults.parityRate))
                result.error = "--parity-errors needs a rate from 0 to 1, not \"" + text + "\"";
        } else if (name == "--drop") {
            // 0 is refused although FaultSettings reads it as "never"; that state comes from
            // leaving the option out.
            if (value(text) && !wholeNumber(text, 1, 1'000'000'000, o.faults.dropEvery))
                result.error = "--drop needs a whole number of frames, at least 1, not \"" + text + "\"";
        } else if (name == "--frames") {
            // Unlike --drop, 0 is a valid count here. The number goes through n, so o.frames is
            // touched only once the text has passed.
            long long n = 0;
            if (value(text)) {
                if (wholeNumber(text, 0, 1'000'000'000'000'000, n))
                    o.frames = n;
                else
                    result.error = "--frames needs a whole number, at least 0, not \"" + text + "\"";
            }
        } else if (name == "--seed") {
            std::uint64_t n = 0;
            if (value(text)) {
                if (unsignedNumber(text, n))
                    o.seed = n;
                else
                    result.error = "--seed needs a whole number, at least 0, not \"" + text + "\"";
            }
        } else if (name == "--link") {
            // An empty path means "no link wanted" to run(), so "--link=" would be ignored in
            // silence without this check. The same holds for the two log files below.
            if (value(o.linkPath) && o.linkPath.empty())
                result.error = "--link needs a path";
        } else if (name == "--log") {
            if (value(o.logPath) && o.logPath.empty())
                result.error = "--log needs a file name";
        } else if (name == "--frames-log") {
            if (value(o.framesLogPath) && o.framesLogPath.empty())
                result.error = "--frames-log needs a file name";
        } else if (name.starts_with("-")) {
            // Has to follow the known options, as they begin with "-" too. It also catches a lone
            // "-" and "-h=1". The name has lost any "=" part by now, so "--speed=9" is reported as
            // "--speed".
            result.error = "unknown option " + name;
        } else {
            result.error = "unexpected argument \"" + name + "\"";
        }
        // One check serves all branches, and leaving at once keeps a later argument from replacing
        // the first message.
        if (!result.error.empty())
            return result;
    }
    return result;
}

std::string helpText()
{
    // The text begins right after the opening parenthesis, so no blank line comes first. Its
    // numbers are plain text and not built from the constants: the 0.5 s search and the 0.25 s
    // pair window, for example, repeat kReferenceTravel and kCommandPairWindow, so a change there
    // has to be made here by hand. The frame rate follows from the line: 28800 / (41 * 11) is
    // about 64.
    return R"(Usage: kolmir-sim [options]

A simulated three-axis readout on a pseudo-terminal, for demonstrations and
tests. Prints the device path of the pseudo-terminal as its first line, then
sends reading frames there from power-on until a stop command. Ends on Ctrl+C
or SIGTERM.

Options:
  --baud N          pace the frames as a line at N baud carries them, 41
                    characters of 11 bits each (default 28800: about 64
                    frames a second)
  --link PATH       also make PATH a symbolic link to the device; an existing
                    symbolic link there is replaced, anything else is left
                    alone; the link is removed at exit
  --noise RATE      replace each byte sent by a different, random one with
                    probability RATE (0 to 1)
  --parity-errors RATE
                    deliver each byte sent, with probability RATE (0 to 1),
                    as a terminal driver that checks parity without marking
                    errors delivers a byte with a parity error: as a NUL
                    byte (0x00)
  --drop N          lose one byte of every Nth frame sent
  --join-mid-frame  start each stream (power-on, continuous reading, restart)
                    in the middle of a frame, as a reader that joins a
                    running stream sees it
  --flood           no pacing: frames as fast as the pseudo-terminal takes
                    them
  --frames N        after N frames, sent or lost, the device vanishes: once
                    the reader has taken what is on the line (or 2 s have
                    passed), the pseudo-terminal closes and the simulator
                    ends
  --log FILE        write every command received to FILE, one line each: time
                    stamp, seconds since start, the byte in hex, its meaning
  --frames-log FILE
                    write every frame the device makes to FILE, one line
                    each, six fields separated by tabs: its number, from
                    1; "sent", or "lost" when the line had no room for it
                    (a paced frame due while the line was full or still
                    busy, or one still waiting when the simulator ended);
                    its damage: "clean", or the faults that hit it joined
                    by "+" in this order: "cut" (joined mid-frame), "drop",
                    "noise", "parity"; the frame as the device made it,
                    without its line feed (40 characters); the bytes that
                    went on the line, two upper-case hex digits each, when
                    damaged, else "-"; when its last byte went on the line,
                    in microseconds of the system's monotonic clock
                    (CLOCK_MONOTONIC), else "-". A lost frame is "clean",
                    "-" and "-".
                    Written through a buffer, flushed whenever the device
                    waits; complete once the simulator has ended (Ctrl+C,
                    SIGTERM, or after --frames N)
  --seed N          seed of the random faults (default: a new one each run);
                    a seed hits the same frames sent in the same places
  --help            show this text

Frames: "X", the X, Y and Z values written with three decimals right-aligned
in 12 characters and separated by a space, a reference status digit 0 to 7
(bit 0 X, bit 1 Y, bit 2 Z found), a line feed: 41 characters.
Commands, each byte sent twice: 0x1F, 0x20, 0x21 zero X, Y, Z; 0x23 zero all;
0x24, 0x25, 0x26 find the X, Y, Z reference point; 0x29 continuous reading;
0x2C single reading; 0x1E restart; 0x2A stop. Other bytes are ignored.

Only the frame layout and the command bytes are the device's. Everything else
is this simulator's own model of it: X and Y go round a circle of 25 mm radius
in 16 s, Z steps by 0.5 every 1.5 s between -2.5 and 2.5; a zeroed axis reads
0.000 in the next frame and moves on from there; a reference search finds its
mark after 0.5 s; the two bytes of a command must arrive within 0.25 s; a
single reading stops the stream and sends one frame; restart clears the zeros
and reference marks and streams again; a paced frame the pseudo-terminal has
no room for is lost, as it would be on a line nobody reads.

Exit status: 0 on a normal end, 1 on a failure, 2 on a bad command line.
)";
}

} // namespace kolmir
