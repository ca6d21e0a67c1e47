# Shared helpers of the boots of AROS in QEMU (the end-to-end test,
# tools/aros-demo and tools/aros-unit-tests): a boot whose serial log is also
# kept with the host's UTC time of each line, the guest clock read from it, and
# the guest's host table. Sourced.

# boot_stamped WORK [aros-boot options...]: tools/aros-boot with WORK as its
# work folder; every line of the serial log also goes to WORK/serial.stamped
# behind the host time (seconds since 1970, UTC) at which it arrived. Returns
# aros-boot's status; its own messages are in WORK/boot.out.
boot_stamped() {
  local work=$1; shift
  local tools
  tools=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)
  "$tools/aros-boot" --work "$work" "$@" > "$work/boot.out" 2>&1 &
  local boot_pid=$! line
  # The log is polled every 10 ms, so a line's time is late by no more.
  tail -F -s 0.01 -n +1 --pid=$boot_pid "$work/serial.log" 2> /dev/null |
    while IFS= read -r line; do
      printf '%s %s\n' "$EPOCHREALTIME" "${line%$'\r'}"
    done > "$work/serial.stamped" || true
  wait $boot_pid
}

# clock_line STAMPED LABEL: the line that guest_clock LABEL wrote, without
# its time ("Tuesday 22-Dec-26 09:16:33").
clock_line() {
  awk -v l="$2" '$2 == "clock" && $3 == l {print $4, $5, $6; exit}' "$1"
}

# clock_offset STAMPED LABEL: the guest clock minus the host's UTC time, in
# seconds, from that line. Date shows whole seconds, so this is within half a
# second (and the 10 ms of polling).
clock_offset() {
  local when day date
  read -r when day date < <(awk -v l="$2" '$2 == "clock" && $3 == l {print $1, $4, $5, $6; exit}' "$1")
  if [ -z "${date:-}" ]; then
    echo "no clock line $2 in the serial log" >&2
    echo nan
    return
  fi
  awk -v d="$(LC_ALL=C date -u -d "${date//-/ }" +%s)" -v t="$when" \
    'BEGIN {printf "%+.1f", d + 0.5 - t}'
}

# guest_clock LABEL: the guest script's lines that show its clock, as AROS's
# Date reads it, on one line for clock_offset.
guest_clock() {
  printf '%s\n' "Echo >DEBUG: \"clock $1 \" NOLINE" "Date >DEBUG:"
}

# guest_netdb KIT FILE: the guest's AROSTCP host table, the kit's without its
# name server (which leads nowhere in the boot's namespace, so that every
# look-up would wait for its time-outs), naming the host's chronyd ntp.test.
guest_netdb() {
  grep -v '^NAMESERVER' "$1/example/overlay/Net/db/netdb-myhost" > "$2"
  echo "HOST 10.0.2.2 ntp.test" >> "$2"
}
