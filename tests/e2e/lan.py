"""The rig's LAN: network namespaces on one bridge in a namespace of its own, a plain UDP
peer on it that records every datagram with its source and sends any bytes, and what a
group changes of the network: host firewalls (nftables), packet loss, multicast routes and
a peer in a multicast group. Only the namespaces' own addresses are ever sent to; every
namespace goes with whatever still runs in it."""
import binascii
import os
import signal
import subprocess
import sys
import threading
import time

from common import DEADLINE_S, HERE, PORT, Failure
import wire


class Lan:
    """The LAN part of the rig (Rig inherits it): its namespaces, a switch and five hosts,
    and the peer on the fifth. Uses the rig's sh(), start(), tag, subnet, broadcast,
    namespaces, records and lock."""

    def create_lan(self):
        switch = f"{self.tag}-sw"
        self.add_namespace(switch)
        self.sh("ip", "-n", switch, "link", "add", "br0", "type", "bridge")
        self.sh("ip", "-n", switch, "link", "set", "br0", "up")
        hosts = [(f"{self.tag}-s{i + 1}", f"{self.subnet}.{11 + i}") for i in range(4)]
        hosts.append((f"{self.tag}-peer", f"{self.subnet}.50"))
        for index, (ns, address) in enumerate(hosts):
            self.add_namespace(ns)
            port = f"p{index}"
            self.sh("ip", "-n", switch, "link", "add", port, "type", "veth", "peer", "name",
                    "eth0", "netns", ns)
            self.sh("ip", "-n", switch, "link", "set", port, "master", "br0", "up")
            self.sh("ip", "-n", ns, "addr", "add", f"{address}/24", "broadcast", self.broadcast,
                    "dev", "eth0")
            self.sh("ip", "-n", ns, "link", "set", "lo", "up")
            self.sh("ip", "-n", ns, "link", "set", "eth0", "up")
        return hosts

    def lan_with_peer(self):
        """The LAN with the peer on its fifth host; returns the hosts, (namespace, address)."""
        hosts = self.create_lan()
        self.start_peer(hosts[4][0])
        return hosts

    def add_namespace(self, name):
        self.sh("ip", "netns", "add", name)
        self.namespaces.append(name)

    # -- the peer
    def start_peer(self, ns):
        self.peer = self.start(["ip", "netns", "exec", ns, sys.executable, str(HERE / "peer.py"),
                                str(PORT), self.broadcast], "peer.log",
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready = self.peer.stdout.readline()
        if not ready.startswith(b"ready"):
            raise Failure("the UDP peer did not start")
        threading.Thread(target=self._read_peer, daemon=True).start()

    def _read_peer(self):
        for line in self.peer.stdout:
            parts = line.decode().split()
            if parts and parts[0] == "recv":
                with self.lock:
                    payload = parts[3] if len(parts) > 3 else ""  # an empty datagram
                    self.records.append((float(parts[1]), parts[2], binascii.unhexlify(payload)))

    def peer_send(self, data: bytes):
        self.peer.stdin.write(b"send " + binascii.hexlify(data) + b"\n")
        self.peer.stdin.flush()

    def seen(self, since=0.0, source=None):
        with self.lock:
            return [r for r in self.records if r[0] >= since and (source is None or r[1] == source)]

    def poll_answer(self, station, timeout=DEADLINE_S, again_s=None):
        """Sends a poll and waits for the station's answer to it, its count, which it returns
        as a record. A station handles datagrams in the order they come, so once it has
        answered, it has handled everything that reached it before the poll. With again_s,
        the poll goes out again that often until the answer comes (a station that is only
        just opening its port)."""
        prefix = wire.count_of(station.user)
        since = time.time()
        deadline = time.monotonic() + timeout
        while True:
            self.peer_send(wire.POLL)
            sent = time.monotonic()
            while True:
                answers = [r for r in self.seen(since, station.address) if r[2].startswith(prefix)]
                if answers:
                    return answers[0]
                now = time.monotonic()
                if now > deadline:
                    raise Failure(f"station {station.number} did not answer a poll within "
                                  f"{timeout} s; it sent {self.seen(since, station.address)[:5]}")
                if again_s is not None and now - sent > again_s:
                    break
                time.sleep(0.05)


def remove_namespaces(namespaces):
    """Removes the network namespaces, newest first. Whatever still runs in one of them (a
    daemon a program forked) keeps it alive: it was started there by us, so it ends here."""
    for ns in reversed(namespaces):
        pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True,
                              text=True).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)



def nft(ns, script):
    """Loads an nftables script into the namespace's own ruleset (gone with the namespace)."""
    result = subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=script,
                            capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise Failure(f"nft in {ns} failed: {result.stderr.strip()}")


def drop_incoming_udp(ns, port, table="quorvel_health"):
    """A host firewall that drops every UDP datagram arriving for the port, own ones too."""
    nft(ns, f"table inet {table} {{\n  chain input {{\n"
            f"    type filter hook input priority 0; policy accept;\n"
            f"    udp dport {port} drop\n  }}\n}}\n")


def allow_incoming_udp(ns, table="quorvel_health"):
    nft(ns, f"delete table inet {table}\n")


def route_multicast(rig, ns):
    """The route for 224.0.0.0/4 that a real machine's default route gives it."""
    rig.sh("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", "eth0")


class GroupPeer:
    """A plain UDP peer that joins a multicast group and records what is sent to the group."""

    def __init__(self, rig, ns, group):
        self.records: list[tuple[float, str, bytes]] = []
        self.ttls: dict[int, int] = {}  # record index -> hops left when it arrived
        self.lock = threading.Lock()
        self.proc = rig.start(["ip", "netns", "exec", ns, sys.executable, str(HERE / "peer.py"),
                               str(PORT), group], f"group-peer-{ns}.log",
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if not self.proc.stdout.readline().startswith(b"ready"):
            raise Failure("the multicast peer did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        ttl = None
        for line in self.proc.stdout:
            parts = line.decode().split()
            if parts and parts[0] == "ttl":
                ttl = int(parts[1])
            if parts and parts[0] == "recv":
                with self.lock:
                    payload = parts[3] if len(parts) > 3 else ""
                    if ttl is not None:
                        self.ttls[len(self.records)] = ttl
                    self.records.append((float(parts[1]), parts[2], binascii.unhexlify(payload)))
                ttl = None

    def seen(self, since=0.0, source=None):
        with self.lock:
            return [r for r in self.records if r[0] >= since and (source is None or r[1] == source)]

    def send(self, data: bytes):
        """Sends the bytes to the group."""
        self.proc.stdin.write(b"send " + binascii.hexlify(data) + b"\n")
        self.proc.stdin.flush()

    def hops(self, since=0.0, sources=None):
        """The hops each datagram had left when it arrived, from its first sender on."""
        with self.lock:
            return {self.ttls.get(i) for i, r in enumerate(self.records)
                    if r[0] >= since and (sources is None or r[1] in sources)}

    def quit(self):
        if self.proc.poll() is None:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=5)

