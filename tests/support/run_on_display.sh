#!/usr/bin/env bash
# Runs a Qt Test program on a display of its own, started here and ended when
# the program ends, the way the window runs at some desk:
#   x       a virtual X server alone: what is drawn goes to the server, and
#           the screen a test grabs is the server's
#   x-wm    the same server with a window manager (openbox) and a compositor
#           (xcompmgr) that redirects every window and paints the screen itself
#   wayland a headless Wayland compositor (weston) and Qt's Wayland platform;
#           no client can read the screen back there
# Usage: run_on_display.sh <x|x-wm|wayland> <test-program> [test arguments...]
#   KOLMIR_SCALE  Qt's scale factor for the program (QT_SCALE_FACTOR), e.g. 1.5
#   KOLMIR_DEPTH  the X screen's depth: 24 (default), 16 or 30
# Each server, manager and compositor is waited for by what it announces, and
# a tool that is missing skips the test (77) unless KOLMIR_REQUIRE_TOOLS is set.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/toolcheck.sh"

mode="${1:?usage: run_on_display.sh <x|x-wm|wayland> <test-program> [args...]}"
shift
[ $# -ge 1 ] || fail "no test program given"

case "$mode" in
    x) need Xvfb python3 ;;
    x-wm) need Xvfb python3 openbox xprop xcompmgr ;;
    wayland)
        need weston
        # Qt's Wayland platform is a plugin of its own package.
        compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" >/dev/null \
            || missing "Qt's Wayland platform plugin (qt6-wayland)"
        ;;
    *) fail "unknown mode $mode (x, x-wm or wayland)" ;;
esac

# Every process started here is ended by its id when the program is done.
started=()
work="$(mktemp -d)"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset KOLMIR_WINDOW_MANAGER
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${started[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Waits, a bounded number of times, until a command succeeds; fails with what
# the process it waits for left in its log if that process has died first.
wait_until() {
    local what="$1" pid="$2" log="$3"
    shift 3
    for _ in $(seq 1 1000); do
        "$@" >/dev/null 2>&1 && return 0
        if ! kill -0 "$pid" 2>/dev/null; then
            cat "$log" >&2 || true
            fail "$what exited before it was ready"
        fi
        sleep 0.01
    done
    cat "$log" >&2 || true
    fail "$what was not ready within ten seconds"
}

# Whether an X selection has an owner: the manager's WM_S0 and the
# compositor's _NET_WM_CM_S0 are taken once each is in charge of the screen.
selection_owned() {
    python3 - "$1" <<'EOF'
import ctypes, ctypes.util, os, sys
x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(os.environ["DISPLAY"].encode())
if not d:
    sys.exit(2)
owner = x.XGetSelectionOwner(d, x.XInternAtom(d, sys.argv[1].encode(), 0))
x.XCloseDisplay(d)
sys.exit(0 if owner else 1)
EOF
}

start_x() {
    local depth="${KOLMIR_DEPTH:-24}"
    # The server writes its display number once it accepts clients.
    mkfifo "$work/displayfd"
    Xvfb -displayfd 3 -screen 0 "2560x2048x$depth" -nolisten tcp -noreset \
        3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
    started+=($!)
    local number
    read -r number <"$work/displayfd" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    export DISPLAY=":$number"
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY
}

start_wm() {
    # Iconified and restored at once: the manager's animation would keep the
    # window off the screen for a while after it is exposed again.
    cat >"$work/openbox.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><animateIconify>no</animateIconify></theme>
</openbox_config>
EOF
    openbox --sm-disable --config-file "$work/openbox.xml" >"$work/openbox.log" 2>&1 &
    started+=($!)
    wait_until openbox "$!" "$work/openbox.log" selection_owned WM_S0
    # The manager says so on the root window once it has set itself up.
    wait_until openbox "$!" "$work/openbox.log" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
    # Without shadows or fades: the screen then holds the windows' own pixels.
    xcompmgr >"$work/xcompmgr.log" 2>&1 &
    started+=($!)
    wait_until xcompmgr "$!" "$work/xcompmgr.log" selection_owned _NET_WM_CM_S0
    # Tells a test that a manager is there to iconify and restore windows.
    export KOLMIR_WINDOW_MANAGER=openbox
}

start_wayland() {
    local socket="kolmir-wayland-$$" backend pid
    # Releases name the headless backend by its module or by its short name:
    # the one this weston's help lists is tried first, then the other.
    local backends=(headless headless-backend.so)
    if weston --help 2>&1 | grep -q headless-backend.so; then
        backends=(headless-backend.so headless)
    fi
    for backend in "${backends[@]}"; do
        weston --backend="$backend" --width=2560 --height=2048 \
            --socket="$socket" --idle-time=0 --no-config >"$work/weston.log" 2>&1 &
        pid=$!
        started+=("$pid")
        # The socket listens from the moment it is there; what a client asks
        # before the compositor runs its loop waits in the socket.
        for _ in $(seq 1 1000); do
            [ -S "$XDG_RUNTIME_DIR/$socket" ] && break 2
            kill -0 "$pid" 2>/dev/null || continue 2
            sleep 0.01
        done
        cat "$work/weston.log" >&2
        fail "weston was not ready within ten seconds"
    done
    [ -S "$XDG_RUNTIME_DIR/$socket" ] || { cat "$work/weston.log" >&2; fail "weston did not start"; }
    export WAYLAND_DISPLAY="$socket"
    export QT_QPA_PLATFORM=wayland
    unset DISPLAY
}

case "$mode" in
    x) start_x ;;
    x-wm) start_x; start_wm ;;
    wayland) start_wayland ;;
esac

if [ -n "${KOLMIR_SCALE:-}" ]; then
    export QT_SCALE_FACTOR="$KOLMIR_SCALE"
fi
# Under the leak checker, what the system's libraries keep is not ours. On
# Wayland, Mesa's driver is unloaded before the check: only a full stack,
# taken at each allocation, still names the library that made it.
if [ "$mode" = wayland ]; then
    export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}fast_unwind_on_malloc=0:suppressions=$here/wayland.lsan-supp"
else
    export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/x11.lsan-supp"
fi

rc=0
"$@" || rc=$?
# A program killed by a signal says so in the log, with where it ran.
if [ "$rc" -gt 128 ]; then
    echo "FAIL: $(basename "$1") ended by signal $((rc - 128)) on $mode${KOLMIR_SCALE:+ at scale $KOLMIR_SCALE}" >&2
fi
exit "$rc"
