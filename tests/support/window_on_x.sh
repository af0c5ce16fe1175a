# Sourced by the checks of the real window's X properties: runs the calling
# script again on a virtual X server of its own, where
#   window_with PROGRAM PROPERTY TEXT
# starts the program with a port named but not opened (no device is opened
# before 开始) and waits until its window's PROPERTY, as xprop prints it,
# holds TEXT; it sets $window (the window's id) and $property (xprop's line).
# The program is ended when the script ends.
. "$(dirname "${BASH_SOURCE[0]}")/toolcheck.sh"
need xvfb-run xauth xprop xwininfo
if [ -z "${KOLMIR_WINDOW_ON_X:-}" ]; then
    export KOLMIR_WINDOW_ON_X=1
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi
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

window_with() {
    local program="$1" name="$2" text="$3"
    "$program" --com1 "$scratch/no-device" >"$scratch/out" 2>&1 &
    app=$!
    # The count only ends a wait for a window that never comes.
    window=""
    property=""
    for _ in $(seq 600); do
        kill -0 "$app" 2>/dev/null || { cat "$scratch/out"; fail "kolmir ended before its window showed"; }
        window="$(xwininfo -root -tree | awk '/"KOLMIR"/ { print $1; exit }')"
        if [ -n "$window" ]; then
            property="$(xprop -id "$window" "$name")"
            case "$property" in *"$text"*) return 0 ;; esac
        fi
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window named KOLMIR"
    fail "the window's $name never held \"$text\": $property"
}
