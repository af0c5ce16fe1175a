// The program's build for measuring it (bench/window-cost) and for tests that
// wait for its window to be up: the same program, with a paint log watching
// its window, written to the file that KOLMIR_PAINT_LOG names.
#include "app/beforeshow.h"

#include <QtGlobal>

#include <cstdio>

#include "app/form1.h"
#include "app/paintlog.h"

namespace kolmir {

void beforeShow(Form1& window)
{
    const QString path = qEnvironmentVariable("KOLMIR_PAINT_LOG");
    if (path.isEmpty())
        return;
    // Kept to the end of the program: the window may still be painted while it closes.
    static auto* const log = new PaintLog;
    if (!log->open(path)) {
        std::fprintf(stderr, "kolmir: cannot write the paint log %s\n", qPrintable(path));
        return;
    }
    log->watch(window);
}

} // namespace kolmir
