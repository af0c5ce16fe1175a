#!/usr/bin/env bash
# The Debian package as CPack makes it: lintian finds no error, Depends bring what
# the program needs at run time and nothing for building, and the unpacked
# programs run and bring their menu entry, icons, metainfo and Debian notes.
# Usage: tst_package.sh BUILD_DIR APP_ID
set -euo pipefail
build="$1"
app_id="$2"

. "$(dirname "${BASH_SOURCE[0]}")/../support/toolcheck.sh"
need cpack dpkg-deb dpkg-shlibdeps file lintian

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack"; }
deb="$(ls "$scratch"/out/kolmir_*.deb 2>/dev/null | head -n 1)"
[ -n "$deb" ] || { cat "$scratch/cpack.log"; fail "cpack made no kolmir_*.deb"; }
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for p in fonts-arphic-uming qt6-translations-l10n libqt6widgets6 libqt6gui6 libqt6serialport6 libc6; do
    # libqt6gui6 also carries the X11 (xcb) platform plugin the window opens with.
    echo ", $depends," | grep -Eq "[ ,]$p( \\(|,)" || fail "Depends lacks $p"
done
echo ", $depends," | grep -Eq -- '-dev( |,)' && fail "Depends name a package for building"

lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
export QT_QPA_PLATFORM=offscreen
"$root/usr/bin/kolmir" --help >"$scratch/help" || fail "kolmir --help"
grep -q -- '--list-ports' "$scratch/help" || fail "kolmir --help does not mention --list-ports"
"$root/usr/bin/kolmir" --list-ports >"$scratch/ports" || fail "kolmir --list-ports"
[ -s "$scratch/ports" ] || fail "kolmir --list-ports printed nothing"
"$root/usr/bin/kolmir-sim" --help >/dev/null || fail "kolmir-sim --help"
file "$root/usr/bin/kolmir" | grep -q ', stripped' || fail "kolmir is not stripped"

for path in \
    "usr/share/applications/$app_id.desktop" \
    "usr/share/metainfo/$app_id.metainfo.xml" \
    usr/share/icons/hicolor/scalable/apps/kolmir.svg \
    usr/share/icons/hicolor/48x48/apps/kolmir.png \
    usr/share/icons/hicolor/256x256/apps/kolmir.png \
    usr/share/doc/kolmir/copyright \
    usr/share/doc/kolmir/changelog.Debian.gz \
    usr/share/doc/kolmir/README.Debian \
    usr/share/man/man1/kolmir.1.gz \
    usr/share/man/man1/kolmir-sim.1.gz; do
    [ -f "$root/$path" ] || fail "$path is not in the package"
done
grep -q dialout "$root/usr/share/doc/kolmir/README.Debian" || fail "README.Debian does not name the dialout group"
copyright="$root/usr/share/doc/kolmir/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in Debian's machine-readable format"
# The program's own files, the icon among them, are under the GPL, version 3 or later.
awk 'BEGIN { RS = "" } /^Files: \*\n/ && /\nLicense: GPL-3\.0-or-later/ { found = 1 } END { exit !found }' "$copyright" ||
    fail "copyright does not put Files: * under GPL-3.0-or-later"
awk 'BEGIN { RS = "" } /^Files: data\/icons\// && /\nLicense: GPL-3\.0-or-later/ { found = 1 } END { exit !found }' "$copyright" ||
    fail "copyright does not put the icon under GPL-3.0-or-later"
grep -q '/usr/share/common-licenses/GPL-3' "$copyright" || fail "copyright does not point to the GPL's text"
dpkg-deb -f "$deb" Homepage | grep -q '\.example\b' && fail "the package names a placeholder home page"
# Nobody is added to a group, and nothing runs as the package installs.
for script in preinst postinst prerm postrm; do
    dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 && fail "the package has a $script script"
done

echo "PASS: package is complete, clean and runs"
