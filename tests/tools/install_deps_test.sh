# tools/install-deps keeps chrony off as this machine's time service, on trees
# laid out as Debian's: the links an earlier install left (chrony enabled at
# boot, with its alias) are removed and its units masked, when apt's history
# shows that install; a chrony the machine's owner installed is left alone,
# and a tree without systemd has nothing to do.
set -euo pipefail
DEPS="$(cd "$(dirname "$0")/../.." && pwd)/tools/install-deps"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/veltor-deps.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# tree NAME COMMANDLINE: chrony's units as its package installs them, enabled
# as it leaves them, and apt's history holding COMMANDLINE.
tree() {
  local root=$WORK/$1 lib=$WORK/$1/lib/systemd/system etc=$WORK/$1/etc/systemd/system
  mkdir -p "$lib" "$etc/multi-user.target.wants" "$etc/timers.target.wants" "$root/var/log/apt"
  printf '[Install]\nAlias=chronyd.service\nWantedBy=multi-user.target\n' > "$lib/chrony.service"
  printf '[Unit]\n' > "$lib/chrony-wait.service"
  printf '[Unit]\n' > "$lib/e2scrub_reap.service"
  ln -s /lib/systemd/system/chrony.service "$etc/multi-user.target.wants/chrony.service"
  ln -s /lib/systemd/system/chrony.service "$etc/chronyd.service"
  ln -s /lib/systemd/system/e2scrub_reap.service "$etc/multi-user.target.wants/e2scrub_reap.service"
  printf 'Start-Date: 2026-12-01  10:00:00\nCommandline: %s\nInstall: chrony:amd64 (4.3-2+deb12u3)\n' \
    "$2" > "$root/var/log/apt/history.log"
}

tree earlier "apt-get install -y -q --no-install-recommends g++-multilib chrony gnuplot-nox"
check "earlier install: chrony enabled before" bash -c "! bash '$DEPS' --check '$WORK/earlier' > /dev/null"
bash "$DEPS" --units "$WORK/earlier" > "$WORK/earlier.out"
check "earlier install: no chrony unit left enabled" bash "$DEPS" --check "$WORK/earlier"
check "earlier install: chrony.service masked" \
  test "$(readlink "$WORK/earlier/etc/systemd/system/chrony.service")" = /dev/null
check "earlier install: chrony-wait.service masked" \
  test "$(readlink "$WORK/earlier/etc/systemd/system/chrony-wait.service")" = /dev/null
check "earlier install: another unit stays enabled" \
  test -L "$WORK/earlier/etc/systemd/system/multi-user.target.wants/e2scrub_reap.service"
check "earlier install: says what it did" grep -q 'masked chrony.service' "$WORK/earlier.out"
bash "$DEPS" --units "$WORK/earlier" > "$WORK/again.out"
check "earlier install: a second run has nothing to do" test ! -s "$WORK/again.out"

tree own "apt install chrony"
bash "$DEPS" --units "$WORK/own" > /dev/null
check "the owner's chrony: left enabled" \
  test -L "$WORK/own/etc/systemd/system/multi-user.target.wants/chrony.service"
check "the owner's chrony: the check names it" \
  bash -c "bash '$DEPS' --check '$WORK/own' | grep -q multi-user.target.wants/chrony.service"

mkdir -p "$WORK/nosystemd"
check "no systemd: nothing to do" bash "$DEPS" --units "$WORK/nosystemd"
check "no systemd: nothing enabled" bash "$DEPS" --check "$WORK/nosystemd"

echo "$failures failed"
[ "$failures" -eq 0 ]
