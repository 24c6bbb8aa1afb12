#!/bin/bash
# The run keys as a keyboard sends them: typed through the X server (XTEST),
# with the editor focused. F5 starts a program that never ends, Esc stops it,
# and Ctrl+Return starts it again; SIGTERM then closes the game. Run under an
# X server.
#   keys_from_keyboard.sh TESSARK
set -u
game=$1

fail() { echo "FAIL: $*"; exit 1; }

"$game" </dev/null &
pid=$!
trap 'kill -9 $pid 2>/dev/null' EXIT

wid=
for _ in $(seq 200); do
  wid=$(xdotool search --onlyvisible --name '^Tessark$' 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.05
done
[ -n "$wid" ] || fail "the window never appeared"
eval "$(xdotool getwindowgeometry --shell "$wid")"

pixel() {  # colour of the window's pixel at x y, as #rrggbb
  import -window "$wid" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1
}
await_pixel() {  # x y colour: true once the pixel shows the colour, within 10 s
  for _ in $(seq 200); do
    [ "$(pixel "$1" "$2")" = "$3" ] && return 0
    sleep 0.05
  done
  return 1
}

# RUN sits at the left of the button row, above the 48-pixel hint line; the
# point is in its padding. White at rest, DIM during a run.
run_x=26 run_y=$((HEIGHT - 75))
await_pixel $run_x $run_y "#FFFFFF" || fail "RUN is not where expected: $(pixel $run_x $run_y)"

# The editor takes the focus from a click; keys go to the focused window.
xdotool mousemove --window "$wid" 450 350 click 1
xdotool key ctrl+a
xdotool type --delay 10 'while True: pass'

for round in 1 2; do
  xdotool key F5
  await_pixel $run_x $run_y "#444444" || fail "F5 did not start a run (round $round)"
  xdotool key Escape
  await_pixel $run_x $run_y "#FFFFFF" || fail "Esc did not stop the run (round $round)"
done
xdotool key ctrl+Return
await_pixel $run_x $run_y "#444444" || fail "Ctrl+Return did not start a run"
# SIGTERM from outside, as the desktop sends it, still closes the game, run
# or no run: only the program's own signals are taken for the run's.
kill -TERM $pid
( sleep 5; kill -9 $pid ) >/dev/null 2>&1 &
watchdog=$!
wait $pid
status=$?
kill $watchdog 2>/dev/null
trap - EXIT
[ "$status" -eq 143 ] || fail "SIGTERM did not end the game (status $status)"
echo "F5, Esc and Ctrl+Return work from the keyboard; SIGTERM closes the game"
