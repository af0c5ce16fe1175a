// The real window, ended from outside as the program ends it, on whatever
// display the environment names: started reading from the device given, it
// says "reading" on its output once the port is open, then runs until it is
// ended. For the display that goes away where no click can be sent from
// outside (Wayland).
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "app/form1.h"
#include "app/storenothing.h"
#include "app/systemend.h"

int main(int argc, char* argv[])
{
    kolmir::SystemEnd::catchSignals();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: windowondisplay DEVICE\n");
        return 2;
    }
    kolmir::storeNothing();
    kolmir::Form1 window(QString::fromLocal8Bit(argv[1]), QStringLiteral("/nonexistent/com2"));
    kolmir::SystemEnd systemEnd(window);
    kolmir::DisplayLoss displayLoss([&window] { kolmir::stopLinkAtOnce(window.comm()); });
    window.show();
    QTimer::singleShot(0, &window, [&window] {
        if (!QTest::qWaitForWindowExposed(&window, 10000)) {
            std::printf("not shown\n");
        } else {
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("START")), Qt::LeftButton);
            std::printf("%s\n", window.running() ? "reading" : qPrintable(window.statusMessage()));
        }
        std::fflush(stdout);
    });
    return app.exec();
}
