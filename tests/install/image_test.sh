#!/bin/bash
# The judge's OCI image as a course platform runs it: unpacked without root
# (umoci unpack --rootless) and started from its root file system under
# bubblewrap as an ordinary user, with the root read-only, no network and no
# privileges. Exercism's and Gradescope's entry points each grade a fix, a
# starter and a program with a syntax error. One run refuses user namespaces
# inside the container, as an unprivileged container does: the judge says so
# and the container is the sandbox.
#   tests/install/image_test.sh dist/tessark-judge-image.tar
# Run on the host; needs umoci and bubblewrap. As root it makes the account
# tessark-test and tests as that; as any other user, it tests as itself.
set -u
image=$(readlink -f "$1")
fixtures=$(cd "$(dirname "$0")" && pwd)/fixtures

command -v umoci >/dev/null && command -v bwrap >/dev/null && command -v python3 >/dev/null ||
  { echo "image_test.sh: needs umoci, bubblewrap and python3 (apt-get install umoci bubblewrap python3)"; exit 2; }
. "$(dirname "$0")/test_account.sh"

tmp=$(mktemp -d /tmp/tessark-image.XXXXXX)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/layout" "$tmp/in"
tar -xf "$image" -C "$tmp/layout"
cp "$fixtures/room-1-fix.py" "$fixtures/room-1-starter.py" "$tmp/in/"
printf 'class Door(:\n' >"$tmp/in/room-1-broken.py"
[ "$(id -u)" != 0 ] || chown -R "$user:" "$tmp"

grep -q '"org.opencontainers.image.ref.name":"latest"' "$tmp/layout/index.json" &&
  [ "$(grep -o '"digest"' "$tmp/layout/index.json" | wc -l)" = 1 ] &&
  ok "the archive is an OCI layout with one manifest, tagged latest" ||
  fail "index.json: $(cat "$tmp/layout/index.json")"
if "${become[@]}" umoci unpack --rootless --image "$tmp/layout:latest" "$tmp/bundle" \
    >"$tmp/unpack.log" 2>&1; then
  ok "umoci unpacks the image without root"
else
  tail -5 "$tmp/unpack.log"
  fail "umoci could not unpack the image"
  exit 1
fi
root=$tmp/bundle/rootfs

# One container: the image's root read-only, fresh /proc, /dev and /tmp,
# every namespace unshared (the network's included), the given folders bound
# in; extra bwrap options first, then the command.
container() {
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  "${become[@]}" bwrap --unshare-all --die-with-parent --new-session \
    --ro-bind "$root" / --proc /proc --dev /dev --tmpfs /tmp \
    --clearenv --setenv PATH /usr/bin:/bin --setenv LANG C.UTF-8 --setenv HOME /tmp \
    "${options[@]}" "$@"
}

# A field of a JSON file, as Python prints it: json_field FILE EXPRESSION (r is the document).
json_field() { python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$@" 2>&1; }

# Exercism: run.sh SLUG INPUT_DIR OUTPUT_DIR, the program named after the slug.
exercism() {  # SLUG PROGRAM [bwrap options]
  local slug=$1 program=$2; shift 2
  rm -rf "$tmp/ex-in" "$tmp/ex-out"
  mkdir -p "$tmp/ex-in" "$tmp/ex-out"
  cp "$tmp/in/$program" "$tmp/ex-in/$(printf '%s' "$slug" | tr - _).py"
  [ "$(id -u)" != 0 ] || chown -R "$user:" "$tmp/ex-in" "$tmp/ex-out"
  container "$@" --ro-bind "$tmp/ex-in" /tmp/input --bind "$tmp/ex-out" /tmp/output -- \
    /opt/test-runner/bin/run.sh "$slug" /tmp/input /tmp/output 2>"$tmp/ex.err"
}
for row in "the-override room-1-fix.py pass" "1 room-1-fix.py pass" \
           "the-override room-1-starter.py fail" "the-override room-1-broken.py error"; do
  read -r slug program want <<<"$row"
  exercism "$slug" "$program"
  code=$?
  got=$(json_field "$tmp/ex-out/results.json" 'r["version"], r["status"]')
  if [ $code = 0 ] && [ "$got" = "(3, '$want')" ]; then
    ok "run.sh $slug grades $program: $want"
  else
    fail "run.sh $slug $program: exit $code, (version, status) $got, want (3, '$want'); $(cat "$tmp/ex.err")"
  fi
done
exercism no-such-room room-1-fix.py
got=$(json_field "$tmp/ex-out/results.json" 'r["status"], "no room" in r["message"]')
[ "$got" = "('error', True)" ] && ok "run.sh with an unknown slug writes an error" ||
  fail "run.sh no-such-room: $got"

# Gradescope: /autograder/run_autograder, with the room in source/room.
gradescope() {  # ROOM PROGRAM [bwrap options]
  local room=$1 program=$2; shift 2
  rm -rf "$tmp/gs"
  mkdir -p "$tmp/gs/source" "$tmp/gs/submission" "$tmp/gs/results"
  printf '%s\n' "$room" >"$tmp/gs/source/room"
  cp "$tmp/in/$program" "$tmp/gs/submission/"
  [ "$(id -u)" != 0 ] || chown -R "$user:" "$tmp/gs"
  container "$@" --ro-bind "$tmp/gs/source" /autograder/source \
    --ro-bind "$tmp/gs/submission" /autograder/submission \
    --bind "$tmp/gs/results" /autograder/results -- /autograder/run_autograder 2>"$tmp/gs.err"
}
# Rows: room|program|score wanted|bwrap options. The second fix runs with
# user namespaces refused inside the container, as in an unprivileged one.
while IFS='|' read -r room program want options; do
  # shellcheck disable=SC2086
  gradescope "$room" "$program" $options
  code=$?
  got=$(json_field "$tmp/gs/results/results.json" \
    '"full" if r["score"] == sum(t["max_score"] for t in r["tests"]) > 0 else "partial" if r["tests"] else "none"')
  if [ $code = 0 ] && [ "$got" = "$want" ]; then
    ok "run_autograder grades $program for room $room: $want score${options:+ ($options)}"
  else
    fail "run_autograder $room $program: exit $code, score $got, want $want; $(cat "$tmp/gs.err")"
  fi
  if [ -n "$options" ]; then
    [ "$(grep -c 'cannot give each program namespaces' "$tmp/gs.err")" = 1 ] &&
      ok "the judge says once that the container refused namespaces" ||
      fail "no single notice of refused namespaces: $(cat "$tmp/gs.err")"
  fi
done <<'ROWS'
1|room-1-fix.py|full|
THE OVERRIDE|room-1-fix.py|full|--unshare-user --disable-userns
1|room-1-starter.py|partial|
the override|room-1-broken.py|partial|
ROWS

# The manifests in docs/grading, run with this image as their platforms would:
# each shard's command from the Kubernetes Job and from the Slurm script, then
# the join. Together the shards must grade each program once, in file order.
docs=$(cd "$(dirname "$0")/../../docs/grading" && pwd)
mkdir -p "$tmp/class" "$tmp/k8s" "$tmp/slurm"
for i in 1 2 3 4 5 6 7; do
  cp "$tmp/in/room-1-fix.py" "$tmp/class/fix-$i.py"
  [ $i -gt 5 ] || cp "$tmp/in/room-1-starter.py" "$tmp/class/starter-$i.py"
done
[ "$(id -u)" != 0 ] || chown -R "$user:" "$tmp/class" "$tmp/k8s" "$tmp/slurm"
class_size=$(ls "$tmp/class" | wc -l)
# Joins the shards inside the container and checks the class is whole.
check_join() {  # NAME RESULTS_DIR
  local name=$1 dir=$2 joined
  joined=$(container --ro-bind "$dir" /results -- \
    sh -c 'tessark-judge --join /results/shard-*.jsonl; [ $? -le 1 ]' 2>&1)
  got=$(printf '%s\n' "$joined" | python3 -c '
import json, os, sys
try:
    files = [os.path.basename(json.loads(line)["file"]) for line in sys.stdin if line.strip()]
    print(len(files), files == sorted(files), len(set(files)))
except ValueError as e:
    print("not JSON lines:", e)')
  [ "$got" = "$class_size True $class_size" ] && ok "$name: the shards joined grade every program once, in order" ||
    fail "$name: joined (count, ordered, distinct) $got; want $class_size; $joined"
}
args=$(python3 -c 'import sys, yaml
job = yaml.safe_load(open(sys.argv[1]))
spec = job["spec"]
assert job["kind"] == "Job" and spec["completionMode"] == "Indexed"
container, = spec["template"]["spec"]["containers"]
assert container["command"] == ["/bin/sh", "-c"]
print(spec["completions"], container["env"][0]["value"], container["args"][0], sep="\n")' \
  "$docs/kubernetes-job.yaml" 2>&1)
if [ $? = 0 ]; then
  { read -r completions; read -r room; read -r command; } <<<"$args"
  for ((index = 0; index < completions; index++)); do
    container --setenv ROOM "$room" --setenv JOB_COMPLETION_INDEX $index \
      --ro-bind "$tmp/class" /submissions --bind "$tmp/k8s" /results -- /bin/sh -c "$command" ||
      fail "the Kubernetes Job's pod $index fails"
  done
  check_join "the Kubernetes Job" "$tmp/k8s"
else
  fail "docs/grading/kubernetes-job.yaml: $args"
fi
# Apptainer stands in as bubblewrap over the unpacked root, with the binds asked for.
mkdir -p "$tmp/bin"
cat >"$tmp/bin/apptainer" <<STANDIN
#!/bin/bash
[ "\$1" = exec ] || exit 2; shift
binds=()
while [[ "\$1" == --* ]]; do
  if [ "\$1" = --bind ]; then IFS=: read -r from to mode <<<"\$2"; binds+=(--ro-bind "\$from" "\$to"); shift; fi
  shift
done
[[ "\$1" == oci-archive:* ]] || exit 2; shift
exec bwrap --unshare-all --die-with-parent --new-session --ro-bind "$root" / --proc /proc \
  --dev /dev --tmpfs /tmp --clearenv --setenv PATH /usr/bin:/bin --setenv LANG C.UTF-8 \
  "\${binds[@]}" "\$@"
STANDIN
chmod 755 "$tmp/bin/apptainer"
bash -n "$docs/slurm-array.sh" || fail "docs/grading/slurm-array.sh does not parse"
for shard in 1 2 3; do
  "${become[@]}" env PATH="$tmp/bin:$PATH" SLURM_ARRAY_TASK_COUNT=3 SLURM_ARRAY_TASK_ID=$shard \
    bash "$docs/slurm-array.sh" 1 "$tmp/class" "$tmp/slurm" "$image" ||
    fail "the Slurm script's task $shard fails"
done
check_join "the Slurm array" "$tmp/slurm"

[ "$failures" = 0 ] && echo "image: all checks passed"
[ "$failures" = 0 ]
