# The install puts in place what README describes: the program stripped, its
# manual page and the licence.
source "$(dirname "$0")/lib.sh"
prefix=$WORK/prefix

check "cmake --install succeeds" cmake --install "$VELTOR_BUILD" --prefix "$prefix"
program=$prefix/bin/veltor
check "the program is stripped" bash -c "nm '$program' 2>&1 | grep -q 'no symbols'"
# The size README quotes is the stripped build's (the footprint test bounds it).
strip -o "$WORK/veltor.stripped" "$VELTOR_BUILD/veltor"
check "as small as the stripped build" \
  test "$(stat -c %s "$program")" -le "$(stat -c %s "$WORK/veltor.stripped")"
check "and it runs" test "$("$program" --version)" = "$("$VM" -- --version)"
check "the manual page" cmp "$VELTOR_SOURCE/doc/veltor.1" "$prefix/share/man/man1/veltor.1"
check "the licence" cmp "$VELTOR_SOURCE/LICENSE" "$prefix/share/doc/veltor/LICENSE"
finish
