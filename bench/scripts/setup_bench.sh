#!/usr/bin/env bash
# The first set-up as root and as an ordinary account, one after the other in
# fresh cache directories, then the warm path of scripts/env against running
# the command directly. Run as root on a host without the toolchain:
#   bench/scripts/setup_bench.sh [ACCOUNT]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
user=${1:-tessark-player}
[ "$(id -u)" = 0 ] || { echo "run as root: it makes a root for root and one for $user" >&2; exit 2; }
home=$(getent passwd "$user" | cut -d: -f6) || { echo "no account $user" >&2; exit 2; }

work=$(mktemp -d /var/tmp/tessark-setup-bench.XXXXXX)
chown "$user:" "$work"
trap 'chmod -R u+rwX "$work"; rm -rf "$work"' EXIT
copy=$work/repo
runuser -u "$user" -- mkdir "$copy"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -c) |
  runuser -u "$user" -- tar -x -C "$copy"

first_setup() {  # who, cache: seconds and size of the root made
  local who=$1 cache=$2 start end
  start=$(date +%s.%N)
  if [ "$who" = root ]; then
    XDG_CACHE_HOME=$cache "$copy/scripts/env" true
  else
    runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin XDG_CACHE_HOME="$cache" "$copy/scripts/env" true
  fi
  end=$(date +%s.%N)
  printf '%-10s first set-up %7.1f s   root on disk %s\n' "$who" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
    "$(du -sh --one-file-system "$cache/tessark" | cut -f1)"
}
chmod 0755 "$work"; mkdir "$work/root-cache"; runuser -u "$user" -- mkdir "$work/user-cache"
first_setup root "$work/root-cache"
first_setup "$user" "$work/user-cache"

warm() {  # median of 11 runs of the command, in ms
  local i t
  for i in $(seq 11); do
    /usr/bin/time -f %e -o "$work/t" "$@" >/dev/null 2>&1
    cat "$work/t"
  done | sort -n | sed -n 6p | awk '{ printf "%.0f", $1 * 1000 }'
}
native=$(warm true)
as_root=$(XDG_CACHE_HOME=$work/root-cache warm "$copy/scripts/env" true)
as_user=$(warm runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin XDG_CACHE_HOME="$work/user-cache" "$copy/scripts/env" true)
runuser_only=$(warm runuser -u "$user" -- env -i PATH=/usr/bin:/bin true)
printf 'warm scripts/env true (median of 11): root %d ms, %s %d ms (less %d ms for runuser itself), native true %d ms\n' \
  "$as_root" "$user" "$((as_user - runuser_only))" "$runuser_only" "$native"
printf 'overhead over the native command: root %d ms, %s %d ms\n' "$((as_root - native))" "$user" "$((as_user - runuser_only - native))"
