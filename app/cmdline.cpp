/*
 * Turns the program's arguments into a decision: run, or give back a text or a request and end.
 * parseCommandLine first passes them through withoutToolkitOptions, because its parser refuses
 * options it does not know, Qt's own among them. It then looks for errors, bare arguments, help,
 * version and the port listing in that order, and the first that applies decides the result. It
 * prints nothing and opens no port; that is left to the caller. rawOptionValue finds a device name
 * in the undecoded argument bytes, and portListLines formats the ports found.
 */
#include "app/cmdline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>

namespace kolmir {

namespace {

// The form that would have worked: a bare device was meant for COM1, a second one for COM2.
QString rightForm(const QString& program, const QStringList& bare)
{
    // Called only with at least one bare argument. A third and later ones have no port to go to
    // and are left out: a, b and c give "kolmir --com1 a --com2 b".
    QString form = program + QStringLiteral(" --com1 ") + bare.value(0);
    if (bare.size() > 1)
        form += QStringLiteral(" --com2 ") + bare.value(1);
    return form;
}

} // namespace

QStringList withoutToolkitOptions(const QStringList& arguments)
{
    // The options every Qt program takes, given with one dash or two: those with a value of
    // their own after them, those whose value is joined with '=', and plain switches.
    static const QStringList kWithValue = {
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("geometry"),
        QStringLiteral("qwindowtitle"), QStringLiteral("title"), QStringLiteral("qwindowicon"),
        QStringLiteral("icon"), QStringLiteral("session"), QStringLiteral("display"), QStringLiteral("name"),
        QStringLiteral("visual"), QStringLiteral("style"), QStringLiteral("stylesheet"),
    };
    static const QStringList kJoined = {
        QStringLiteral("style="), QStringLiteral("stylesheet="), QStringLiteral("qmljsdebugger="),
        QStringLiteral("dialogs="), QStringLiteral("fontengine="),
    };
    static const QStringList kSwitches = {
        QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
        QStringLiteral("dograb"), QStringLiteral("sync"),
    };

    // The program's name is kept unexamined, and an empty list stays empty.
    QStringList kept = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Everything after "--" is no option.
        if (a == u"--") {
            // The "--" goes along, so that the parser in turn takes what follows it as positional.
            kept += arguments.mid(i);
            break;
        }
        if (!a.startsWith(u'-')) {
            kept << a;
            continue;
        }
        // A lone "-" gives an empty name, which matches none of the lists, and is kept.
        const QString name = a.mid(a.startsWith(u"--") ? 2 : 1);
        if (kWithValue.contains(name)) {
            // Together with the loop's own step this drops the value too: "-platform offscreen
            // --list-ports" leaves only "--list-ports". When the option comes last, the loop just
            // ends.
            ++i;
            continue;
        }
        // kWithValue is compared with the whole name, so "style=fusion" gets past it and is caught
        // here by its prefix, without dropping the argument after it.
        const bool joined = std::any_of(kJoined.cbegin(), kJoined.cend(),
                                        [&name](const QString& prefix) { return name.startsWith(prefix); });
        if (joined || kSwitches.contains(name))
            continue;
        // Unknown options stay in, so that the parser can refuse them by name.
        kept << a;
    }
    return kept;
}

CommandLine parseCommandLine(const QStringList& arguments)
{
    const QString program = QStringLiteral("kolmir");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "KOLMIR: readout for three-axis digital measuring scales.\n"
        "Without --com1 and --com2, COM1 and COM2 are the first and second serial ports --list-ports\n"
        "prints when 开始 (start) is clicked; name any other device with --com1 DEVICE."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Display this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Display version information and exit."));
    // The port options name the devices behind COM1 and COM2: USB adapters and
    // virtual ports have names of their own, and no port list shows a pseudo-terminal.
    // Windows counts its ports as Unix does: an adapter on COM4 is COM1 when it is the only port.
    const auto byDefault = [](int port) {
        return QStringLiteral("default: the %1 port --list-ports prints when 开始 is clicked")
            .arg(port == 1 ? QStringLiteral("first") : QStringLiteral("second"));
    };
    const QCommandLineOption com1({QStringLiteral("com1")},
                                  QStringLiteral("Serial device behind COM1 (%1).").arg(byDefault(1)),
                                  QStringLiteral("DEVICE"));
    const QCommandLineOption com2({QStringLiteral("com2")},
                                  QStringLiteral("Serial device behind COM2 (%1).").arg(byDefault(2)),
                                  QStringLiteral("DEVICE"));
    const QCommandLineOption listPorts(
        {QStringLiteral("list-ports")},
        QStringLiteral("Print the serial ports of this system (device, description, maker, serial number), "
                       "one a line, and exit."));
    parser.addOptions({help, version, com1, com2, listPorts});

    CommandLine result;
    // parse() only records what it finds, where process() would print and exit by itself. It fails
    // on an unknown option or a missing value.
    if (!parser.parse(withoutToolkitOptions(arguments))) {
        result.action = CommandLine::Action::Refused;
        // One arg() call with both strings fills them in a single pass, so a "%1" inside the error
        // text is not replaced in turn.
        result.text = QStringLiteral("%1: %2\nRun '%1 --help' for the options.").arg(program, parser.errorText());
        return result;
    }
    const QStringList bare = parser.positionalArguments();
    // Comes before help and version: "kolmir /dev/ttyS0 --help" is refused, with the corrected
    // form shown.
    if (!bare.isEmpty()) {
        result.action = CommandLine::Action::Refused;
        result.text = QStringLiteral("%1: \"%2\" is not an option. A device is named with --com1 or --com2:\n"
                                     "    %3\nRun '%1 --list-ports' to see the serial ports, '%1 --help' for the options.")
                          .arg(program, bare.join(QStringLiteral("\" \"")), rightForm(program, bare));
        return result;
    }
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        result.text = QStringLiteral("%1 %2\n").arg(program, QCoreApplication::applicationVersion());
        return result;
    }
    if (parser.isSet(listPorts)) {
        result.action = CommandLine::Action::ListPorts;
        return result;
    }
    // The action is still Run, its initial value. For a repeated option value() gives the last
    // one.
    result.com1Device = parser.value(com1);
    result.com2Device = parser.value(com2);
    return result;
}

QStringList portListLines(const QList<PortEntry>& ports)
{
    if (ports.isEmpty())
        return {QStringLiteral("No serial ports found.")};
    QStringList lines;
    for (const PortEntry& port : ports) {
        QString line = port.device;
        // Appends to this port's line by reference and leaves out an empty value together with its
        // name.
        const auto field = [&line](const char* name, const QString& value) {
            if (!value.isEmpty())
                line += QStringLiteral("  %1: %2").arg(QLatin1String(name), value);
        };
        field("description", port.description);
        field("maker", port.manufacturer);
        field("serial number", port.serialNumber);
        if (!port.accessNote.isEmpty())
            line += QStringLiteral("  (%1)").arg(port.accessNote);
        lines << line;
    }
    return lines;
}

QByteArray rawOptionValue(const QByteArrayList& arguments, const QByteArray& option)
{
    QByteArray value;
    // With the '=' included, a longer name such as "--com10=X" does not match "--com1".
    const QByteArray joined = option + '=';
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray& a = arguments[i];
        if (a == "--")
            break;
        // Taking the next argument also steps over it, so a value that looks like an option is not
        // read as one. An option at the very end has no value and changes nothing. Later matches
        // overwrite earlier ones, as with the parser: "--com1 A --com1=B" gives B.
        if (a == option && i + 1 < arguments.size())
            value = arguments[++i];
        else if (a.startsWith(joined))
            value = a.mid(joined.size());
    }
    return value;
}

} // namespace kolmir
