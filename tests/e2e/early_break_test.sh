# A break before the run starts polling ends the program at once and runs
# nothing (no request reaches the server): Ctrl-C typed at the "?" prompt over
# a partly typed line, on a terminal, and SIGINT or SIGTERM while the trace
# file, a pipe nobody reads, is being opened. Ctrl-C ends it with status 1,
# SIGTERM by that signal (status 143 to the shell).
source "$(dirname "$0")/lib.sh"

requests() { wc -l < "$WORK/test-server-$1.requests" 2> /dev/null || echo 0; }

start_test_server 127.0.0.80
start_test_server 127.0.0.81
start_test_server 127.0.0.82

# On a terminal: the prompt, a line typed without its Enter, then Ctrl-C.
# Prints the status (or "running" when the program is still there a second
# after the break; it is then killed).
python3 - "$VM" --report "$WORK/prompt.report" -- '?' > "$WORK/prompt.status" <<'PY'
import os, pty, select, signal, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b""
deadline = time.monotonic() + 10
while b"QUIET/S: " not in seen and time.monotonic() < deadline:
    if select.select([fd], [], [], 0.1)[0]:
        seen += os.read(fd, 1024)
os.write(fd, b"SYNC 127.0.0.80")
time.sleep(0.3)
os.write(fd, b"\x03")  # the terminal's interrupt character
deadline = time.monotonic() + 1.0
while time.monotonic() < deadline:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        print(os.waitstatus_to_exitcode(status))
        sys.exit(0)
    time.sleep(0.01)
os.kill(pid, signal.SIGKILL)
os.waitpid(pid, 0)
print("running")
PY
check "prompt: Ctrl-C ends the program, status 1" test "$(cat "$WORK/prompt.status")" = 1
check "prompt: the typed line ran nothing" test "$(requests 127.0.0.80)" = 0
check "prompt: no clock change" test "$(report_value prompt steps)" = 0

# broken_open NAME SIGNAL SERVER: a run whose trace is a pipe nobody reads,
# given SIGNAL half a second after its start; its status, or "running".
broken_open() {
  local name=$1 sig=$2 server=$3 pid i
  mkfifo "$WORK/$name.fifo"
  "$VM" --report "$WORK/$name.report" -- SYNC TRACEFILE "$WORK/$name.fifo" "$server" \
    > "$WORK/$name.out" 2> "$WORK/$name.err" < /dev/null &
  pid=$!
  sleep 0.5
  kill "-$sig" "$pid"
  for i in $(seq 100); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.01
  done
  if kill -0 "$pid" 2> /dev/null; then
    kill -KILL "$pid"
    echo running > "$WORK/$name.status"
  else
    set +e
    wait "$pid"
    echo $? > "$WORK/$name.status"
    set -e
  fi
  wait "$pid" 2> /dev/null || true
}

broken_open fifo_int INT 127.0.0.81 &
fifo_int=$!
broken_open fifo_term TERM 127.0.0.82
wait "$fifo_int"
for run in fifo_int:127.0.0.81:1 fifo_term:127.0.0.82:143; do
  IFS=: read -r name server want <<< "$run"
  check "$name: the break ends the program within a second, status $want" \
    test "$(cat "$WORK/$name.status")" = "$want"
  check "$name: nothing on standard error" test ! -s "$WORK/$name.err"
  check "$name: no request" test "$(requests "$server")" = 0
done
finish
