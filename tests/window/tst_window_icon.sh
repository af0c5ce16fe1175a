#!/usr/bin/env bash
# The real window on an X server carries the program's icon (_NET_WM_ICON,
# what a task bar and a window list show) in each installed size Qt's X
# platform hands on (it leaves out those above 128 pixels), and its class.
# Usage: tst_window_icon.sh KOLMIR_PROGRAM
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/window_on_x.sh"
window_with "$1" _NET_WM_ICON "Icon ("
icon="$property"

for size in 16 22 24 32 48 64 128; do
    grep -q "Icon ($size x $size)" <<<"$icon" || fail "the window's icon lacks its ${size}x${size} picture"
done
xprop -id "$window" WM_CLASS | grep -q '= "kolmir", "kolmir"' || fail "the window's class is not kolmir"

echo "PASS: the window carries its icon: $(grep -o 'Icon ([0-9]* x [0-9]*)' <<<"$icon" | tr '\n' ' ')"
