# SYNC runs of the client, on the virtual machine, against OpenNTPD: a real
# server of another make, unpacked from Debian's package beside the tests (it
# conflicts with the chrony that is installed) and synchronised to a loopback
# chronyd. OpenNTPD serves leap 0 only once it has slewed the clock twice, so
# it must believe it can: a preloaded library turns every call by which it
# would set or slew the clock into a success that changes nothing (the test
# has no right to set the clock anyway), a second one paces its polls ten
# times faster, so that it synchronises in seconds instead of minutes, and a
# third one makes each of its readings of the wall clock take 5 µs, so that
# its receive and transmit times, read one after the other to the
# microsecond, never coincide (the client rejects a reply whose transmit time
# equals its receive time). It runs in a mount namespace of its own, in which
# its privilege-separation user "ntpd" and its state directory
# /var/lib/openntpd (also its chroot) exist.
source "$(dirname "$0")/lib.sh" || exit 1

UPSTREAM=127.0.0.181
SERVER=127.0.0.182
SYNC_LIMIT=240  # about 15 s with the faster polls, 2 to 5 minutes without


root="$WORK/openntpd"
unpack_debs "$root" openntpd || skip "cannot download Debian's openntpd package"
build_preload noclock
build_preload quickpoll
build_preload slowstamp
unshare --mount true 2>/dev/null || skip "cannot make a mount namespace here"

state="$WORK/var-lib"
mkdir -p "$state/openntpd/run" "$state/openntpd/db"
chmod 755 "$state" "$state/openntpd"  # it refuses a chroot others may write to
{ cat /etc/passwd
  echo "ntpd:x:65534:65534:OpenNTPD privilege separation:/var/lib/openntpd:/usr/sbin/nologin"
} > "$WORK/passwd"
cat > "$WORK/ntpd.conf" <<CONF
listen on $SERVER
server $UPSTREAM
CONF

start_chronyd "$UPSTREAM"
# -d: in the foreground, logging to standard error.
unshare --mount --propagation private sh -c \
  'mount --bind "$1" /etc/passwd && mount --bind "$2" /var/lib && shift 2 && exec "$@"' \
  sh "$WORK/passwd" "$state" \
  env LD_PRELOAD="$WORK/noclock.so:$WORK/quickpoll.so:$WORK/slowstamp.so" "$root/usr/sbin/ntpd" -d -v \
  -f "$WORK/ntpd.conf" > "$WORK/ntpd.log" 2>&1 &
SERVER_PIDS+=($!)
if ! waited=$(wait_for_sync "$SERVER" "$SYNC_LIMIT"); then
  cat "$WORK/ntpd.log"
  fail "OpenNTPD synchronised to its upstream within $SYNC_LIMIT s"
  finish || exit 1
fi
echo "OpenNTPD synchronised after $waited s"

# The replies are OpenNTPD's: leap 0, stratum 2, its upstream's address as
# reference (0x7f0000b5 is 127.0.0.181).
check_sync_runs "$SERVER" OpenNTPD 0x7f0000b5
finish
