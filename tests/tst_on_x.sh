#!/usr/bin/env bash
# Runs a Qt Test program on a virtual X display, as the window runs at a
# desk: what is drawn goes to an X server through the xcb platform, and the
# screen a test grabs is the server's, not the backing store's.
# Usage: tst_on_x.sh <test-program> [test arguments...]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/toolcheck.sh"
need xvfb-run xauth
export QT_QPA_PLATFORM=xcb
# Under the leak checker, what the system's D-Bus library keeps is not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/x11.lsan-supp"
# Room for the whole window at twice its size.
exec xvfb-run -a -s "-screen 0 2560x2048x24 -nolisten tcp" "$@"
