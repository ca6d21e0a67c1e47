# SYNC runs of the client, on the virtual machine, against ntpsec's ntpd: a
# real server of another make, unpacked from Debian's package beside the tests
# (it conflicts with the chrony that is installed). It serves its local clock
# driver, so it needs no upstream, and it runs, with the client, in a network
# namespace of the test's own, where it may bind the wildcard address that it
# insists on without meeting the servers of other tests. Its clock discipline
# stays enabled, since it never reports itself synchronised without it: every
# call by which it would set or slew the clock is stubbed out by a preloaded
# library, and the test has no right to set the clock anyway.

source "$(dirname "$0")/lib.sh" || exit 1

SERVER=127.0.0.180
SYNC_LIMIT=60

# First, on the host's network, the package and the preload library; then
# the namespace, in which the script runs itself again for the rest.
if [ -z "${VELTOR_E2E_NETNS:-}" ]; then
  unpack_debs "$WORK/ntpsec" ntpsec || skip "cannot download Debian's ntpsec package"
  build_preload noclock
  export VELTOR_E2E_NETNS="veltor-e2e-$$" VELTOR_E2E_PREPARED="$WORK"
  ip netns add "$VELTOR_E2E_NETNS" || skip "cannot make a network namespace here"
  trap 'ip netns delete "$VELTOR_E2E_NETNS"; cleanup' EXIT
  status=0
  ip netns exec "$VELTOR_E2E_NETNS" bash "$0" "$@" || status=$?
  exit $status
fi
# What follows changes the loopback interface: only inside the namespace.
if [ "$(ip netns identify $$)" != "$VELTOR_E2E_NETNS" ]; then
  echo "refusing to run: not inside the network namespace $VELTOR_E2E_NETNS" >&2
  exit 1
fi
ntpd="$VELTOR_E2E_PREPARED/ntpsec/usr/sbin/ntpd"
noclock="$VELTOR_E2E_PREPARED/noclock.so"


ip link set lo up
ip addr add "$SERVER/8" dev lo

# The undisciplined local clock as its only source (preferred, so that it is
# chosen at once and not only after the orphan wait), polled every second.
cat > "$WORK/ntp.conf" <<CONF
refclock local stratum 1 minpoll 0 maxpoll 0 prefer
CONF
LD_PRELOAD="$noclock" "$ntpd" -n -c "$WORK/ntp.conf" \
  -l "$WORK/ntpd.log" > "$WORK/ntpd.out" 2>&1 &
SERVER_PIDS+=($!)
if ! waited=$(wait_for_sync "$SERVER" "$SYNC_LIMIT"); then
  cat "$WORK/ntpd.log" "$WORK/ntpd.out"
  fail "ntpd synchronised to its local clock within $SYNC_LIMIT s"
  finish || exit 1
fi
echo "ntpd synchronised after $waited s"

# The replies are ntpd's: leap 0, stratum 2, reference 127.127.1.0 (its local
# clock driver).
check_sync_runs "$SERVER" ntpd 0x7f7f0100
finish
