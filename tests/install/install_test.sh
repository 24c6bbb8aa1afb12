#!/bin/bash
# Installs the build into a fresh prefix and checks it as a desktop and a
# grading machine would read it: both programs, a valid desktop entry and
# metainfo, the icon in every size, the manual pages; and the installed judge
# grades the programs that the bundle and package tests feed it.
#   install_test.sh BUILD_DIR VERSION FIXTURES
set -u
build=$1 version=$2 fixtures=$3
id=com.example.Tessark
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

for file in bin/tessark bin/tessark-judge lib/tessark/tessark-program.so lib/tessark/tessark-judge-program.so \
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$id.svg \
    share/icons/hicolor/48x48/apps/$id.png share/icons/hicolor/256x256/apps/$id.png \
    share/man/man6/tessark.6 share/man/man1/tessark-judge.1; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net --explain "$metainfo" >"$prefix/validate.log" 2>&1 ||
  { cat "$prefix/validate.log"; fail "appstreamcli rejects the metainfo"; }

# The fields that menus and software centres read.
for line in "Exec=tessark" "Icon=$id" "Categories=Game;Education;"; do
  grep -qxF "$line" "$desktop" || fail "the desktop entry lacks $line"
done
for key in Comment Keywords; do
  grep -q "^$key=." "$desktop" || fail "the desktop entry has no $key"
done
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"
grep -qF "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
for page in share/man/man6/tessark.6 share/man/man1/tessark-judge.1 share/metainfo/$id.metainfo.xml; do
  ! grep -q '@[A-Z_]*@' "$prefix/$page" || fail "$page holds an unreplaced @VARIABLE@"
done

for size in 48 256; do
  got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x$size/apps/$id.png" 2>&1)
  [ "$got" = "${size}x$size" ] || fail "the ${size} px icon is $got"
done

# The installed judge, with the starter that fails and the fixes that pass.
judge=$prefix/bin/tessark-judge
rooms=$("$judge" --rooms) || fail "tessark-judge --rooms failed"
[ "$(grep -c '"title":' <<<"$rooms")" = 6 ] || fail "tessark-judge --rooms does not list six rooms"
python3 -c '
import json, sys
sys.exit(json.load(sys.stdin)[0]["code"] != open(sys.argv[1]).read())
' "$fixtures/room-1-starter.py" <<<"$rooms" ||
  fail "fixtures/room-1-starter.py is not the first room's starter program"
"$judge" --room 1 "$fixtures/room-1-starter.py" >/dev/null
[ $? = 1 ] || fail "the first room's starter does not fail"
for case in "1 room-1-fix.py" "6 room-6-fix.py"; do
  set -- $case
  "$judge" --room "$1" "$fixtures/$2" >/dev/null || fail "$2 does not pass room $1"
done

[ "$failures" = 0 ] || exit 1
echo "installed layout, desktop entry, metainfo, icons, manual pages and judge: ok"
