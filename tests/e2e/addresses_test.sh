# Every end-to-end test names only loopback addresses of its own row of the
# table in lib.sh, and no two rows share one, so that tests running side by
# side never serve on one address. The check itself is shown a stray address,
# a test without a row and two rows that overlap.
source "$(dirname "$0")/lib.sh" || exit 1

# address_faults TABLE DIR: what breaks those rules for TABLE (rows of name,
# first and last number) and the tests in DIR, one line each.
address_faults() {
  python3 - "$1" "$2" <<'PY'
import pathlib, re, sys
rows = {}
for line in sys.argv[1].splitlines():
    if line.strip():
        name, first, last = line.split()
        rows[name] = (int(first), int(last))
for a, (a1, a2) in sorted(rows.items()):
    for b, (b1, b2) in sorted(rows.items()):
        if a < b and a1 <= b2 and b1 <= a2:
            print(f"{a} and {b} share addresses")
address = re.compile(r"(?<![\d.])127\.0\.0\.(\d+)(?![\d/])")
for script in sorted(pathlib.Path(sys.argv[2]).glob("*_test.*")):
    name = script.name.split(".")[0]
    for n in sorted({int(n) for n in address.findall(script.read_text())}):
        if name not in rows:
            print(f"{name} names 127.0.0.{n} but has no row")
        elif not rows[name][0] <= n <= rows[name][1]:
            print(f"{name} names 127.0.0.{n}, outside its row")
PY
}

faults=$(address_faults "$E2E_ADDRESSES" "$VELTOR_SOURCE/tests/e2e")
check "the tests keep to their rows: $(echo "${faults:-none}" | paste -sd ";")" test -z "$faults"

# Fixtures. The addresses are built here, so that this script names none.
net=127.0.0
mkdir -p "$WORK/tests"
printf 'start_test_server %s\nrun_vm x -- SYNC %s\n' "$net.5" "$net.7" > "$WORK/tests/a_test.sh"
printf 'allow %s/8\n' "$net.0" > "$WORK/tests/b_test.sh"
printf 'server = "%s"\n' "$net.9" > "$WORK/tests/c_test.py"
expect_faults() {  # expect_faults WHAT TABLE WANTED
  local got
  got=$(address_faults "$2" "$WORK/tests")
  check "$1: $(echo "$got" | paste -sd ';')" test "$got" = "$3"
}
expect_faults "in their rows" $'a_test 5 7\nc_test 8 9' ""
expect_faults "one outside its row" $'a_test 5 6\nc_test 9 9' "a_test names $net.7, outside its row"
expect_faults "one without a row" $'a_test 5 7' "c_test names $net.9 but has no row"
expect_faults "two rows overlap" $'a_test 5 7\nc_test 7 9' "a_test and c_test share addresses"
finish
