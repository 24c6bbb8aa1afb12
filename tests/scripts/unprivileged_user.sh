#!/usr/bin/env bash
# Run by .ci/run as root on the host: an ordinary account, in a copy of the
# repository it owns, makes its own build root, builds, runs the judge and
# opens the window on an X display that it started itself, with no root at
# any step; nothing in its copy may end up owned by anyone else.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
user=${TESSARK_TEST_USER:-tessark-player}

say() { printf 'unprivileged: %s\n' "$*"; }
fail() { say "FAIL: $*"; say "0 passed, 1 failed"; exit 1; }
skip() { say "skipped: $*"; say "0 passed, 0 failed, 1 skipped"; exit 0; }

[ "$(id -u)" = 0 ] || skip "making a test account needs root (CI runs this as root)"
for tool in Xvfb xdotool runuser useradd; do
  command -v "$tool" >/dev/null || fail "$tool is not installed on the host"
done

id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user" || fail "cannot create $user"
home=$(getent passwd "$user" | cut -d: -f6)
# One range per account, as useradd gives new accounts where /etc/subuid exists.
if ! grep -q "^$user:" /etc/subuid 2>/dev/null || ! grep -q "^$user:" /etc/subgid 2>/dev/null; then
  usermod --add-subuids 300000-365535 --add-subgids 300000-365535 "$user" || fail "cannot give $user subordinate ids"
fi
user_env=(runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8)
as_user() { "${user_env[@]}" "$@"; }

if ! as_user unshare --user --map-root-user true 2>/dev/null; then
  skip "this kernel forbids unprivileged user namespaces, so an ordinary account cannot have a build root here"
fi

copy=$home/tessark
rm -rf "$copy"
as_user mkdir -p "$copy"
# The working tree as it is (committed or not), without any build output.
(cd "$repo" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -c) |
  as_user tar -x -C "$copy" || fail "cannot copy the repository"

started=$(date +%s)
as_user bash -c 'cd "$1" && scripts/env true' _ "$copy" || fail "scripts/env could not set up the build root"
say "own build root made in $(( $(date +%s) - started )) s: $(du -sh "$home/.cache/tessark" | cut -f1)"
started=$(date +%s)
as_user bash -c 'cd "$1" && scripts/env cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
  scripts/env cmake --build build --target tessark-judge tessark >/dev/null' _ "$copy" || fail "the build failed"
say "built the judge and the window in $(( $(date +%s) - started )) s"

rooms=$(as_user bash -c 'cd "$1" && scripts/env build/tessark-judge --rooms' _ "$copy") || fail "tessark-judge --rooms failed"
[[ "$rooms" == *'"THE OVERRIDE"'* && "$rooms" == *'"THE FINAL LOCK"'* ]] || fail "tessark-judge --rooms printed no catalogue: $rooms"

# The user's own X display with its own cookie: scripts/play must reach it.
display=:$(( 90 + RANDOM % 100 ))
auth=$home/.Xauthority-tessark-test
as_user bash -c 'rm -f "$2"; touch "$2"; xauth -f "$2" add "$1" . "$(od -An -N16 -tx1 /dev/urandom | tr -d " \n")"' _ "$display" "$auth"
# The server and the game each lead a process group of their own, ended whole
# when the script ends however it ends: $! alone is runuser, whose end leaves
# its child running.
trap '[ -n "${game:-}" ] && kill -- -"$game" 2>/dev/null; [ -n "${xvfb:-}" ] && kill -- -"$xvfb" 2>/dev/null' EXIT
setsid "${user_env[@]}" Xvfb "$display" -auth "$auth" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do DISPLAY=$display XAUTHORITY=$auth xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
setsid "${user_env[@]}" DISPLAY="$display" XAUTHORITY="$auth" \
  bash -c 'cd "$1" && exec scripts/play' _ "$copy" >"$home/play.log" 2>&1 &
game=$!
wid=
for _ in $(seq 1200); do
  wid=$(DISPLAY=$display XAUTHORITY=$auth xdotool search --onlyvisible --name '^Tessark$' 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "scripts/play showed no window on $display: $(tail -n 5 "$home/play.log")"
kill -- -"$game" 2>/dev/null; game=

owned_by_others=$(find "$copy" "$home/.cache/tessark" -maxdepth 1 ! -user "$user" -print; find "$copy/build" ! -user "$user" -print | head -5)
[ -z "$owned_by_others" ] || fail "files not owned by $user: $owned_by_others"
say "the judge, the window (X display $display with its own cookie) and an all-$user build tree"
say "3 passed, 0 failed"
