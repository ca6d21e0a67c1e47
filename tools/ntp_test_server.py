#!/usr/bin/env python3
"""A scriptable NTP server for tests, on a loopback address.

It answers client requests (mode 3) with server replies taken from the host
clock, optionally moved by an offset, and can be told reply by reply to
misbehave: a script of behaviours given on the command line, changed between
polls through a control file. Every request received is logged. It never
touches the host clock. See tools/README.md.
"""

import argparse
import heapq
import ipaddress
import itertools
import os
import random
import select
import signal
import socket
import sys
import time

NTP_EPOCH_OFFSET = 2208988800  # seconds from 1900-01-01 to 1970-01-01
ONE_SECOND = 1 << 32            # units of the 64-bit NTP timestamp
NTP_LEN = 48
TICK = 0.02                     # seconds between looks at the control file


# --- Behaviours -----------------------------------------------------------------
# A behaviour is a set of modifiers joined by '+', e.g. "stale=2+leap3". The
# script is a comma-separated list of behaviours; "B*N" stands for N times B.

FLAGS = ("normal", "leap3", "txeqrx", "txbeforerx", "refafter", "refold", "badorigin",
         "otherport", "noreply", "zerorx", "zerotx", "zeroref", "forge", "replay")
VALUED = {"leap": int, "version": int, "mode": int, "stratum": int,
          "stale": int, "len": int, "offset": float, "hold": float,
          "otheraddr": str, "rootdelay": float, "rootdisp": float, "junk": int}


def loopback_v4(text):
    """The address text, when it is an IPv4 loopback address; else an error."""
    try:
        addr = ipaddress.ip_address(text)
    except ValueError:
        raise ValueError("not an IP address: %r" % text)
    if addr.version != 4 or not addr.is_loopback:
        raise ValueError("refusing non-loopback address %s" % text)
    return text


def parse_behaviour(text):
    """One behaviour as a dict of its modifiers."""
    mods = {}
    for part in text.split("+"):
        part = part.strip()
        if not part:
            raise ValueError("empty modifier in %r" % text)
        name, eq, value = part.partition("=")
        if not eq and name in FLAGS:
            if name != "normal":
                mods[name] = True
        elif eq and name in VALUED:
            mods[name] = VALUED[name](value)
        else:
            raise ValueError("unknown modifier %r" % part)
    if "otheraddr" in mods:
        loopback_v4(mods["otheraddr"])
    if "len" in mods and not 0 <= mods["len"] <= 1024:
        raise ValueError("len must be 0 to 1024")
    if "junk" in mods and not 0 <= mods["junk"] <= 100000:
        raise ValueError("junk must be 0 to 100000")
    for name in ("rootdelay", "rootdisp"):
        if name in mods and not 0 <= mods[name] < 65536:
            raise ValueError("%s must be 0 to 65535.99998 seconds" % name)
    for name, top in (("leap", 3), ("version", 7), ("mode", 7), ("stratum", 255)):
        if name in mods and not 0 <= mods[name] <= top:
            raise ValueError("%s must be 0 to %d" % (name, top))
    return mods


def parse_script(text):
    """The script as a list of (source text, behaviour) pairs."""
    script = []
    for item in text.split(","):
        item = item.strip()
        count = 1
        if "*" in item:
            item, _, n = item.rpartition("*")
            count = int(n)
            if count < 1:
                raise ValueError("repeat count must be at least 1")
        mods = parse_behaviour(item)
        script.extend([(item, mods)] * count)
    if not script:
        raise ValueError("empty script")
    return script


class Script:
    """The behaviours of the coming replies, one per client request."""

    def __init__(self, text="normal", after="hold"):
        self.set(text, after)

    def set(self, text, after="hold"):
        if after not in ("hold", "repeat"):
            raise ValueError("after the script: 'hold' or 'repeat'")
        self.items = parse_script(text)
        self.after = after
        self.pos = 0

    def next(self):
        item = self.items[min(self.pos, len(self.items) - 1)]
        self.pos += 1
        if self.after == "repeat" and self.pos == len(self.items):
            self.pos = 0
        return item


# --- Timestamps and the reply -----------------------------------------------------

def ntp_now(offset):
    """The host clock moved by offset seconds, as a 64-bit NTP timestamp."""
    ns = time.time_ns() + int(round(offset * 1e9))
    sec, rem = divmod(ns, 1000000000)
    return (((sec + NTP_EPOCH_OFFSET) << 32) + (rem << 32) // 1000000000) % (1 << 64)


# What a forger off the path can do, given the client's port and its clock to
# a millisecond: a reply whose origin is each microsecond reading of a clock
# that matches the host's (as the client's does when its clock is right) in
# the millisecond before the request came, newest first. Their times are this
# far off.
FORGED_READINGS = 1000
FORGED_LIE = 100.0              # seconds
FRAC_PER_NS = 18446744074       # 2^64 / 10^9, rounded up, as the client reads


def clock_reading(us):
    """The wire timestamp of a microsecond reading of the host clock."""
    sec, micro = divmod(us, 1000000)
    return (((sec + NTP_EPOCH_OFFSET) << 32) + ((micro * 1000 * FRAC_PER_NS) >> 32)) % (1 << 64)


def send_forged(sock, request, settings, mods, src, arrival_ns, offset):
    now_us = arrival_ns // 1000
    receive = ntp_now(offset + FORGED_LIE)
    for us in range(now_us, now_us - FORGED_READINGS, -1):
        forged = build_reply(request, settings, mods, receive, receive + 1000,
                             ts_bytes(clock_reading(us)))
        sock.sendto(forged, src)


def ts_bytes(ts):
    return (ts % (1 << 64)).to_bytes(8, "big")


def short_bytes(seconds):
    """Seconds in the 16.16 short format (truncated)."""
    return min(int(seconds * 65536), 0xFFFFFFFF).to_bytes(4, "big")


# Junk that comes before a reply, in turn: a datagram of a wrong length from
# the server's own port, an empty one and 48 random bytes from another port,
# and one larger than a link's 1500 bytes (sent in fragments where the path
# has that limit).
JUNK_KINDS = ((49, False), (0, True), (48, True), (2000, True))


def send_junk(sock, src, count):
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind((sock.getsockname()[0], 0))
    try:
        for i in range(count):
            length, elsewhere = JUNK_KINDS[i % len(JUNK_KINDS)]
            (other if elsewhere else sock).sendto(os.urandom(length), src)
    finally:
        other.close()


def build_reply(request, settings, mods, receive, transmit, origin=None):
    """A 48-byte reply to request; the modifiers change single fields."""
    leap = 3 if mods.get("leap3") else mods.get("leap", 0)
    version = mods.get("version", 4)
    mode = mods.get("mode", 4)
    stratum = mods.get("stratum", settings.stratum)
    if mods.get("txeqrx"):
        transmit = receive
    elif mods.get("txbeforerx"):
        transmit = receive - ONE_SECOND // 1000
    if mods.get("refafter"):
        reference = transmit + ONE_SECOND
    elif mods.get("refold"):
        reference = transmit - 4000 * ONE_SECOND
    else:
        reference = receive - int(settings.refage * ONE_SECOND)
    if origin is None:
        origin = request[40:48]
    if mods.get("badorigin"):
        origin = origin[:7] + bytes([origin[7] ^ 1])
    if mods.get("zeroref"):
        reference = 0
    if mods.get("zerorx"):
        receive = 0
    if mods.get("zerotx"):
        transmit = 0
    head = bytes([(leap << 6) | (version << 3) | mode, stratum, request[2],
                  settings.precision & 0xFF])
    root_delay = short_bytes(mods.get("rootdelay", 0x0010 / 65536))       # about 0.24 ms
    root_dispersion = short_bytes(mods.get("rootdisp", 0x0020 / 65536))  # about 0.49 ms
    return (head + root_delay + root_dispersion + settings.refid +
            ts_bytes(reference) + origin + ts_bytes(receive) + ts_bytes(transmit))


def resize(reply, length):
    """The reply cut to, or padded with zero bytes to, length bytes."""
    return reply[:length] + bytes(max(0, length - len(reply)))


# --- The path ------------------------------------------------------------------------
# Each way of each packet takes its own delay: DELAY plus a random amount of
# the named kind with scale JITTER, drawn independently.

PATH_KINDS = {
    # DELAY plus a normal amount with standard deviation JITTER, never below 0
    "normal": lambda rng, delay, jitter: max(0.0, delay + rng.gauss(0.0, jitter)),
    # DELAY plus an exponential amount with mean JITTER
    "exponential": lambda rng, delay, jitter: delay + (rng.expovariate(1.0 / jitter)
                                                       if jitter > 0 else 0.0),
    # DELAY plus an amount uniform between 0 and JITTER
    "uniform": lambda rng, delay, jitter: delay + rng.uniform(0.0, jitter),
}


class Path:
    """The delay of each way of each packet between the client and the server."""

    def __init__(self, text):
        parts = text.split(",")
        if len(parts) not in (2, 3):
            raise ValueError("--path wants DELAY,JITTER[,normal|exponential|uniform]")
        self.delay, self.jitter = float(parts[0]), float(parts[1])
        self.kind = parts[2] if len(parts) == 3 else "normal"
        if self.kind not in PATH_KINDS:
            raise ValueError("unknown kind of path %r" % self.kind)
        if not (0 <= self.delay <= 10 and 0 <= self.jitter <= 10):
            raise ValueError("DELAY and JITTER must be 0 to 10 seconds")
        self.rng = random.Random()

    def way(self):
        """One way's delay in seconds, drawn afresh."""
        return PATH_KINDS[self.kind](self.rng, self.delay, self.jitter)


class Events:
    """What is due when, in the order it is due (ties in the order queued)."""

    def __init__(self):
        self.heap = []
        self.order = itertools.count()

    def at(self, due, action, *args):
        heapq.heappush(self.heap, (due, next(self.order), action, args))

    def next_due(self):
        return self.heap[0][0] if self.heap else None

    def run_due(self, now):
        while self.heap and self.heap[0][0] <= now:
            _, _, action, args = heapq.heappop(self.heap)
            action(*args)


# --- The server ----------------------------------------------------------------------

class Server:
    def __init__(self, args):
        self.args = args
        self.script = Script(args.script, args.after_script)
        self.offset = args.offset
        self.hold = args.hold
        self.stratum = args.stratum
        self.refage = args.refage
        self.precision = args.precision
        self.refid = args.refid
        self.history = {}  # client address -> transmit fields of its earlier requests
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((args.address, args.port))
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.stopping = False
        self.path = args.path
        self.events = Events()
        self.outgoing = None  # with a path: the sends of the request being handled

    # Control file: read, applied and removed; its removal tells the writer
    # that the commands have taken effect.
    def check_control(self):
        path = self.args.control
        if not path or not os.path.exists(path):
            return
        try:
            with open(path) as f:
                lines = f.read().splitlines()
        finally:
            os.unlink(path)
        for line in lines:
            try:
                self.command(line.split())
            except (ValueError, IndexError) as e:
                print("control: %s: %s" % (line, e), file=sys.stderr, flush=True)

    def command(self, words):
        if not words or words[0].startswith("#"):
            return
        verb = words[0]
        if verb == "script":
            self.script.set(words[1], words[2] if len(words) > 2 else "hold")
        elif verb == "offset":
            self.offset = float(words[1])
        elif verb == "hold":
            self.hold = float(words[1])
        elif verb == "stratum":
            self.stratum = int(words[1])
        elif verb == "stop":
            self.stopping = True
        else:
            raise ValueError("unknown command")

    def write_log(self, src, data, what):
        if self.log:
            self.log.write("%.6f %s:%d %s %s\n" % (time.time(), src[0], src[1],
                                                   data.hex(), what))

    def sender(self, mods):
        """The socket a reply goes out from: ours, or one on another port."""
        if not (mods.get("otherport") or "otheraddr" in mods):
            return self.sock, None
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.bind((mods.get("otheraddr", self.args.address), 0))
        return other, other

    # The replies to one request, stamped, go out at once or, with a path,
    # together after one return delay, in order; a socket made for them is
    # closed after them.
    def emit(self, sock, data, dest):
        if self.outgoing is None:
            sock.sendto(data, dest)
        else:
            self.outgoing.append((sock.sendto, data, dest))

    def release(self, sock):
        if self.outgoing is None:
            sock.close()
        else:
            self.outgoing.append((sock.close,))

    def receive(self):
        """Takes a datagram: handled now or, with a path, after its delay."""
        data, src = self.sock.recvfrom(2048)
        if self.path is None:
            self.handle(data, src)
        else:
            self.events.at(time.monotonic() + self.path.way(), self.handle_on_path, data, src)

    def handle_on_path(self, data, src):
        """The request after its way in; the replies after their way back,
        counted from their transmit time."""
        self.outgoing = []
        try:
            self.handle(data, src)
        finally:
            sends, self.outgoing = self.outgoing, None
        due = time.monotonic() + self.path.way()
        for send in sends:
            self.events.at(due, *send)

    def handle(self, data, src):
        if len(data) < NTP_LEN or data[0] & 7 != 3:
            self.write_log(src, data, "ignored")
            return
        self.check_control()
        text, mods = self.script.next()
        offset = mods.get("offset", self.offset)
        arrival_ns = time.time_ns()
        receive = ntp_now(offset)
        self.write_log(src, data, text)
        # By the client's address: a client may send every request from a
        # port of its own.
        earlier = self.history.setdefault(src[0], [])
        if mods.get("forge"):
            send_forged(self.sock, data, self, mods, src, arrival_ns, offset)
        if mods.get("replay"):
            if earlier:
                reply = build_reply(data, self, mods, receive, ntp_now(offset), earlier[-1])
                self.emit(self.sock, reply, src)
        elif not mods.get("noreply"):
            hold = mods.get("hold", self.hold)
            if hold > 0:
                time.sleep(hold)
            out, other = self.sender(mods)
            try:
                for i in range(1, mods.get("stale", 0) + 1):
                    origin = earlier[-i] if i <= len(earlier) else ts_bytes(
                        int.from_bytes(data[40:48], "big") - i * ONE_SECOND)
                    stale = build_reply(data, self, mods, receive - i * ONE_SECOND,
                                        ntp_now(offset) - i * ONE_SECOND, origin)
                    self.emit(out, stale, src)
                if mods.get("junk"):
                    send_junk(self.sock, src, mods["junk"])
                reply = build_reply(data, self, mods, receive, ntp_now(offset))
                if "len" in mods:
                    reply = resize(reply, mods["len"])
                self.emit(out, reply, src)
            finally:
                if other:
                    self.release(other)
        earlier.append(data[40:48])
        del earlier[:-16]

    def run(self, deadline):
        while not self.stopping:
            left = deadline - time.monotonic()
            if left <= 0 or not self.watched_alive():
                break
            self.check_control()
            wait = min(TICK, left)
            due = self.events.next_due()
            if due is not None:
                wait = max(0.0, min(wait, due - time.monotonic()))
            ready, _, _ = select.select([self.sock], [], [], wait)
            self.events.run_due(time.monotonic())
            if ready and not self.stopping:
                self.receive()

    def watched_alive(self):
        """False once the process named by --watch-pid is gone (or a zombie)."""
        pid = self.args.watch_pid
        if not pid:
            return True
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rpartition(")")[2].split()[0] != "Z"
        except FileNotFoundError:
            return False
        except OSError:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return False
            except PermissionError:
                pass
            return True

    def close(self):
        self.sock.close()
        if self.log:
            self.log.close()


def refid_bytes(text):
    """A refid as 4 bytes: a dotted IPv4 address or up to 4 ASCII characters."""
    try:
        return ipaddress.IPv4Address(text).packed
    except ValueError:
        if len(text) > 4 or not text.isascii():
            raise argparse.ArgumentTypeError("refid: IPv4 address or up to 4 characters")
        return text.encode().ljust(4, b"\0")


def arguments(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])

    def address(text):
        try:
            return loopback_v4(text)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e))

    def script(text):
        try:
            parse_script(text)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e))
        return text

    def path(text):
        try:
            return Path(text)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e))

    p.add_argument("--address", required=True, type=address,
                   help="IPv4 loopback address to serve on (127.0.0.2, ...)")
    p.add_argument("--port", type=int, default=123, help="UDP port (default 123)")
    p.add_argument("--offset", type=float, default=0.0,
                   help="seconds added to the host clock in replies")
    p.add_argument("--hold", type=float, default=0.0,
                   help="seconds between receive and transmit")
    p.add_argument("--path", type=path, default=None, metavar="DELAY,JITTER[,KIND]",
                   help="each way of each packet delayed by DELAY plus a random amount "
                        "(KIND normal, the default: sd JITTER, never below 0; exponential: "
                        "mean JITTER; uniform: 0 to JITTER)")
    p.add_argument("--stratum", type=int, default=2)
    p.add_argument("--refid", type=refid_bytes, default=refid_bytes("127.0.0.1"))
    p.add_argument("--refage", type=float, default=4.0,
                   help="seconds the reference time lies before the receive time")
    p.add_argument("--precision", type=int, default=-20)
    p.add_argument("--script", type=script, default="normal",
                   help="comma-separated behaviours, one per request")
    p.add_argument("--after-script", choices=("hold", "repeat"), default="hold",
                   help="after the last behaviour: keep it, or start again")
    p.add_argument("--control", help="control file, read and removed when it appears")
    p.add_argument("--log", help="file that gets one line per request")
    p.add_argument("--pidfile", help="written once the socket is bound; removed at exit")
    p.add_argument("--lifetime", type=float, default=600.0,
                   help="seconds after which the server exits by itself")
    p.add_argument("--watch-pid", type=int, default=0,
                   help="exit as soon as the process with this pid is gone")
    args = p.parse_args(argv)
    if args.lifetime <= 0:
        p.error("--lifetime must be positive")
    return args


def write_pidfile(path):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % os.getpid())
    os.replace(tmp, path)  # the file appears whole


def main(argv):
    args = arguments(argv)
    server = Server(args)
    deadline = time.monotonic() + args.lifetime

    def on_term(signum, frame):
        server.stopping = True

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    if args.pidfile:
        write_pidfile(args.pidfile)
    try:
        server.run(deadline)
    finally:
        server.close()
        if args.pidfile and os.path.exists(args.pidfile):
            os.unlink(args.pidfile)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
