# Sourced by the host checks that run as an ordinary user. As root they run as
# the system account tessark-test (made if missing), through "${become[@]}";
# as any other user, as that user. Also the checks' ok/fail lines and count.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
if [ "$(id -u)" = 0 ]; then
  user=tessark-test
  id -u "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  become=(runuser -u "$user" --)
else
  user=$(id -un)
  become=()
fi
