// The program as it is, with a paint log for measuring it (bench/window-cost)
// and for tests that wait for its window to be up:
//   kolmir-measured PAINT-LOG [the program's own options]
#include <cstdio>
#include <vector>

#include "app/form1.h"
#include "app/paintlog.h"
#include "app/program.h"

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kolmir-measured PAINT-LOG [OPTION...]\n");
        return 2;
    }
    // Made before the window, which may still write to it while it closes.
    kolmir::PaintLog paintLog;
    if (!paintLog.open(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "kolmir-measured: cannot write the paint log %s\n", argv[1]);
        return 1;
    }
    // The program sees its own options only.
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    return kolmir::runProgram(argc - 1, args.data(), [&](kolmir::Form1& window) { paintLog.watch(window); });
}
