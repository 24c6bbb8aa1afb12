#!/bin/bash
# The portable bundle on this host, outside any build root, as an unprivileged
# user: unpacked into a path with spaces, copied elsewhere and made read-only,
# it lists the rooms, grades programs and opens its window, which closes within
# 2 s; a hostile environment (Python's variables, and the loader's, Qt's and
# fontconfig's) changes nothing; a damaged bundle says in one line what it lacks.
#   tests/install/bundle_test.sh dist/tessark-VERSION-x86_64.tar.gz build/x11_close_window
# Run on the host; needs Xvfb and xdotool. As root it makes the account
# tessark-test and tests as that; as any other user, it tests as itself.
# x11_close_window comes from the build tree; it runs on the bundle's libraries.
set -u
set -m  # each program in the background gets a process group of its own
tarball=$(readlink -f "$1") close_window=$(readlink -f "$2")
fixtures=$(cd "$(dirname "$0")" && pwd)/fixtures

command -v Xvfb >/dev/null && command -v xdotool >/dev/null ||
  { echo "bundle_test.sh: needs Xvfb and xdotool (apt-get install xvfb xdotool)"; exit 2; }
. "$(dirname "$0")/test_account.sh"
give() { [ "$(id -u)" != 0 ] || chown -R "$user:" "$@"; }  # files: to the test account

tmp=$(mktemp -d /tmp/tessark-bundle.XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  chmod -R u+w "$tmp" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
home=$tmp/home runtime=$tmp/runtime
mkdir -p "$home" "$runtime"
chmod 700 "$runtime"
give "$tmp" "$home" "$runtime"
chmod 755 "$tmp"

display=
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
Xvfb "$display" -ac -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb_pid=$!

# Every program below starts from an empty environment, as the test account.
as_user() {
  timeout 60 "${become[@]}" env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$runtime" DISPLAY="$display" "$@"
}

# Unpack as the user into a path with spaces, then copy the unpacked bundle
# elsewhere (times and places change), drop the original and take write access away.
cp "$tarball" "$tmp/"
as_user mkdir "$tmp/unpacked here" "$tmp/moved copy"
as_user tar -xzf "$tmp/$(basename "$tarball")" -C "$tmp/unpacked here" || fail "unpacking as $user"
unpacked=$(echo "$tmp/unpacked here"/tessark-*)
bundle="$tmp/moved copy/Tessark game"
as_user cp -r "$unpacked" "$bundle" && as_user rm -rf "$unpacked" &&
  as_user chmod -R a-w "$bundle" || fail "copying the bundle as $user"
echo "bundle at: $bundle"

# --- The judge --------------------------------------------------------------
out=$(as_user "$bundle/tessark-judge" --rooms 2>"$tmp/err")
[ $? = 0 ] && [ "$(grep -c '"title":' <<<"$out")" = 6 ] && grep -q '"THE FINAL LOCK"' <<<"$out" &&
  [ ! -s "$tmp/err" ] && ok "tessark-judge --rooms lists the six rooms" ||
  { cat "$tmp/err"; fail "tessark-judge --rooms"; }

judge() {  # expected-status room file [env assignments...]: runs the bundle's judge
  local expected=$1 room=$2 file=$3
  shift 3
  as_user "$@" "$bundle/tessark-judge" --room "$room" "$fixtures/$file" >"$tmp/out" 2>"$tmp/err"
  local status=$?
  if [ "$status" = "$expected" ] && [ ! -s "$tmp/err" ]; then
    ok "room $room, $file: exit status $status${*:+ (hostile environment)}"
  else
    cat "$tmp/out" "$tmp/err"
    fail "room $room, $file: exit status $status, expected $expected${*:+ (with $*)}"
  fi
}
judge 1 1 room-1-starter.py
grep -q NotImplementedError "$tmp/out" || fail "the first room's starter does not show its error"
judge 0 1 room-1-fix.py
judge 0 6 room-6-fix.py

# --- A hostile Python environment -------------------------------------------
# Every file here would announce itself, or stop the interpreter, if it were read.
evil=$tmp/evil user_site=$home/.local/lib/python3.14/site-packages
mkdir -p "$evil/encodings" "$evil/twisted" "$evil/lib/python3.14" "$user_site"
for module in "$evil"/{os,site,sitecustomize}.py "$evil"/{encodings,twisted}/__init__.py \
    "$evil/lib/python3.14/os.py" "$user_site/usercustomize.py"; do
  echo 'print("HOSTILE"); raise SystemExit(99)' >"$module"
done
echo 'import sys; print("HOSTILE")' >"$user_site/hostile.pth"
# And for the libraries under the interpreter: a broken Qt, fontconfig file and platform.
mkdir -p "$evil/lib" "$evil/plugins/platforms"
for library in "$evil"/lib/{libQt6Core.so.6,libpython3.14.so.1.0,libstdc++.so.6} "$evil/plugins/platforms/libqxcb.so"; do
  echo HOSTILE >"$library"
done
echo '<fontconfig><HOSTILE' >"$evil/fonts.conf"
give "$home/.local"
chmod -R a+rX "$evil"
hostile=(PYTHONPATH="$evil" PYTHONHOME="$evil" PYTHONSTARTUP="$evil/os.py"
  PYTHONUSERBASE="$home/.local" PYTHONPLATLIBDIR=evil LD_LIBRARY_PATH="$evil/lib"
  QT_PLUGIN_PATH="$evil/plugins" QT_QPA_PLATFORM_PLUGIN_PATH="$evil/plugins/platforms"
  QT_QPA_PLATFORM=wayland FONTCONFIG_FILE="$evil/fonts.conf")
judge 0 6 room-6-fix.py "${hostile[@]}"
judge 0 1 room-1-fix.py "${hostile[@]}"
# Where the interpreter looks for modules: the bundle only.
judge 1 1 where.py "${hostile[@]}"
grep -qxF "prefix $bundle" "$tmp/out" && grep -qxF "outside []" "$tmp/out" &&
  ! grep -q HOSTILE "$tmp/out" && ok "the interpreter's search path lies inside the bundle" ||
  { cat "$tmp/out"; fail "the interpreter looks outside the bundle"; }

# The editor's colours module, loaded after the first paint, finds every
# library it needs in the bundle and none on the host.
"$bundle/lib/ld-linux-x86-64.so.2" --inhibit-cache --library-path "$bundle/lib" \
  --list "$bundle/lib/tessark/tessark_highlighting.so" >"$tmp/module" 2>&1
if [ $? = 0 ] && grep -qF "=> $bundle/lib/libKF6SyntaxHighlighting" "$tmp/module" &&
  ! grep "=>" "$tmp/module" | grep -vqF "=> $bundle/lib/"; then
  ok "the editor's colours module loads from the bundle's libraries"
else
  cat "$tmp/module"; fail "the editor's colours module needs libraries from outside the bundle"
fi

# --- The window ---------------------------------------------------------------
window() {  # [env assignments...]: the game opens its window, which closes within 2 s
  as_user "$@" "$bundle/tessark" >"$tmp/game.out" 2>"$tmp/game.err" &
  local job=$! wid= game status
  for _ in $(seq 200); do
    wid=$(DISPLAY=$display xdotool search --onlyvisible --name '^Tessark$' 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    kill -0 "$job" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$wid" ]; then
    cat "$tmp/game.err"
    fail "the window never appeared${*:+ (with $*)}"
    kill -9 -- -"$job" 2>/dev/null
    wait "$job"
    return
  fi
  game=$(DISPLAY=$display xdotool getwindowpid "$wid")
  sleep 0.5  # let it paint before it is asked to close
  DISPLAY=$display "$bundle/lib/ld-linux-x86-64.so.2" --library-path "$bundle/lib" \
    "$close_window" "$wid" || fail "could not ask the window to close"
  local start=$(date +%s%N)
  (sleep 2; kill -9 "$game") >/dev/null 2>&1 &
  local watchdog=$!
  wait "$job"
  status=$?
  local ms=$((($(date +%s%N) - start) / 1000000))
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  if [ "$status" = 0 ] && [ ! -s "$tmp/game.err" ]; then
    ok "the window opened and closed ${ms} ms after the request${*:+ (hostile environment)}"
  else
    cat "$tmp/game.err"
    fail "the game ended with status $status ${ms} ms after the close request${*:+ (with $*)}"
  fi
}
window
window "${hostile[@]}"

# --- A damaged bundle ---------------------------------------------------------
# One copy, damaged one part at a time: the program must stop at once with
# one line naming what is missing.
damaged=$tmp/damaged
cp -r "$bundle" "$damaged"
chmod -R u+w "$damaged"
give "$damaged"
damage() {  # program missing-part [how]: how=launcher (default) or loader
  local program=$1 part=$2 how=${3:-launcher}
  mv "$damaged/$part" "$damaged/$part.away"
  if [ "$how" = loader ]; then
    as_user "$damaged/lib/ld-linux-x86-64.so.2" --library-path "$damaged/lib" \
      --argv0 "$program" "$damaged/bin/$program" --rooms >"$tmp/out" 2>"$tmp/err"
  else
    as_user "$damaged/$program" --rooms >"$tmp/out" 2>"$tmp/err"
  fi
  local status=$?
  mv "$damaged/$part.away" "$damaged/$part"
  local lines=$(wc -l <"$tmp/err")
  if [ "$status" = 1 ] && [ "$lines" = 1 ] && [ ! -s "$tmp/out" ] && grep -qF "${part}" "$tmp/err"; then
    ok "without $part, $program ($how) says: $(cat "$tmp/err")"
  else
    head -5 "$tmp/err"
    fail "without $part, $program ($how): status $status, $lines lines on standard error"
  fi
}
damage tessark-judge bin/python3.14
damage tessark-judge lib/tessark/tessark-judge-program.so
damage tessark-judge lib/python3.14/encodings
damage tessark-judge lib/python3.14/lib-dynload
damage tessark-judge lib/python3/dist-packages/twisted/internet
damage tessark lib/qt6/plugins/platforms/libqxcb.so
damage tessark lib/libQt6XcbQpa.so.6
damage tessark lib/libxcb-cursor.so.0
damage tessark share/fonts/LiberationMono-Regular.ttf
damage tessark lib/tessark/tessark_highlighting.so
damage tessark lib/libKF6SyntaxHighlighting.so.6
damage tessark share/tessark/tessark.needs
# Started without the launcher script, the program itself names what is missing.
damage tessark-judge lib/python3.14/encodings loader
damage tessark-judge lib/python3.14/lib-dynload loader
damage tessark-judge bin/python3.14 loader
damage tessark lib/tessark/tessark-program.so loader
# The judge needs nothing of the window's.
mv "$damaged/lib/qt6/plugins/platforms/libqxcb.so" "$damaged/lib/qt6/plugins/platforms/away"
as_user "$damaged/tessark-judge" --room 1 "$fixtures/room-1-fix.py" >/dev/null 2>&1 &&
  ok "the judge runs without the window's platform plugin" ||
  fail "the judge needs the window's platform plugin"

[ "$failures" = 0 ] || { echo "$failures FAILED"; exit 1; }
echo "bundle: all checks passed"
