#!/bin/bash
# Inside the throw-away root, after apt installed the package: run by deb_test.sh.
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

for program in tessark tessark-judge; do
  [ "$(command -v $program)" = /usr/bin/$program ] && ok "$program is installed" ||
    fail "$program is not on the path"
done
[ "$(tessark-judge --rooms | grep -c '"title":')" = 6 ] && ok "tessark-judge --rooms lists six rooms" ||
  fail "tessark-judge --rooms"
tessark-judge --room 1 /tmp/room-1-starter.py >/dev/null
[ $? = 1 ] && ok "the first room's starter fails" || fail "the first room's starter does not fail"
tessark-judge --room 1 /tmp/room-1-fix.py >/dev/null && ok "the first room's fix passes" ||
  fail "the first room's fix does not pass"
tessark-judge --room 6 /tmp/room-6-fix.py >/dev/null && ok "the final lock's fix passes (Twisted is there)" ||
  fail "the final lock's fix does not pass"

module=/usr/lib/tessark/tessark_highlighting.so
[ -f $module ] && ldd $module >/tmp/module.ldd 2>&1 && ! grep -q "not found" /tmp/module.ldd &&
  ok "the editor's colours module and its libraries are installed" ||
  { cat /tmp/module.ldd; fail "the editor's colours module cannot load"; }

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  tessark 2>/tmp/game.err &
  game=$!
  for _ in $(seq 200); do
    xdotool search --onlyvisible --name "^Tessark$" >/dev/null 2>&1 && { kill $game; exit 0; }
    sleep 0.05
  done
  kill $game
  exit 1
' && ok "the window opens" || { cat /tmp/game.err; fail "the window never appeared"; }

[ "$failures" = 0 ]
