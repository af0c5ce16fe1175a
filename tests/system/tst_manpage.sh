#!/usr/bin/env bash
# The manual pages read right in every locale: with no locale set (the C
# locale, where man renders for an ASCII terminal) nothing is dropped, and in
# a UTF-8 locale the window's Chinese words are there.
# Usage: tst_manpage.sh <build-dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/../support/toolcheck.sh"
need man groff
build="${1:?usage: tst_manpage.sh <build-dir>}"
pages="$build/packaging"

render() {
    # $1: the locale, empty for none at all
    env -i PATH="$PATH" ${1:+LANG="$1"} MANPAGER=cat MANWIDTH=80 man --warnings=w -l "$2" 2>"$work/warnings"
    if [ -s "$work/warnings" ]; then
        cat "$work/warnings" >&2
        fail "$(basename "$2") warns in locale '${1:-none}'"
    fi
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for page in "$pages/kolmir.1" "$pages/kolmir-sim.1"; do
    [ -f "$page" ] || fail "no $page: build the project first"
    for locale in "" C POSIX; do
        text="$(render "$locale" "$page")"
        # Rendered for ASCII: every character kept is ASCII, and no quotes
        # were left around a word that was dropped.
        if LC_ALL=C grep -n '[^ -~]' <<<"$text" >&2; then
            fail "$(basename "$page") in locale '${locale:-none}' holds characters an ASCII terminal lacks"
        fi
        if grep -nE '""|\(\)' <<<"$text" >&2; then
            fail "$(basename "$page") in locale '${locale:-none}' dropped a word"
        fi
    done
done

# The start button by its name where Chinese cannot be shown, by its caption where it can.
plain="$(render "" "$pages/kolmir.1" | tr -s ' \n' '  ')"
grep -q 'Click the start button to start reading' <<<"$plain" ||
    fail "kolmir.1 without a locale does not name the start button: $plain"
utf8="$(render C.UTF-8 "$pages/kolmir.1" | tr -s ' \n' '  ')"
grep -q 'Click the start button “开始” to start reading' <<<"$utf8" ||
    fail "kolmir.1 in C.UTF-8 does not show the start button's caption: $utf8"
echo "PASS"
