#!/usr/bin/env bash
# The real window on an X server asks for a fixed-size window with neither a
# minimise nor a maximise button: its Motif hints allow and decorate neither,
# and its size hints give one size as both the least and the most. (Whether a
# window manager draws the buttons all the same is its own choice.)
# Usage: tst_window_frame.sh KOLMIR_PROGRAM
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/window_on_x.sh"
window_with "$1" _MOTIF_WM_HINTS " = "
motif="$property"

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
