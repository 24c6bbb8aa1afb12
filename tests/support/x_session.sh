#!/bin/bash
# Runs a command under an X server of its own, like xvfb-run -a, but the server
# picks its display itself (-displayfd): it takes the first number where all
# its sockets bind. xvfb-run guesses from the lock files in /tmp, which another
# mount namespace on the same machine does not see, and then its clients may
# reach a stranger's server on the shared abstract socket.
#   x_session.sh COMMAND [ARG...]
set -u
[ $# -gt 0 ] || { echo "usage: x_session.sh COMMAND [ARG...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/x_session.XXXXXX") || exit 1
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The server loads every cookie in its file whatever display it names; the
# client's entry is written once the display is known.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY=$dir/auth
touch "$XAUTHORITY"
xauth -q add :0 . "$cookie" 2>/dev/null

mkfifo "$dir/display"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x1024x24 \
  3>"$dir/display" >"$dir/server.log" 2>&1 &
xvfb=$!
number=
read -r number <"$dir/display"
case "$number" in
  ''|*[!0-9]*) echo "x_session.sh: the X server did not start:" >&2
               cat "$dir/server.log" >&2; exit 1 ;;
esac
export DISPLAY=:$number
xauth -q add "$DISPLAY" . "$cookie" 2>/dev/null

"$@"
