# The manual page renders without warnings and names every keyword.
source "$(dirname "$0")/lib.sh"
page="$VELTOR_SOURCE/doc/veltor.1"

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 > "$WORK/page.txt")
check "renders without warnings" test -z "$warnings"
for word in PARAM TRACEFILE TIMEZONE SERVERS SYNC SAVE QUIET "EXIT STATUS" KERNTIME_STEP; do
  check "mentions $word" grep -q "$word" "$WORK/page.txt"
done
finish
