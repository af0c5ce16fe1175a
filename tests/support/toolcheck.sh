# Sourced by the shell checks: how a check fails, and what it does when a tool
# it runs is missing (skips with 77, or fails when KOLMIR_REQUIRE_TOOLS is set,
# as scripts/test sets it once it has installed them).
fail() { echo "FAIL: $*" >&2; exit 1; }
missing() {
    [ -n "${KOLMIR_REQUIRE_TOOLS:-}" ] && fail "$1 is missing (scripts/install-deps installs it)"
    echo "SKIP: $1 is missing (scripts/install-deps installs it)"
    exit 77
}
need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || missing "$tool"
    done
}
