#!/bin/bash
# The game with the real screen reader: Orca, speaking into its debug file,
# while the first two rooms are played from the keyboard alone. Requires, in
# order, the room's introduction, both hints, the depth of the lines moved to
# and typed, the verdicts and the next room's introduction. Run under an X
# server and a D-Bus session of its own, which starts the accessibility bus:
#   x_session.sh dbus-run-session -- orca_check.sh TESSARK
set -u
game=$1

fail() {
  echo "FAIL: $*"
  echo "--- spoken:"
  spoken
  cp "$log" orca_check.log 2>/dev/null && echo "--- Orca's debug file: $PWD/orca_check.log"
  exit 1
}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A private home: Orca's and the speech service's settings are the defaults,
# and nothing of the account running the test is read or written.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache XDG_STATE_HOME=$work/home/.local/state
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=0
log=$work/orca.log

# Every utterance, in order, without the debug file's decoration.
spoken() {
  perl -ne "print \"\$1\\n\" if /SPEECH OUTPUT: '(.*?)'(?:\\{'established'.*)?\\s*\$/" "$log" 2>/dev/null
}
# Waits up to 20 s for an utterance matching the pattern after the first
# `from` utterances; prints the index after it.
await_speech() {
  local pattern=$1 from=$2 index
  for _ in $(seq 200); do
    # Through the environment: awk -v would take the pattern's backslashes.
    index=$(spoken | PATTERN=$pattern awk -v from="$from" \
      'NR > from && $0 ~ ENVIRON["PATTERN"] { print NR; exit }')
    [ -n "$index" ] && { echo "$index"; return 0; }
    sleep 0.1
  done
  return 1
}
heard=0
expect() {  # pattern what: the next utterance in order that says it
  local index
  index=$(await_speech "$1" "$heard") || fail "not spoken after utterance $heard: $2 (/$1/)"
  echo "ok    $2: $(spoken | sed -n "${index}p" | cut -c1-100)"
  heard=$index
}
keys() {
  xdotool key --delay 150 "$@"
}
# The function keys by their key codes: by name, xdotool picks a code of
# Xvfb's keymap that holds them only with Alt.
F1=67 F5=71
type_line() {  # types text as the player would, letter by letter
  xdotool type --delay 15 "$1"
}

orca --replace --debug-file="$log" >"$work/orca.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  grep -q "SPEECH OUTPUT" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "SPEECH OUTPUT" "$log" 2>/dev/null || fail "Orca never spoke: $(tail -5 "$work/orca.out")"

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$game" &
pids+=($!)
wid=
for _ in $(seq 200); do
  wid=$(xdotool search --onlyvisible --name '^Tessark$' 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.05
done
[ -n "$wid" ] || fail "the window never appeared"

# There is no window manager: a click gives the window the keyboard. It lands
# in the editor's first line, at the window's left edge.
sleep 1
xdotool mousemove --window "$wid" 80 250 click 1
expect "^Room 1 of 6: THE OVERRIDE\\. A Door base class.* Baseline: crashes, goal: runs clean\\.$" \
  "the first room introduces itself"

keys $F1
expect "^Room 1 of 6: THE OVERRIDE\\..*Keys: F1 reads the room again" "F1 reads the room again"

# The hints, from the keyboard: Ctrl+M lets Tab leave the editor; Tab past
# the console, RUN and RESET to HINT.
keys ctrl+m Tab Tab Tab Tab
expect "^HINT" "Tab reaches HINT"
keys space
expect "^Hint: The engine takes a door and tries to open it\\." "the first hint"
keys space
expect "^The way out, in the hint line: class EscapeDoor\\(Door\\):.*leaves the Tab order\\.$" \
  "the second hint"

# The spent button sent the keyboard back to the editor; Tab indents again.
keys ctrl+m ctrl+Home Down
expect "^indent 4$" "a line one step in"
keys Down
expect "^indent 8$" "a line two steps in"
keys Down
expect "^indent 0$" "back at the left edge"

keys $F5
expect "ERROR, [0-9.]+s\\. NotImplementedError: .*, line 3$" "the verdict of the starter program"

solve_door_room() {
  # Comment out the starter's last call, then type the subclass from the
  # last line, letting Return indent and Shift+Tab take the indent back.
  keys ctrl+End Up Home
  type_line "# "
  keys ctrl+End
  type_line "class EscapeDoor(Door):"
  keys Return
  expect "^indent 4$" "Return after a colon indents"
  type_line "def open(self):"
  keys Return
  expect "^indent 8$" "Return after a colon indents again"
  type_line "return 'OPEN'"
  keys Return shift+Tab
  expect "^indent 4$" "Shift+Tab takes one step back"
  keys BackSpace
  expect "^indent 0$" "Backspace takes the next"
  type_line "run_engine(EscapeDoor())"
  keys $F5
  expect "DOOR UNLOCKED, [0-9.]+s$" "the pass"
}
solve_door_room

# NEXT ROOM is the last stop of the Tab order now that HINT is spent.
keys ctrl+m Tab Tab Tab Tab
expect "^NEXT ROOM" "Tab reaches NEXT ROOM"
keys Return
expect "^Room 2 of 6: THE CONTRACT\\. Same door, stricter rules\\..* Baseline: crashes, goal: runs clean\\.$" \
  "the room changes"
keys ctrl+m
solve_door_room

echo "spoken in order: $heard utterances checked"
