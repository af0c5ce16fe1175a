#!/usr/bin/env bash
# `cmake --install` into a scratch folder: the two programs, the desktop entry,
# the icon in every size and the metainfo land where a desktop looks for them,
# and the desktop's own validators accept them.
# Usage: tst_install.sh BUILD_DIR APP_ID
set -euo pipefail
build="$1"
app_id="$2"

. "$(dirname "${BASH_SOURCE[0]}")/../support/toolcheck.sh"
need desktop-file-validate appstreamcli file

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
cmake --install "$build" --prefix "$root/usr" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install"; }

for program in kolmir kolmir-sim; do
    [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not there"
done

desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
[ -f "$desktop" ] || fail "no desktop entry at usr/share/applications/$app_id.desktop"
[ -f "$metainfo" ] || fail "no metainfo at usr/share/metainfo/$app_id.metainfo.xml"

# Warnings fail the validation too. The project has no web page yet and names
# none: AppStream 1.0 warns of that, and older versions do not know the warning.
appstream() {
    local out
    if ! grep -q '<url type="homepage">' "$metainfo" &&
        out="$(appstreamcli "$@" --override=url-homepage-missing=info 2>&1)"; then
        printf '%s\n' "$out"
        return 0
    fi
    appstreamcli "$@"
}

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstream validate --no-net --explain "$metainfo" || fail "appstreamcli validate"
# With the network too: the metainfo names no address that leads nowhere.
grep -n '\.example\b' "$desktop" "$metainfo" && fail "a placeholder address is installed"
# The metainfo, its desktop entry and the icon together, as a software centre reads the tree.
appstream validate-tree --no-net --explain "$root" || fail "appstreamcli validate-tree"

entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Name)" = KOLMIR ] || fail "Name is not KOLMIR"
[ -x "$root/usr/bin/$(entry Exec | cut -d' ' -f1)" ] || fail "Exec names no installed program"
case ";$(entry Categories)" in *";Utility;"*) ;; *) fail "Categories lack Utility" ;; esac
for key in 'GenericName\[zh_CN\]' 'Comment\[zh_CN\]' 'Keywords\[zh_CN\]'; do
    # Chinese text is not ASCII.
    entry "$key" | LC_ALL=C grep -q '[^ -~]' || fail "$key holds no Chinese text"
done
grep -q 'xml:lang="zh_CN"' "$metainfo" || fail "metainfo has no Simplified Chinese text"
grep -q '<release version=' "$metainfo" || fail "metainfo names no release"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" || fail "metainfo names no GPL-3.0-or-later"

icon="$(entry Icon)"
icons="$root/usr/share/icons/hicolor"
[ -f "$icons/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
for size in 16 22 24 32 48 64 128 256; do
    png="$icons/${size}x${size}/apps/$icon.png"
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    file "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not a ${size}x${size} PNG"
done

echo "PASS: installed tree is complete and valid"
