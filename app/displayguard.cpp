/*
 * Swaps in a Qt message handler for as long as a DisplayGuard stands. holdOrGiveUp queues ordinary
 * messages, which the destructor replays in order through the earlier handler; a fatal one about
 * the platform plugin becomes the line from noDisplayMessage and exit status 1. A handler is a
 * plain function, so its state is in file-level pointers, and only one guard may stand at a time.
 */
#include "app/displayguard.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kolmir {

namespace {

// The context Qt passes holds bare char pointers that need not outlive the call, so their text is
// copied. An empty string stands for a null pointer.
struct HeldMessage {
    QtMsgType type;
    std::string file;
    int line;
    std::string function;
    std::string category;
    QString text;
};

QtMessageHandler g_previous = nullptr;
QList<HeldMessage>* g_held = nullptr;
QString* g_program = nullptr;

void holdOrGiveUp(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        g_held->append({type, context.file ? context.file : "", context.line,
                        context.function ? context.function : "", context.category ? context.category : "",
                        text});
        return;
    }
    // Qt gives up this way when no platform could start; anything else fatal
    // ends the program as Qt ends it.
    if (!text.contains(QLatin1String("platform plugin"))) {
        g_previous(type, context, text);
        return;
    }
    const QString line = noDisplayMessage(*g_program, qEnvironmentVariable("DISPLAY"),
                                          qEnvironmentVariable("WAYLAND_DISPLAY"));
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    // Skips destructors and exit handlers, as the application object is only half made; hence the
    // explicit flush before it. The held messages are dropped.
    std::_Exit(1);
}

} // namespace

DisplayGuard::DisplayGuard(const QString& program)
{
    g_held = new QList<HeldMessage>;
    g_program = new QString(program);
    // Comes last, since a message may arrive as soon as the handler is in.
    g_previous = qInstallMessageHandler(holdOrGiveUp);
}

DisplayGuard::~DisplayGuard()
{
    // Comes first, so that nothing is appended to g_held while it is walked.
    qInstallMessageHandler(g_previous);
    for (const HeldMessage& m : *g_held) {
        const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                         m.function.empty() ? nullptr : m.function.c_str(),
                                         m.category.empty() ? nullptr : m.category.c_str());
        if (g_previous)
            g_previous(m.type, context, m.text);
        else
            std::fprintf(stderr, "%s\n", m.text.toLocal8Bit().constData());
    }
    delete g_held;
    g_held = nullptr;
    delete g_program;
    g_program = nullptr;
}

QString noDisplayMessage(const QString& program, const QString& display, const QString& waylandDisplay)
{
    // A variable set to nothing counts as unset.
    if (display.isEmpty() && waylandDisplay.isEmpty())
        return QStringLiteral("%1: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                              "start it from a desktop session")
            .arg(program);
    QStringList named;
    if (!display.isEmpty())
        named.append(QStringLiteral("DISPLAY=%1").arg(display));
    if (!waylandDisplay.isEmpty())
        named.append(QStringLiteral("WAYLAND_DISPLAY=%1").arg(waylandDisplay));
    return QStringLiteral("%1: cannot open the window on the display (%2): it does not answer, or does not let "
                          "this user in")
        .arg(program, named.join(QStringLiteral(", ")));
}

} // namespace kolmir
