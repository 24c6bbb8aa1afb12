#!/bin/bash
# Figures for the portable bundle, printed, not judged: its size; start-up to
# first paint of the bundled game against the build tree's; the judge's time
# for the six rooms' second-hint fixes from the bundle against the build
# tree's. Each comparison runs in one go, interleaved, in the build environment
# (where both sides can run); then the bundle alone on this host.
#   bench/install/bundle_bench.sh dist/tessark-VERSION-x86_64.tar.gz   (as root, after scripts/bundle)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tarball=$(readlink -f "$1")
tmp=$(mktemp -d /tmp/tessark-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
tar -xzf "$tarball" -C "$tmp"
bundle=$(echo "$tmp"/tessark-*)
cd "$repo"

echo "bundle size: $(du -m "$tarball" | cut -f1) MB packed;" \
  "$(du -sm --apparent-size "$bundle" | cut -f1) MB unpacked ($(du -sm "$bundle" | cut -f1) MB on disk)"
echo

relabel() { sed "s/bare Qt window:/$1/; s/tessark:       /$2/; s/ratio tessark \/ bare window/ratio $3/; s/   (target.*//"; }
screen=(-s "-screen 0 1280x1024x24")
echo "== build environment"
scripts/env xvfb-run -a "${screen[@]}" build/startup_bench "$bundle/tessark" build/tessark 5 |
  relabel "build tree:    " "bundle:        " "bundle \/ build tree"
scripts/env bash -c 'build/tessark-judge --rooms | python3.14 bench/install/hint2_fixes.py "$0"' "$tmp/fixes"
scripts/env bench/install/judge_six.sh "$tmp/fixes" 5 build=build/tessark-judge bundle="$bundle/tessark-judge"
echo

# On the host the build tree cannot run; the reference is a bare Qt window on
# the bundle's own libraries.
echo "== this host"
in_bundle=("$bundle/lib/ld-linux-x86-64.so.2" --inhibit-cache --library-path "$bundle/lib")
cat >"$tmp/bare_window" <<SCRIPT
#!/bin/sh
export QT_PLUGIN_PATH="$bundle/lib/qt6/plugins" QT_QPA_PLATFORM=xcb FONTCONFIG_FILE="$bundle/etc/fonts/fonts.conf"
exec ${in_bundle[*]@Q} "$repo/build/bare_window"
SCRIPT
chmod +x "$tmp/bare_window"
xvfb-run -a "${screen[@]}" "${in_bundle[@]}" build/startup_bench "$bundle/tessark" "$tmp/bare_window" 5 |
  relabel "bare Qt window (the bundle's Qt):" "bundle:        " "bundle \/ bare window"
bench/install/judge_six.sh "$tmp/fixes" 5 bundle="$bundle/tessark-judge"
