#!/bin/bash
# Starts the game, runs a program that never ends, closes the window and
# requires the process to be gone within 2 seconds. Run under an X server.
#   close_while_running.sh TESSARK X11_CLOSE_WINDOW
set -u
game=$1 close_window=$2

fail() { echo "FAIL: $*"; exit 1; }

"$game" &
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
# The game's own and its window's: the launcher keeps the window as its child.
cpu_ticks() {
  local total=0 p
  for p in $pid $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo $total
}

# RUN sits at the left of the button row, above the 48-pixel hint line;
# the point is in its padding, clear of its text.
run_x=26 run_y=$((HEIGHT - 75))
await_pixel $run_x $run_y "#FFFFFF" || fail "RUN is not where expected: $(pixel $run_x $run_y)"

# Replace the program in the editor and run it: keys go where the pointer is.
xdotool mousemove --window "$wid" 450 350 click 1
xdotool key ctrl+a
xdotool type --delay 10 'while True: pass'
xdotool mousemove --window "$wid" $run_x $run_y click 1
await_pixel $run_x $run_y "#444444" || fail "RUN did not start a run: $(pixel $run_x $run_y)"
before=$(cpu_ticks)
sleep 1
busy=$(( $(cpu_ticks) - before ))
[ "$busy" -ge 20 ] || fail "the program is not running (only $busy ticks of CPU in 1 s)"

start=$(date +%s%N)
"$close_window" "$wid" || fail "could not ask the window to close"
( sleep 2; kill -9 $pid ) >/dev/null 2>&1 &
watchdog=$!
wait $pid
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
kill $watchdog 2>/dev/null
trap - EXIT
[ "$status" -eq 0 ] || fail "the game did not end by itself within 2 s (status $status, ${elapsed_ms} ms)"
echo "closed while running: the process ended ${elapsed_ms} ms after the close request"
