#!/usr/bin/env bash
# The real window on an X server asks for a fixed-size window with neither a
# minimise nor a maximise button: its Motif hints allow and decorate neither,
# and its size hints give one size as both the least and the most. (Whether a
# window manager draws the buttons all the same is its own choice.)
# Usage: tst_window_frame.sh KOLMIR_PROGRAM
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/toolcheck.sh"
need xvfb-run xauth xprop xwininfo
if [ -z "${KOLMIR_FRAME_ON_X:-}" ]; then
    export KOLMIR_FRAME_ON_X=1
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

# Until the window is there with its hints; the count only ends a wait for a
# window that never comes.
motif=""
for _ in $(seq 600); do
    kill -0 "$app" 2>/dev/null || { cat "$scratch/out"; fail "kolmir ended before its window showed"; }
    window="$(xwininfo -root -tree | awk '/"KOLMIR"/ { print $1; exit }')"
    if [ -n "$window" ]; then
        motif="$(xprop -id "$window" _MOTIF_WM_HINTS)"
        case "$motif" in *" = "*) break ;; esac
    fi
    sleep 0.1
done
[ -n "${window:-}" ] || fail "no window named KOLMIR"

# flags, functions, decorations, input mode, status
read -r flags functions decorations _ <<<"$(sed 's/.* = //; s/,/ /g' <<<"$motif")"
(( flags & 1 )) || fail "the window leaves its functions to the window manager: $motif"
(( flags & 2 )) || fail "the window leaves its decorations to the window manager: $motif"
(( (functions & 0x01) == 0 )) || fail "the window allows every function: $motif"
(( (functions & 0x08) == 0 )) || fail "the window allows minimising: $motif"
(( (functions & 0x10) == 0 )) || fail "the window allows maximising: $motif"
(( (functions & 0x20) != 0 )) || fail "the window cannot be closed: $motif"
(( (decorations & 0x01) == 0 )) || fail "the window asks for every decoration: $motif"
(( (decorations & 0x20) == 0 )) || fail "the window asks for a minimise button: $motif"
(( (decorations & 0x40) == 0 )) || fail "the window asks for a maximise button: $motif"

sizes="$(xprop -id "$window" WM_NORMAL_HINTS)"
least="$(sed -n 's/.*minimum size: \([0-9]* by [0-9]*\).*/\1/p' <<<"$sizes")"
most="$(sed -n 's/.*maximum size: \([0-9]* by [0-9]*\).*/\1/p' <<<"$sizes")"
[ -n "$least" ] && [ "$least" = "$most" ] || fail "the window's size is not fixed: $sizes"

echo "PASS: a fixed ${least} window without minimise or maximise ($motif)"
