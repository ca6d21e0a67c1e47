# The install puts in place what README describes: the program stripped, its
# manual page and the licence.
source "$(dirname "$0")/lib.sh"
prefix=$WORK/prefix

check "cmake --install succeeds" cmake --install "$VELTOR_BUILD" --prefix "$prefix"
program=$prefix/bin/veltor
check "the program is stripped" bash -c "nm '$program' 2>&1 | grep -q 'no symbols'"
check "within 100,000 bytes" test "$(stat -c %s "$program")" -le 100000
check "and it runs" test "$("$program" --version)" = "$("$VM" -- --version)"
check "the manual page" cmp "$VELTOR_SOURCE/doc/veltor.1" "$prefix/share/man/man1/veltor.1"
check "the licence" cmp "$VELTOR_SOURCE/LICENSE" "$prefix/share/doc/veltor/LICENSE"
finish
