#!/usr/bin/env python3
"""A bounded datagram flood at the client's socket, for the end-to-end tests.

The client's port is the system's pick, and a new one for every request, so
the target is read from the request log of a test server
(tools/ntp_test_server.py --log): the source of the latest request logged
there, looked up again every 256 datagrams (before every datagram at a set
rate), so that the flood follows the client from socket to socket. Every sender is a socket on its own loopback address;
they send in turn, as fast as they can or at a given rate, until the count
is sent, the seconds have passed, or the watched process is gone, whichever
comes first.

    flood.py --log FILE --from 127.0.0.41,127.0.0.42 --length 49 \
             --count 2000000 --seconds 20 [--rate N] [--watch-pid PID] [--stats FILE]

With --stats, the number of datagrams sent and the seconds taken are written
to FILE at the end, also when SIGTERM ends the flood early.
"""

import argparse
import ipaddress
import os
import signal
import socket
import sys
import time

MAX_SECONDS = 120
MAX_COUNT = 50_000_000


def loopback(text):
    addr = ipaddress.ip_address(text)
    if addr.version != 4 or not addr.is_loopback:
        raise argparse.ArgumentTypeError("refusing non-loopback address %s" % text)
    return text


class Target:
    """The source of the latest request in a test server's log."""

    def __init__(self, path):
        self.path = path
        self.log = None
        self.rest = ""
        self.address = None

    def update(self):
        if self.log is None:
            try:
                self.log = open(self.path)
            except FileNotFoundError:
                return self.address
        # Whole lines only; a line still being written waits for its end.
        self.rest += self.log.read()
        *lines, self.rest = self.rest.split("\n")
        for line in lines:
            words = line.split()
            if len(words) >= 2:
                host, _, port = words[1].rpartition(":")
                self.address = (loopback(host), int(port))
        return self.address


def first_target(target, seconds):
    """The target, once the log has a request, within seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if target.update() is not None:
            return
        time.sleep(0.005)
    sys.exit("flood: no request in %s within %g s" % (target.path, seconds))


def alive(pid):
    if pid is None:
        return True
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--log", required=True, help="test server request log")
    p.add_argument("--from", dest="sources", required=True,
                   help="comma-separated loopback source addresses, one per sender")
    p.add_argument("--length", type=int, default=49, help="bytes per datagram (0 to 1024)")
    p.add_argument("--count", type=int, required=True, help="datagrams in all")
    p.add_argument("--seconds", type=float, required=True, help="the flood's longest run")
    p.add_argument("--rate", type=float, default=0,
                   help="datagrams per second in all (0: as fast as possible)")
    p.add_argument("--watch-pid", type=int, help="stop when this process is gone")
    p.add_argument("--stats", help="file for the count sent and the seconds taken")
    a = p.parse_args()
    if not 0 <= a.length <= 1024:
        p.error("--length must be 0 to 1024")
    if not 0 < a.count <= MAX_COUNT:
        p.error("--count must be 1 to %d" % MAX_COUNT)
    if a.rate < 0:
        p.error("--rate must not be negative")
    if not 0 < a.seconds <= MAX_SECONDS:
        p.error("--seconds must be above 0 and at most %d" % MAX_SECONDS)
    try:
        sources = [loopback(s) for s in a.sources.split(",")]
    except (ValueError, argparse.ArgumentTypeError) as e:
        p.error(str(e))

    start = time.monotonic()
    target = Target(a.log)
    first_target(target, a.seconds)
    senders = []
    for s in sources:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((s, 0))
        sock.setblocking(False)
        senders.append(sock)

    payload = bytes([0x24]) + bytes(max(a.length - 1, 0)) if a.length else b""
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    sent = 0
    deadline = start + a.seconds
    begin = time.monotonic()
    while sent < a.count and not stopped:
        # The clock, the watched process and the target are looked at every
        # 256 datagrams.
        if sent % 256 == 0:
            if time.monotonic() >= deadline or not alive(a.watch_pid):
                break
            target.update()
        if a.rate > 0:
            time.sleep(max(0.0, begin + sent / a.rate - time.monotonic()))
            if time.monotonic() >= deadline or not alive(a.watch_pid):
                break
            target.update()
        try:
            senders[sent % len(senders)].sendto(payload, target.address)
        except OSError:  # a full buffer, or an error the last datagram left
            pass
        sent += 1
    taken = time.monotonic() - start
    if a.stats:
        with open(a.stats, "w") as f:
            f.write("sent %d\nseconds %.3f\n" % (sent, taken))


if __name__ == "__main__":
    main()
