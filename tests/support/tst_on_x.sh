#!/usr/bin/env bash
# Runs a Qt Test program on a virtual X display of its own, as the window runs
# at a desk: what is drawn goes to an X server through the xcb platform, and
# the screen a test grabs is the server's, not the backing store's.
# Usage: tst_on_x.sh <test-program> [test arguments...]
exec "$(dirname "${BASH_SOURCE[0]}")/run_on_display.sh" x "$@"
