# The build's flags belong to its targets: every source of ours is compiled
# with the warnings, its sections and the source tree as its include folder,
# with -Werror only when VELTOR_WERROR asks for it (a build configured by hand
# does not), and GoogleTest, built from its sources, with none of them. Each case is a
# fresh configure of the source tree, read from its compile commands.
set -euo pipefail
SOURCE="$(cd "$(dirname "$0")/../.." && pwd)"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/veltor-flags.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

failures=0
# expect NAME WERROR [cmake options...]: configures a tree and checks its
# compile commands; WERROR says whether ours carry -Werror.
expect() {
  local name=$1 werror=$2; shift 2
  if ! cmake -S "$SOURCE" -B "$WORK/$name" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
       -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@" > "$WORK/$name.log" 2>&1; then
    echo "FAIL: $name: the configure failed"; cat "$WORK/$name.log"
    failures=$((failures + 1))
    return
  fi
  python3 - "$WORK/$name/compile_commands.json" "$SOURCE" "$werror" <<'PY' ||
import json, shlex, sys
commands, source, werror = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3] == "yes"
faults, ours, theirs = [], 0, 0
for c in commands:
    flags = set(shlex.split(c["command"]))
    if "/googletest/" in c["file"] or "/googlemock/" in c["file"]:
        theirs += 1
        # Its own build asks for its warnings; ours are not given it.
        stray = flags & {"-Werror", "-ffunction-sections", "-I" + source}
        if stray:
            faults.append(f"{c['file']}: GoogleTest built with {sorted(stray)}")
        continue
    ours += 1
    want = {"-Wall", "-Wextra", "-ffunction-sections", "-I" + source}
    want |= {"-Werror"} if werror else set()
    if not want <= flags:
        faults.append(f"{c['file']}: without {sorted(want - flags)}")
    if not werror and "-Werror" in flags:
        faults.append(f"{c['file']}: with -Werror")
if ours == 0 or theirs == 0:
    faults.append(f"{ours} sources of ours, {theirs} of GoogleTest: nothing to check")
if faults:
    print("\n".join(faults[:5]))
sys.exit(1 if faults else 0)
PY
  { echo "FAIL: $name"; failures=$((failures + 1)); }
}

expect by-hand no
expect werror yes -DVELTOR_WERROR=ON
exit $((failures > 0))
