#!/usr/bin/env python3
"""A resolver for tests on a loopback address: answers A questions for the
names it is given (NAME=ADDRESS, or NAME=ADDRESS,ADDRESS... for several
records) and says every other name does not exist. An argument @FILE names a
file of such lines, read again at every question, so that a test can change
the answers while a client runs (written whole: renamed into place). Runs
until killed; writes its pid file once it listens."""

import os
import socket
import struct
import sys


def question(packet):
    """The question's name (lower case), type and the end of the question."""
    labels, at = [], 12
    while packet[at]:
        length = packet[at]
        labels.append(packet[at + 1:at + 1 + length].decode("ascii", "replace").lower())
        at += 1 + length
    qtype, = struct.unpack(">H", packet[at + 1:at + 3])
    return ".".join(labels), qtype, at + 5


def answer(packet, names):
    ident, = struct.unpack(">H", packet[:2])
    name, qtype, end = question(packet)
    if name not in names:
        return struct.pack(">HHHHHH", ident, 0x8183, 1, 0, 0, 0) + packet[12:end]
    if qtype != 1:  # the name has no such record
        return struct.pack(">HHHHHH", ident, 0x8180, 1, 0, 0, 0) + packet[12:end]
    addresses = names[name].split(",")
    records = b"".join(struct.pack(">HHHIH", 0xC00C, 1, 1, 0, 4) + socket.inet_aton(a)
                       for a in addresses)
    return (struct.pack(">HHHHHH", ident, 0x8180, 1, len(addresses), 0, 0) + packet[12:end] +
            records)


def read_names(items):
    """The names and their addresses, from NAME=ADDRESS items and @FILE lines."""
    names = {}
    for item in items:
        lines = [item]
        if item.startswith("@"):
            try:
                with open(item[1:]) as f:
                    lines = f.read().split()
            except FileNotFoundError:
                lines = []
        for line in lines:
            name, _, addresses = line.lower().partition("=")
            names[name] = addresses
    return names


def main(argv):
    address, pidfile = argv[1], argv[2]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 53))
    with open(pidfile + ".tmp", "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename(pidfile + ".tmp", pidfile)
    while True:
        packet, src = sock.recvfrom(512)
        try:
            sock.sendto(answer(packet, read_names(argv[3:])), src)
        except (IndexError, struct.error):
            pass  # not a question


if __name__ == "__main__":
    main(sys.argv)
