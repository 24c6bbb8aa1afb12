# Shared by scripts/env, scripts/test and scripts/play: finds or makes the build
# environment and runs commands in it. Sourced, not run.

TESSARK_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Everything the build, the tests and the game need inside the private root.
# Changing this list makes a new root (the root's directory is keyed by it).
TESSARK_PACKAGES=(
  g++ cmake ninja-build pkgconf
  python3.14-dev python3-twisted pybind11-dev
  qt6-base-dev qt6-qpa-plugins libx11-dev
  libgtest-dev libcli11-dev nlohmann-json3-dev
  xvfb xauth xdotool imagemagick
  fonts-liberation fonts-noto-color-emoji fonts-dejavu-core
  libkf6syntaxhighlighting-dev
  dbus at-spi2-core python3-pyatspi
  desktop-file-utils appstream librsvg2-bin patchelf
  linux-perf
)
TESSARK_SUITE=forky

tessark_say() { printf 'tessark: %s\n' "$*" >&2; }

# True when this host can build and run everything itself.
tessark_native_ok() {
  command -v python3.14 >/dev/null 2>&1 &&
    command -v python3.14-config >/dev/null 2>&1 &&
    command -v cmake >/dev/null 2>&1 &&
    command -v ninja >/dev/null 2>&1 &&
    command -v g++ >/dev/null 2>&1 &&
    command -v xvfb-run >/dev/null 2>&1 &&
    python3.14 -c 'import twisted.internet.defer' >/dev/null 2>&1 &&
    [ -n "$(ls -d /usr/lib/cmake/pybind11 /usr/share/cmake/pybind11 /usr/lib/*/cmake/pybind11 2>/dev/null)" ] &&
    [ -e /usr/include/CLI/CLI.hpp ] && [ -e /usr/include/nlohmann/json.hpp ] &&
    [ -e /usr/include/gtest/gtest.h ] &&
    { [ -n "$(ls -d /usr/lib/*/cmake/Qt6Widgets /usr/lib/cmake/Qt6Widgets /usr/lib64/cmake/Qt6Widgets 2>/dev/null)" ]; }
}

tessark_root_dir() {
  local key
  key=$(printf '%s\n' "$TESSARK_SUITE" "${TESSARK_PACKAGES[@]}" | sha256sum | cut -c1-16)
  printf '%s/tessark/root-%s\n' "${XDG_CACHE_HOME:-$HOME/.cache}" "$key"
}

tessark_make_root() {
  local root=$1 tmp include log
  if [ "$(id -u)" != 0 ]; then
    tessark_say "making the build root needs root; run: sudo $0 $*"
    tessark_say "(or install Python 3.14 with headers, Qt 6, Twisted, pybind11 3, GoogleTest, CLI11 and nlohmann-json to build natively)"
    exit 2
  fi
  if ! command -v mmdebstrap >/dev/null 2>&1; then
    tessark_say "installing mmdebstrap"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null
  fi
  mkdir -p "$(dirname "$root")"
  tmp="$root.tmp"
  rm -rf "$tmp"
  include=$(IFS=,; echo "${TESSARK_PACKAGES[*]}")
  log=$(mktemp)
  tessark_say "making the build root (Debian $TESSARK_SUITE) in $root; this happens once"
  if ! mmdebstrap --variant=apt --include="$include" "$TESSARK_SUITE" "$tmp" >"$log" 2>&1; then
    if grep -q -i 'expired\|is not valid yet' "$log"; then
      # The mirror can serve a Release file past its Valid-Until date; only then
      # is the date check switched off, inside the root and for its apt only.
      tessark_say "the mirror's $TESSARK_SUITE Release file has expired; retrying with Acquire::Check-Valid-Until false"
      rm -rf "$tmp"
      if ! mmdebstrap --variant=apt --include="$include" \
          --aptopt='Acquire::Check-Valid-Until "false"' "$TESSARK_SUITE" "$tmp" >"$log" 2>&1; then
        tail -n 30 "$log" >&2; rm -f "$log"; exit 1
      fi
    else
      tail -n 30 "$log" >&2; rm -f "$log"; exit 1
    fi
  fi
  rm -f "$log"
  touch "$tmp/.tessark-ready"
  mv "$tmp" "$root"
  # Roots made for an earlier package list are no longer used.
  local old
  for old in "$(dirname "$root")"/root-*; do
    case "$old" in "$root"|*.tmp) ;; *) [ -f "$old/.tessark-ready" ] && rm -rf --one-file-system "$old" ;; esac
  done
}

# Runs "$@" inside the root: the repository, /tmp, /dev, /proc and /sys are
# bound at their own paths in a private mount namespace, so nothing stays mounted.
tessark_in_root() {
  local root=$1; shift
  local cwd=$PWD
  case "$cwd" in "$TESSARK_REPO"|"$TESSARK_REPO"/*|/tmp|/tmp/*) ;; *) cwd=$TESSARK_REPO ;; esac
  local -a keep=(HOME=/root PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TERM="${TERM:-dumb}")
  local v
  for v in DISPLAY XAUTHORITY CI QT_QPA_PLATFORM CTEST_OUTPUT_ON_FAILURE; do
    [ -n "${!v:-}" ] && keep+=("$v=${!v}")
  done
  unshare --mount --propagation private -- /bin/bash -c '
    set -e
    root=$1 repo=$2 cwd=$3; shift 3
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --bind /tmp "$root/tmp"
    mkdir -p "$root$repo"
    mount --bind "$repo" "$root$repo"
    if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
      mkdir -p "$root$(dirname "$XAUTHORITY")"; touch "$root$XAUTHORITY"
      mount --bind "$XAUTHORITY" "$root$XAUTHORITY"
    fi
    n=$1; shift
    env_args=("${@:1:$n}"); shift "$n"
    exec chroot "$root" /usr/bin/env -i "${env_args[@]}" /bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
  ' tessark-root "$root" "$TESSARK_REPO" "$cwd" "${#keep[@]}" "${keep[@]}" "$@"
}

# Runs "$@" in the build environment: natively where the host has everything,
# otherwise in the private root (made on first use).
tessark_env() {
  if tessark_native_ok; then
    "$@"
    return
  fi
  if [ "$(id -u)" != 0 ]; then
    tessark_say "this host lacks Python 3.14, Qt 6 or Twisted; the private build root needs root (chroot): run as root, e.g. sudo $0"
    exit 2
  fi
  local root
  root=$(tessark_root_dir)
  [ -f "$root/.tessark-ready" ] || tessark_make_root "$root"
  tessark_in_root "$root" "$@"
}

# Configures once and builds incrementally inside the build environment.
tessark_build() {
  tessark_env /bin/bash -c '
    set -e
    cd "$0"
    werror=OFF; [ "${CI:-}" = true ] && werror=ON
    if [ ! -f build/build.ninja ]; then
      cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARK_WERROR=$werror >/dev/null
    fi
    cmake --build build
  ' "$TESSARK_REPO"
}
