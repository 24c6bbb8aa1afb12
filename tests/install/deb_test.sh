#!/bin/bash
# The Debian package in a clean, throw-away Debian forky root: apt installs it
# with its dependencies from the archive, the installed judge grades the first
# room and the installed window opens under Xvfb.
#   tests/install/deb_test.sh dist/tessark_VERSION_amd64.deb
# Run as root on the host; needs mmdebstrap and the network; takes a few minutes.
set -euo pipefail
deb=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/tessark-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$deb" "$here/deb_checks.sh" "$here"/fixtures/room-{1-starter,1-fix,6-fix}.py "$work/"

make_root() {  # extra mmdebstrap options
  mmdebstrap --variant=apt --include=xvfb,xauth,xdotool "$@" \
    --customize-hook="copy-in $work/$(basename "$deb") $work/deb_checks.sh $work/room-1-starter.py $work/room-1-fix.py $work/room-6-fix.py /tmp" \
    --customize-hook='chroot "$1" sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./tessark_*.deb >/tmp/apt.log 2>&1 || { tail -20 /tmp/apt.log; exit 1; }"' \
    --customize-hook='chroot "$1" bash /tmp/deb_checks.sh' \
    forky /dev/null
}
if ! make_root >"$work/log" 2>&1; then
  if grep -q -i 'expired\|is not valid yet' "$work/log"; then
    # The mirror can serve a Release file past its Valid-Until date.
    echo "deb_test.sh: the forky Release file has expired; retrying without the date check"
    make_root --aptopt='Acquire::Check-Valid-Until "false"' >"$work/log" 2>&1 ||
      { tail -40 "$work/log"; exit 1; }
  else
    tail -40 "$work/log"
    exit 1
  fi
fi
grep '^\(ok\|FAIL\):' "$work/log"
echo "package: all checks passed"
