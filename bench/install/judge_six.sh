#!/bin/bash
# Wall time for grading the six rooms' second-hint fixes, one judge process per
# room as a grading script would run them; judges interleaved round by round.
#   judge_six.sh FIXES ROUNDS LABEL=JUDGE [LABEL=JUDGE...]
set -euo pipefail
fixes=$1 rounds=$2
shift 2
declare -A times
labels=()
for pair in "$@"; do labels+=("${pair%%=*}"); done

six() {  # judge: milliseconds for the six rooms
  local start=$(date +%s%N) room
  for room in 1 2 3 4 5 6; do
    "$1" --room "$room" "$fixes/room-$room.py" >/dev/null || { echo "$1 fails room $room" >&2; exit 1; }
  done
  echo $((($(date +%s%N) - start) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for _ in $(seq "$rounds"); do
  for pair in "$@"; do times[${pair%%=*}]+="$(six "${pair#*=}") "; done
done
echo "judge, the six second-hint fixes, one process per room, $rounds rounds (ms)"
first=
for label in "${labels[@]}"; do
  m=$(median ${times[$label]})
  printf '  %-12s median %6s   [%s]\n' "$label:" "$m" "${times[$label]% }"
  [ -n "$first" ] || first=$m
done
[ "${#labels[@]}" -lt 2 ] ||
  awk -v a="$(median ${times[${labels[1]}]})" -v b="$first" -v la="${labels[1]}" -v lb="${labels[0]}" \
    'BEGIN {printf "  ratio %s / %s: %.2f\n", la, lb, a / b}'
