#!/usr/bin/env bash
# The build environment's set-up logic, with the machine's probes faked: every
# missing prerequisite gets one message naming the fix and exit status 2, and
# no failed or interrupted set-up leaves a root behind.
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

passed=0 failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A machine where everything is in place for an ordinary account.
fake_machine() {
  FAKE_UID=1000 FAKE_HAS="mmdebstrap newuidmap newgidmap" FAKE_SUBUID=65536 FAKE_SUBGID=65536
  FAKE_CLONE="" FAKE_MAXNS=15000 FAKE_USERNS=yes FAKE_FREE=50000 FAKE_TMP_FREE=50000
}
tessark_probe_uid() { echo "$FAKE_UID"; }
tessark_probe_user() { echo learner; }
tessark_probe_has() { [[ " $FAKE_HAS " == *" $1 "* ]]; }
tessark_probe_subids() { [ "$1" = /etc/subuid ] && echo "$FAKE_SUBUID" || echo "$FAKE_SUBGID"; }
tessark_probe_sysctl() {
  case $1 in
    kernel/unprivileged_userns_clone) [ -n "$FAKE_CLONE" ] && echo "$FAKE_CLONE" ;;
    user/max_user_namespaces) echo "$FAKE_MAXNS" ;;
  esac
}
tessark_probe_userns_works() { [ "$FAKE_USERNS" = yes ]; }
tessark_probe_free_mb() { [ "$1" = "${TMPDIR:-/tmp}" ] && echo "$FAKE_TMP_FREE" || echo "$FAKE_FREE"; }

check() {  # name, expected status, text the message must hold, actual status, message
  local name=$1 want=$2 text=$3 got=$4 msg=$5
  if [ "$got" = "$want" ] && [[ "$msg" == *"$text"* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s: status %s (want %s), message:\n%s\n(want it to hold: %s)\n' "$name" "$got" "$want" "$msg" "$text"
  fi
}

# name | what differs from a good machine | expected status | text the message holds
prereq_cases=(
  "all in place|:|0|"
  "root needs no subordinate ids or namespaces|FAKE_UID=0 FAKE_HAS= FAKE_SUBUID=0 FAKE_USERNS=no|0|"
  "mmdebstrap missing|FAKE_HAS='newuidmap newgidmap'|2|fix: sudo apt-get install mmdebstrap uidmap"
  "uidmap missing|FAKE_HAS=mmdebstrap|2|needs uidmap, which is not installed"
  "no subordinate user ids|FAKE_SUBUID=0|2|fix: sudo usermod --add-subuids 100000-165535 --add-subgids 100000-165535 learner"
  "too few subordinate group ids|FAKE_SUBGID=1000|2|/etc/subgid"
  "unprivileged clone switched off|FAKE_CLONE=0|2|fix: sudo sysctl -w kernel.unprivileged_userns_clone=1"
  "no user namespaces allowed|FAKE_MAXNS=0|2|fix: sudo sysctl -w user.max_user_namespaces=15000"
  "namespaces refused by a security module|FAKE_USERNS=no|2|refuses to make a user namespace"
  "not enough disk|FAKE_FREE=900|2|900 MB free, about $TESSARK_ROOT_MB MB needed"
  "not enough room in the temporary directory|FAKE_TMP_FREE=100|2|TMPDIR set to a world-writable directory"
  "root puts the root together in place|FAKE_UID=0 FAKE_TMP_FREE=100|0|"
  "not enough disk as root|FAKE_UID=0 FAKE_FREE=10|2|not enough free disk space"
)
for row in "${prereq_cases[@]}"; do
  IFS='|' read -r name change want text <<<"$row"
  msg=$( fake_machine; eval "$change"; tessark_check_make_prereqs "$work/cache" 2>&1 ); got=$?
  check "$name" "$want" "$text" "$got" "$msg"
  # One message: what is missing, then the fix, and nothing else.
  [ "$want" = 2 ] && check "$name: two lines" 2 "" "$(printf '%s\n' "$msg" | wc -l)" "$msg"
done

# Making the root, with mmdebstrap faked: what it writes, how it fails.
export HOME=$work/home XDG_CACHE_HOME=$work/cache
root=$(tessark_root_dir)
left_behind() { find "$XDG_CACHE_HOME/tessark" -maxdepth 1 -name 'root-*' 2>/dev/null | sort | tr '\n' ' '; }

tessark_mmdebstrap() { mkdir -p "$1/usr"; echo "E: Failed to fetch http://mirror/forky/Release  Temporary failure resolving 'mirror'" >&2; return 1; }
msg=$( fake_machine; tessark_make_root "$root" 2>&1 ); got=$?
check "mirror unreachable" 2 "cannot reach the Debian mirror" "$got" "$msg"
check "mirror unreachable leaves nothing" 0 "" "$(left_behind | wc -w)" "$(left_behind)"

tessark_mmdebstrap() { mkdir -p "$1/usr"; echo "tar: write error: No space left on device" >&2; return 1; }
msg=$( fake_machine; tessark_make_root "$root" 2>&1 ); got=$?
check "disk filled while making" 2 "the disk filled up" "$got" "$msg"
check "disk filled leaves nothing" 0 "" "$(left_behind | wc -w)" "$(left_behind)"

# Interrupted half-way (the signal a terminal's Ctrl+C or a closing session sends).
tessark_mmdebstrap() { mkdir -p "$1/usr/bin"; : >"$1/usr/bin/half"; touch "$work/started"; sleep 30; }
( fake_machine; tessark_make_root "$root" ) 2>/dev/null &
pid=$!
for _ in $(seq 100); do [ -e "$work/started" ] && break; sleep 0.05; done
kill -TERM "$pid"; wait "$pid"; got=$?
check "interrupted set-up stops" 143 "" "$got" ""
check "interrupted set-up leaves nothing" 0 "" "$(left_behind | wc -w)" "$(left_behind)"

# A later run after an interruption (even one whose clean-up never ran) makes a working root.
mkdir -p "$root.tmp/usr/bin" && chmod 0555 "$root.tmp/usr/bin"
tessark_mmdebstrap() { [ ! -e "$1/usr/bin" ] || return 1; mkdir -p "$1/usr/bin"; echo built >"$1/usr/bin/made"; }
msg=$( fake_machine; tessark_make_root "$root" 2>&1 ); got=$?
check "run after an interruption" 0 "" "$got" "$msg"
check "run after an interruption: ready root" "yes" "" "$([ -f "$root/.tessark-ready" ] && [ -f "$root/usr/bin/made" ] && echo yes)" ""
check "run after an interruption: no leftovers" 1 "" "$(left_behind | wc -w)" "$(left_behind)"

# A root for another package list is replaced, not kept beside the new one.
old="$XDG_CACHE_HOME/tessark/root-0000000000000000"
mv "$root" "$old"
msg=$( fake_machine; tessark_make_root "$root" 2>&1 ); got=$?
check "new package list replaces the old root" "$root " "" "$(left_behind)" "$msg"

echo "setup: $passed passed, $failed failed"
[ "$failed" = 0 ]
