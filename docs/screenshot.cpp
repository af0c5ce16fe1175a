// Makes docs/window.png: the real window on the simulated readout, with live
// readings, reference lamps lit and a few captured readings. It drives the
// window as a person would (开始, 找参考点 X and Z, 摘录数据), waits for each
// step to show, and saves the window's own rendering.
// Usage: kolmir_screenshot SIMULATOR OUTPUT.png
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <functional>

#include "app/form1.h"

namespace {

constexpr int kStepTimeoutMs = 10000;

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs = kStepTimeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

void pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    waitFor([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

bool click(QWidget& window, const char* name)
{
    auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
    if (!button) {
        err() << "screenshot: no button " << name << '\n';
        return false;
    }
    button->click();
    return true;
}

// A lamp is lit when the middle of its circle is red.
bool lampLit(QWidget& window, const char* name)
{
    auto* lamp = window.findChild<QWidget*>(QString::fromLatin1(name));
    if (!lamp)
        return false;
    const QImage image = lamp->grab().toImage();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    return centre.red() > 200 && centre.green() < 60 && centre.blue() < 60;
}

QString labelText(QWidget& window, const char* name)
{
    auto* label = window.findChild<QWidget*>(QString::fromLatin1(name));
    return label ? label->property("text").toString() : QString();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 3) {
        err() << "usage: kolmir_screenshot SIMULATOR OUTPUT.png\n";
        return 2;
    }
    // The toolkit's user settings stay out of the user's home, as in the program.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());

    QProcess simulator;
    simulator.start(args[1], {});
    if (!simulator.waitForStarted(5000)) {
        err() << "screenshot: the simulator did not start\n";
        return 1;
    }
    const QDeadlineTimer started(5000);
    while (!simulator.canReadLine() && !started.hasExpired())
        simulator.waitForReadyRead(100);
    const QString device = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    if (device.isEmpty()) {
        err() << "screenshot: the simulator named no device\n";
        return 1;
    }

    int status = 1;
    {
        kolmir::Form1 window(device, QStringLiteral("/dev/ttyS1"));
        window.show();
        const auto step = [&](bool ok, const char* what) {
            if (!ok)
                err() << "screenshot: " << what << " (status line: " << window.statusMessage() << ")\n";
            return ok;
        };
        const QString zero = labelText(window, "valx");
        if (step(click(window, "START"), "no start button")
            && step(waitFor([&] { return labelText(window, "valx") != zero; }), "no readings came")
            && step(click(window, "FINDX") && click(window, "FINDZ"), "no reference buttons")
            && step(waitFor([&] { return lampLit(window, "REFX") && lampLit(window, "REFZ"); }),
                    "the reference lamps did not light")) {
            // A few captures a moment apart, so that the list shows different readings.
            bool captured = true;
            for (int i = 0; i < 4 && captured; ++i) {
                pause(700);
                captured = click(window, "Cmdget");
            }
            auto* list = window.findChild<QListWidget*>(QStringLiteral("List1"));
            if (step(captured && list && waitFor([&] { return list->count() >= 4; }), "nothing was captured")) {
                list->setCurrentRow(list->count() - 1);
                pause(300);
                if (step(window.grab().save(args[2], "PNG"), "the picture could not be written"))
                    status = 0;
            }
        }
        window.close();
    }
    simulator.terminate();
    if (!simulator.waitForFinished(3000))
        simulator.kill();
    return status;
}
