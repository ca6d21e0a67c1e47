# tools/test-verdict: the test command's closing lines, from results files
# as ctest --output-junit writes them. Each case is a set of trees and the
# verdict's whole text and status.
set -euo pipefail
VERDICT="$(cd "$(dirname "$0")/../.." && pwd)/tools/test-verdict"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/veltor-verdict.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# results FILE STATUS:NAME...: a results file with one test case per word.
results() {
  local file=$WORK/$1 word; shift
  { echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<testsuite name="(empty)" tests="'$#'">'
    for word in "$@"; do
      echo "  <testcase name=\"${word#*:}\" classname=\"${word#*:}\" time=\"0.1\" status=\"${word%%:*}\">"
      [ "${word%%:*}" = notrun ] && echo '    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>'
      [ "${word%%:*}" = fail ] && echo '    <failure message="Failed"/>'
      echo '    <system-out>output</system-out>'
      echo '  </testcase>'
    done
    echo '</testsuite>'; } > "$file"
}
results clean.xml run:a run:b run:c notrun:d
results two.xml run:a run:b
results broken.xml run:a fail:e2e.sync_test run:c fail:Param.Refusals disabled:x
printf '<testsuite><testcase name="a" status="run">' > "$WORK/cut.xml"

failures=0
# expect STATUS 'TREE=FILE ...' EXPECTED-LINES...: the verdict, line for line.
expect() {
  local status=$1 trees=$2 got=0 arg args=(); shift 2
  for arg in $trees; do
    case $arg in *=-*) args+=("${arg//_/ }") ;; *) args+=("${arg%%=*}=$WORK/${arg#*=}") ;; esac
  done
  python3 "$VERDICT" "${args[@]}" > "$WORK/out" 2>&1 || got=$?
  if [[ $got != "$status" ]] || ! diff <(printf '%s\n' "$@") "$WORK/out" > "$WORK/diff"; then
    echo "FAIL: $trees: status $got, not $status"; cat "$WORK/diff"
    failures=$((failures + 1))
  fi
}

expect 0 "native=clean.xml m32=two.xml aros=-no_AROS_kit" \
  "native: 3 passed, 0 failed, 1 skipped" \
  "m32: 2 passed, 0 failed, 0 skipped" \
  "aros: not tested (no AROS kit)" \
  "5 passed, 0 failed"
expect 1 "native=clean.xml aros=broken.xml" \
  "Failed tests:" \
  "  aros: e2e.sync_test" \
  "  aros: Param.Refusals" \
  "native: 3 passed, 0 failed, 1 skipped" \
  "aros: 2 passed, 2 failed, 1 skipped" \
  "5 passed, 2 failed"
# A tree without readable results did not run: it never passes.
expect 1 "native=clean.xml m32=missing.xml asan=cut.xml" \
  "Failed tests:" \
  "  m32: (no results)" \
  "  asan: (no results)" \
  "native: 3 passed, 0 failed, 1 skipped" \
  "m32: no results (its tests did not run to the end)" \
  "asan: no results (its tests did not run to the end)" \
  "3 passed, 2 failed"
# A word that names no tree is refused.
if python3 "$VERDICT" native > /dev/null 2>&1; then
  echo "FAIL: a word without TREE= is taken"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all verdict cases pass"
[ "$failures" -eq 0 ]
