# tools/check-links finds a library that uses what only a library above it
# defines, and lets uses that go down, and weak definitions, pass. Each case
# is a small build of one-function libraries.
set -euo pipefail
CHECK="$(cd "$(dirname "$0")/../.." && pwd)/tools/check-links"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/veltor-links.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
LIBS="veltor_sim_driver veltor_driver veltor_discipline veltor_ntp veltor_net veltor_time
      veltor_mem veltor_diag aros_sim aros aros_host aros_vm"

# The four kinds of library, compiled once: one calls used(), one defines it,
# weakly or not, and one holds nothing of either.
echo 'void used(void); void user(void) { used(); }' > "$WORK/user.c"
echo 'void used(void) {}' > "$WORK/used.c"
echo '__attribute__((weak)) void used(void) {}' > "$WORK/weak.c"
echo 'void nothing_here(void) {}' > "$WORK/empty.c"
for kind in user used weak empty; do cc -c -o "$WORK/$kind.o" "$WORK/$kind.c"; done

failures=0
# expect STATUS USER USED [weak]: USER's library calls a function that USED's
# library defines (weakly with "weak"); every other library is empty.
expect() {
  local status=$1 user=$2 used=$3 weak=${4:-} dir got=0 lib kind want=""
  dir=$(mktemp -d "$WORK/build.XXXXXX")
  for lib in $LIBS; do
    kind=empty
    [[ $lib == "$user" ]] && kind=user
    [[ $lib == "$used" ]] && kind=${weak:-used}
    ar rcs "$dir/lib$lib.a" "$WORK/$kind.o"
  done
  python3 "$CHECK" "$dir" > "$dir.out" 2>&1 || got=$?
  [[ $status == 1 ]] && want="$user uses used, defined in $used above it"
  if [[ $got != "$status" || "$(cat "$dir.out")" != "$want" ]]; then
    echo "FAIL: $user using $used ${weak}: status $got, not $status"; cat "$dir.out"
    failures=$((failures + 1))
  fi
}

expect 1 veltor_time veltor_driver
expect 1 aros veltor_driver
expect 1 aros_vm aros
expect 1 veltor_driver veltor_sim_driver
expect 0 veltor_driver veltor_time
expect 0 aros aros_vm
expect 0 veltor_sim_driver aros_sim
expect 0 veltor_time veltor_driver weak
exit $((failures > 0))
