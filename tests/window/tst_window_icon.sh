#!/usr/bin/env bash
# The real window on an X server carries the program's icon (_NET_WM_ICON,
# what a task bar and a window list show) in each installed size Qt's X
# platform hands on (it leaves out those above 128 pixels), and its class.
# Usage: tst_window_icon.sh KOLMIR_PROGRAM
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/toolcheck.sh"
need xvfb-run xauth xprop xwininfo
if [ -z "${KOLMIR_ICON_ON_X:-}" ]; then
    export KOLMIR_ICON_ON_X=1
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi
program="$1"
unset QT_QPA_PLATFORM

scratch="$(mktemp -d)"
app=""
finish() {
    if [ -n "$app" ]; then
        kill "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap finish EXIT

# No device is opened before 开始; the port only has to be named.
"$program" --com1 "$scratch/no-device" >"$scratch/out" 2>&1 &
app=$!

# Until the window is there with its icon; the count only ends a wait for a
# window that never comes.
icon=""
for _ in $(seq 600); do
    kill -0 "$app" 2>/dev/null || { cat "$scratch/out"; fail "kolmir ended before its window showed"; }
    window="$(xwininfo -root -tree | awk '/"KOLMIR"/ { print $1; exit }')"
    if [ -n "$window" ]; then
        icon="$(xprop -id "$window" _NET_WM_ICON)"
        case "$icon" in *"Icon ("*) break ;; esac
    fi
    sleep 0.1
done
[ -n "${window:-}" ] || fail "no window named KOLMIR"
case "$icon" in *"Icon ("*) ;; *) fail "the window has no icon: $icon" ;; esac

for size in 16 22 24 32 48 64 128; do
    grep -q "Icon ($size x $size)" <<<"$icon" || fail "the window's icon lacks its ${size}x${size} picture"
done
xprop -id "$window" WM_CLASS | grep -q '= "kolmir", "kolmir"' || fail "the window's class is not kolmir"

echo "PASS: the window carries its icon: $(grep -o 'Icon ([0-9]* x [0-9]*)' <<<"$icon" | tr '\n' ' ')"
