#!/usr/bin/env bash
# The Windows build against two simulated readouts: kolmir-sim runs natively on
# two pseudo-terminals, and Wine's COM1 and COM2, in a prefix of this test's
# own, lead to them (through the links the simulators make where the prefix's
# registry puts the ports). The Windows test program then reads and drives
# them through the window, on the windows platform; when it says so, the
# device on COM2 is taken away, as an adapter pulled out. Wine's processes get
# the modem lines of a serial port for the pseudo-terminals, which have none,
# and its server opens a port for one program at a time, as Windows does
# (ptymodem.c, built for the build machine).
# Usage: windowsports.sh <Windows test program> <kolmir.exe> <native kolmir-sim> <native libptymodem.so> -- <wine-run command...>
set -euo pipefail
program="$1"
app="$2"
sim="$3"
modem="$4"
[ "$5" = -- ] || { echo "usage: windowsports.sh PROGRAM APP SIM PTYMODEM -- WINE-RUN..." >&2; exit 2; }
shift 5

dir="$(mktemp -d)"
prefix="$dir/wine"
# The same runner with this test's prefix in place of the build's.
run=()
while [ $# -gt 0 ]; do
    if [ "$1" = --prefix ]; then
        run+=(--prefix "$prefix")
        shift 2
    else
        run+=("$1")
        shift
    fi
done

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    # The Wine server this test's prefix started.
    [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

"${run[@]}" --init
# This prefix's Wine server for the test's time, and the services it starts
# with, away from the test's output.
LD_PRELOAD="$modem" WINEPREFIX="$prefix" wineserver -f -p &
pids+=($!)
WINEPREFIX="$prefix" WINEDEBUG=-all wine cmd /c exit 0 </dev/null >/dev/null 2>&1
# The desktop the test runs the program itself on, apart from the test's own
# windows, so that the end of a session there reaches the program alone. Made
# here, its desktop process holds none of the test's output open either.
desktop=kolmir-program
WINEPREFIX="$prefix" WINEDEBUG=-all wine explorer /desktop="$desktop",640x600 </dev/null >/dev/null 2>&1 &
pids+=($!)

sims=()
for n in 1 2; do
    "$sim" --link "$prefix/ports/com$n" --log "$dir/commands$n.log" --frames-log "$dir/frames$n.log" >"$dir/sim$n.out" 2>"$dir/sim$n.err" &
    sims+=($!)
    pids+=($!)
done
sim2=${sims[1]}
for n in 1 2; do
    for _ in $(seq 100); do
        [ -L "$prefix/ports/com$n" ] && break
        sleep 0.05
    done
    [ -L "$prefix/ports/com$n" ] || { cat "$dir/sim$n.err" >&2; echo "windowsports: no simulator on COM$n" >&2; exit 1; }
done

# COM5 leads to COM1's device too, but by a link of its own, which the
# prefix's registry does not name: Windows' list of ports leaves it out, as it
# does a port that some other software makes on a PC.
ln -s "$prefix/ports/com1" "$prefix/dosdevices/com5"

# COM2's device goes away once the test has it reading. (No file here is
# named com1.* or com2.*: on Windows those names are the ports themselves.)
# The watch lasts as long as the test (cleanup ends it).
(
    while [ ! -e "$dir/second-ready" ]; do
        sleep 0.05
    done
    kill -TERM "$sim2"
) &
pids+=($!)

status=0
KOLMIR_APP="$(windows_path "$app")" \
KOLMIR_DESKTOP="$desktop" \
KOLMIR_UNLISTED_PORT=COM5 \
KOLMIR_COM1_LOG="$(windows_path "$dir/commands1.log")" \
KOLMIR_COM2_LOG="$(windows_path "$dir/commands2.log")" \
KOLMIR_COM2_READY="$(windows_path "$dir/second-ready")" \
QT_QPA_PLATFORM=windows \
LD_PRELOAD="$modem" \
    "${run[@]}" "$program" || status=$?

echo "windowsports: the prefix's devices:"
ls -l "$prefix/dosdevices"
for n in 1 2; do
    echo "windowsports: commands the device on COM$n received:"
    cat "$dir/commands$n.log" 2>/dev/null || true
    if [ "$status" != 0 ]; then
        echo "windowsports: the device on COM$n: $(grep -c . "$dir/frames$n.log" 2>/dev/null) frames; the last sent:"
        grep -P '\tsent\t' "$dir/frames$n.log" 2>/dev/null | tail -n 3 || true
    fi
done
exit "$status"
