#!/bin/bash
# Exercism's test-runner interface:
#   run.sh SLUG INPUT_DIR OUTPUT_DIR
# grades INPUT_DIR/<slug with underscores>.py for the room the slug names (its
# title in lower-case words joined by hyphens, or its position) and writes
# OUTPUT_DIR/results.json, version 3. It exits 0 whatever the verdict, so the
# platform reads the verdict from the file; 2 only when it cannot write one.
set -u
if [ $# -ne 3 ]; then
  echo "usage: run.sh SLUG INPUT_DIR OUTPUT_DIR" >&2
  exit 2
fi
slug=$1
input=${2%/}
output=${3%/}
results="$output/results.json"
mkdir -p "$output" || exit 2

# A results file with status "error" and the message, for what the judge
# itself could not grade.
error() {
  python3.14 -c 'import json, sys
json.dump({"version": 3, "status": "error", "message": sys.argv[2]}, open(sys.argv[1], "w"))' \
    "$results" "$(printf '%s' "$1" | head -c 2000)" || exit 2
  exit 0
}

room=$(tessark-judge --rooms | python3.14 -c 'import json, re, sys
slug = sys.argv[1]
for room in json.load(sys.stdin):
    title = re.sub(r"[^a-z0-9]+", "-", room["title"].lower()).strip("-")
    if slug in (str(room["position"]), title):
        print(room["position"])
        break' "$slug") || error "the judge could not list its rooms"
[ -n "$room" ] || error "no room is called \"$slug\""

program="$input/$(printf '%s' "$slug" | tr - _).py"
[ -f "$program" ] || error "no program to grade: $(basename "$program") is not in the input folder"

rm -f "$results"
# The judge's standard error passes through, and is kept for the message
# when it cannot grade.
message=$(tessark-judge --room "$room" --exercism "$results" "$program" 2>&1 >/dev/null | tee >(cat >&2)
  exit "${PIPESTATUS[0]}")
status=$?
if [ $status -ge 2 ] || [ ! -s "$results" ]; then
  error "the judge could not grade the program: ${message:-exit status $status}"
fi
exit 0
