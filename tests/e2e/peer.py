#!/usr/bin/env python3
"""A plain UDP peer on the test LAN: records every datagram with its source and sends
whatever bytes it is told to. Given a multicast group for the destination, it joins the
group and hears only what is sent to it.

stdin, one command a line:   send HEX       broadcast the bytes
                             quit
stdout, one record a line:   recv TIME SRC HEX
                             ttl N        (on a group, before each recv: the hops left)
"""
import binascii
import ipaddress
import os
import select
import socket
import sys
import time

MAX_SECONDS = 900  # never outlive a stuck test run
IP_RECVTTL = getattr(socket, "IP_RECVTTL", 12)  # Linux's number where Python lacks the name


def main() -> int:
    port = int(sys.argv[1])
    broadcast = sys.argv[2]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    if ipaddress.ip_address(broadcast).is_multicast:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((broadcast, port))  # only what is sent to the group
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                        socket.inet_aton(broadcast) + socket.inet_aton("0.0.0.0"))
        sock.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
    else:
        sock.bind(("0.0.0.0", port))
    print("ready", flush=True)
    deadline = time.monotonic() + MAX_SECONDS
    pending = b""
    while time.monotonic() < deadline:
        readable, _, _ = select.select([sock, sys.stdin], [], [], 1.0)
        if sock in readable:
            data, ancillary, _, (src, _) = sock.recvmsg(65535, socket.CMSG_SPACE(4))
            for level, kind, value in ancillary:
                if level == socket.IPPROTO_IP and kind == socket.IP_TTL:
                    print(f"ttl {int.from_bytes(value[:4], sys.byteorder)}", flush=True)
            print(f"recv {time.time():.3f} {src} {binascii.hexlify(data).decode()}", flush=True)
        if sys.stdin in readable:
            # Every command that has come, not one a turn: a line read through a buffered
            # stdin leaves the next one in the buffer, where select() does not see it.
            chunk = os.read(sys.stdin.fileno(), 65536)
            if not chunk:
                return 0
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                verb, _, arg = line.decode().strip().partition(" ")
                if verb == "quit":
                    return 0
                if verb == "send":
                    sock.sendto(binascii.unhexlify(arg), (broadcast, port))
                    print(f"sent {time.time():.3f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
