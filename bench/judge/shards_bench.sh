#!/bin/bash
# Wall clock for grading one class of quick programs: three shards side by
# side and then joined, against one judge at -j 1 and at -j 2, in one run.
#   shards_bench.sh JUDGE [PROGRAMS]     (default 300 copies of the override room's fix)
set -euo pipefail
judge=$1 count=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/class"
"$judge" --rooms | python3 "$here/../install/hint2_fixes.py" "$work/fixes"
for i in $(seq -w 1 "$count"); do cp "$work/fixes/room-1.py" "$work/class/p$i.py"; done

ms() { echo $((($(date +%s%N) - $1) / 1000000)); }

start=$(date +%s%N)
"$judge" --room 1 --json -j 1 "$work/class" >"$work/one.jsonl" || [ $? -eq 1 ]
one_j1=$(ms "$start")

start=$(date +%s%N)
"$judge" --room 1 --json -j 2 "$work/class" >"$work/two.jsonl" || [ $? -eq 1 ]
one_j2=$(ms "$start")

start=$(date +%s%N)
for k in 1 2 3; do "$judge" --room 1 --json --shard "$k/3" "$work/class" >"$work/part$k.jsonl" & done
wait
"$judge" --join "$work"/part*.jsonl >"$work/joined.jsonl"
shards=$(ms "$start")

[ "$(wc -l <"$work/joined.jsonl")" -eq "$count" ] || { echo "the join lost lines" >&2; exit 1; }
echo "judge, $count programs (the override room's fix), one run, wall clock (ms), $(nproc) cores"
printf '  %-32s %7s\n' "one judge, -j 1:" "$one_j1"
printf '  %-32s %7s   (%s of -j 1)\n' "one judge, -j 2:" "$one_j2" \
  "$(awk -v a="$one_j2" -v b="$one_j1" 'BEGIN {printf "%.2f", a / b}')"
printf '  %-32s %7s   (%s of -j 1)\n' "3 shards side by side, joined:" "$shards" \
  "$(awk -v a="$shards" -v b="$one_j1" 'BEGIN {printf "%.2f", a / b}')"
