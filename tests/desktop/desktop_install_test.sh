#!/bin/sh
# cmake --install into a temporary prefix gives the program, a desktop entry
# that desktop-file-validate accepts and that runs the installed program, an
# AppStream file beside it that appstreamcli accepts, and the icon in each of the hicolor theme's sizes (PNG files of that size) and
# as SVG.
# Usage: desktop_install_test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf -- "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$prefix/bin/ivra-manager" ] || fail "no program at $prefix/bin/ivra-manager"
entry=$prefix/share/applications/ivra-manager.desktop
[ -f "$entry" ] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
grep -qx "Exec=\"$prefix/bin/ivra-manager\" %U" "$entry" || fail "the entry does not run the installed program: $(grep '^Exec=' "$entry")"
for key in "Name=IVRA Manager" "Icon=ivra-manager" "StartupWMClass=ivra-manager" "Type=Application"; do
  grep -qx "$key" "$entry" || fail "the entry lacks $key"
done
grep -q '^Comment=.' "$entry" || fail "the entry has no comment"
grep -q '^Categories=.*;' "$entry" || fail "the entry has no categories"
grep -q '^Name\[zh_CN\]=.' "$entry" || fail "the entry has no Chinese name"
# One main category, so that a menu lists the program once (Audio and Video
# go with AudioVideo, under which menus list them).
mains=$(sed -n 's/^Categories=//p' "$entry" | tr ';' '\n' |
  grep -cxE 'AudioVideo|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility' || true)
[ "$mains" = 1 ] || fail "the entry has $mains main categories: $(grep '^Categories=' "$entry")"

metainfo=$prefix/share/metainfo/com.ivra.plugin-manager.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream file at $metainfo"
appstreamcli validate --no-net "$metainfo" >&2 || fail "appstreamcli validate refused $metainfo"
grep -q '<launchable type="desktop-id">ivra-manager.desktop</launchable>' "$metainfo" ||
  fail "the AppStream file does not name the desktop entry"

for size in 16 24 32 48 64 128 256 512; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/ivra-manager.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  # The PNG header holds the width and the height as 4-byte big-endian numbers.
  got=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/ivra-manager.svg" ] || fail "no scalable icon"
echo "installed: program, desktop entry, AppStream file and icons"
