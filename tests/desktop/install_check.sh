#!/usr/bin/env bash
# The install as `make install` runs it (cmake --install of the build),
# twice: staged under DESTDIR with a prefix that needs quoting, where every
# file must land, the desktop file must pass the validator and the uninstall
# must take it all away again; then in place under "WORK/in place", through
# which the window test hands a mail link to a running window.
#   install_check.sh BUILD_DIR WORK_DIR APP_ID
set -euo pipefail
build=$1 work=$2 id=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "install_check: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
prefix="/opt/ostrakon mail"

record=$work/installed-files.txt
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/stage.log"
DESTDIR=$stage cmake -DMODE=record -DMANIFEST="$build/install_manifest.txt" -DRECORD="$record" \
  -P "$src/cmake/InstallRecord.cmake"
root=$stage$prefix
icons=$root/share/icons/hicolor
want=(
  "bin/ostrakon"
  "share/applications/$id.desktop"
  "share/icons/hicolor/32x32/apps/$id.png"
  "share/icons/hicolor/128x128/apps/$id.png"
  "share/icons/hicolor/256x256/apps/$id.png"
  "share/icons/hicolor/scalable/apps/$id.svg"
)
for f in "${want[@]}"; do
  [ -f "$root/$f" ] || fail "not installed: $f"
done
[ -x "$root/bin/ostrakon" ] || fail "the program is not executable"
# Nothing outside the stage: every file the record names is under it.
while IFS= read -r f; do
  case $f in "$stage"/*) ;; *) fail "installed outside DESTDIR: $f" ;; esac
done <"$record"

# Each PNG is square at its folder's size (width and height from IHDR).
for size in 32 128 256; do
  png=$icons/${size}x$size/apps/$id.png
  dims=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
  read -r w1 w2 w3 w4 h1 h2 h3 h4 <<<"$dims"
  w=$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))
  h=$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$png is ${w}x$h"
done
cmp -s "$src/ui/public/favicon.svg" "$icons/scalable/apps/$id.svg" || fail "the scalable icon differs"

desktop=$root/share/applications/$id.desktop
expect_line() {
  grep -qxF -- "$1" "$desktop" || fail "desktop file lacks the line $1: $(cat "$desktop")"
}
# The launcher runs Exec without a search path: the program under the prefix,
# quoted for its blank.
expect_line "Exec=\"$prefix/bin/ostrakon\" %u"
expect_line "MimeType=x-scheme-handler/mailto;"
# The window test holds the window's own WM_CLASS to it.
expect_line "StartupWMClass=Ostrakon"
expect_line "Icon=$id"
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"

cmake -DMODE=remove -DRECORD="$record" -P "$src/cmake/InstallRecord.cmake" >"$work/uninstall.log"
left=$(find "$stage" -type f -o -type l)
[ -z "$left" ] || fail "left after uninstall: $left"

cmake --install "$build" --prefix "$work/in place" >"$work/in-place.log"
rm -f "$build/install_manifest.txt"
[ -x "$work/in place/bin/ostrakon" ] || fail "not installed in place"
echo "install_check: installed, validated and removed again"
