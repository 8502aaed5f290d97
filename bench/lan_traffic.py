#!/usr/bin/env python3
"""LAN traffic of gsensorctl against FreeIPMI and ipmitool on ipmi_sim. Datagrams
are counted by a UDP relay between the client and the simulator (both
directions, retransmissions included).

  bench/lan_traffic.py --gsensorctl BUILD/tools/gsensorctl/gsensorctl \
      --sim-export BUILD/tools/sim-export/gsensor-sim-export --profile PROFILE [--runs N]
      one `alarms` poll against `ipmi-sensors --output-sensor-thresholds`, both with
      a warm SDR cache (goals: warm datagrams at most 1.2x FreeIPMI's, warm wall
      time at most FreeIPMI's)

  bench/lan_traffic.py --sdr --gsensorctl ... --sim-export ... [--profile PROFILE]
      the cold and warm SDR repository read on the built-in server (or PROFILE) and
      on a generated 511-record repository, against the floor (one reservation and
      ceil(length / largest read) exchanges per record), the library's own
      record-by-record protocol and `ipmitool sdr dump`; and the datagrams of a warm
      `sensors` (goal: the cold read at most 1.10x the floor)

Not a test: it reports numbers and the ratio to the goals.
"""
import argparse
import os
import re
import struct
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "integration"))
import sim_compare as sc  # noqa: E402


class Relay:
    """Forwards datagrams between one client and the simulator, counting them."""

    def __init__(self, target_port):
        self.target = ("127.0.0.1", target_port)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.up.bind(("127.0.0.1", 0))
        self.client = None
        self.count = 0
        self.stop = False
        for f in (self.downstream, self.upstream):
            threading.Thread(target=f, daemon=True).start()

    def downstream(self):
        while not self.stop:
            data, addr = self.sock.recvfrom(65536)
            self.client = addr
            self.count += 1
            self.up.sendto(data, self.target)

    def upstream(self):
        while not self.stop:
            data, _ = self.up.recvfrom(65536)
            self.count += 1
            if self.client:
                self.sock.sendto(data, self.client)


def measure(relay, cmd, env):
    relay.count = 0
    start = time.monotonic()
    r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120)
    wall = time.monotonic() - start
    time.sleep(0.05)
    if r.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (" ".join(cmd[:3]), r.returncode, r.stderr))
    return relay.count, wall


# --- the SDR repository read ------------------------------------------------

LIBRARY_CHUNK = 22


def cache_records(path):
    """Record lengths in a gsensor SDR cache file (layout: sdr_cache_transport.cpp)."""
    with open(path, "rb") as f:
        b = f.read()
    if b[:8] != b"GSNSDRC1":
        raise SystemExit("%s: not an SDR cache file" % path)
    p = b[12:-4]
    off = 0
    n, = struct.unpack_from("<H", p, off)
    off += 2 + n
    off += 1 + p[off]  # repository info
    off += 1 + p[off]  # device ID
    _, count = struct.unpack_from("<HH", p, off)
    off += 4
    lengths = []
    for _ in range(count):
        _, _, n = struct.unpack_from("<HHH", p, off)
        off += 6 + n
        lengths.append(n)
    return lengths


def floor_exchanges(lengths, largest):
    return 1 + sum((n + largest - 1) // largest for n in lengths)


def library_exchanges(lengths):
    """Per record: repository info, two reservations, the header, 22-byte chunks."""
    total = 0
    for n in lengths:
        total += 4 + (n + LIBRARY_CHUNK - 1) // LIBRARY_CHUNK
    return total


def large_profile(path, records):
    """A repository of `records` records: a controller locator, a full threshold
    sensor for each of the 254 sensor numbers of LUN 0 (ipmi_sim keeps sensors on
    LUN 0 only), FRU device locators for the rest."""
    lines = ["mc BMC entity=6.1"]
    sensors = min(records - 1, 254)
    for i in range(sensors):
        lines.append("full S%03d_TEMP number=0x%02X entity=3.%d type=0x01 event=0x01 unit=1 "
                     "readable=0x3F thresholds=10,5,2,80,90,95 reading=%d"
                     % (i, i + 1, 1 + i % 4, 30 + i % 20))
    for i in range(records - 1 - sensors):
        lines.append("fru FRU%03d entity=7.%d device=%d" % (i, 1 + i % 8, i))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def ipmitool(sim, port, args):
    return ["ipmitool", "-I", "lanplus", "-H", "127.0.0.1", "-p", str(port), "-U", sim.user, "-E",
            "-C", "3", "-L", "ADMINISTRATOR"] + args


def sdr_read(a, name, profile, wd):
    tag = re.sub(r"[^A-Za-z0-9]+", "-", name)
    with sc.Simulator(a.gsensorctl, a.sim_export, profile, wd) as sim:
        relay = Relay(sim.port)
        xdg = os.path.join(wd, "xdg-" + tag)
        env = dict(sim.env(), XDG_CACHE_HOME=xdg)
        ours = [a.gsensorctl, "--lan", "127.0.0.1:%d" % relay.port, "--user", sim.user, "-q",
                "-v"]
        relay.count = 0
        r = subprocess.run(ours + ["sdr"], env=env, capture_output=True, text=True, timeout=300)
        cold_datagrams = relay.count
        m = re.search(r"read ahead (\d+) records in (\d+) exchanges, reads of (\d+) bytes",
                      r.stderr)
        if r.returncode != 0 or not m:
            raise SystemExit("gsensorctl sdr failed (%d): %s" % (r.returncode, r.stderr[-2000:]))
        records, ahead, largest = (int(x) for x in m.groups())
        path = [os.path.join(xdg, "gsensor", f) for f in os.listdir(os.path.join(xdg, "gsensor"))
                if f.endswith(".cache")][0]
        lengths = cache_records(path)
        # The read-ahead, the Get SDR Repository Info that checks for a copy first,
        # and the Get Device ID that keys the copy.
        ours_cold = ahead + 2
        warm_datagrams, _ = measure(relay, ours + ["sdr"], env)
        none_datagrams, _ = measure(relay, ours + ["bmc"], env)
        sensors_datagrams, _ = measure(relay, ours + ["sensors"], env)
        floor = floor_exchanges(lengths, largest)
        row = {"records": records, "largest": largest, "floor": floor,
               "library": library_exchanges(lengths), "ours": ours_cold,
               "ours_datagrams": cold_datagrams, "ours_warm_datagrams": warm_datagrams,
               "ours_bmc_datagrams": none_datagrams, "sensors_datagrams": sensors_datagrams}
        if shutil.which("ipmitool"):
            one, _ = measure(relay, ipmitool(sim, relay.port, ["raw", "0x06", "0x01"]), env)
            dump, _ = measure(relay, ipmitool(sim, relay.port, ["sdr", "dump",
                                                                os.path.join(wd, tag + ".dump")]),
                              env)
            # Its session set-up and close, as one single-request run shows them.
            row["ipmitool"] = (dump - (one - 2)) // 2
            row["ipmitool_datagrams"] = dump
        relay.stop = True
    return row


def sdr_main(a):
    if shutil.which("ipmi_sim") is None:
        print("SKIP: ipmi_sim not installed")
        return 77
    rows = []
    with tempfile.TemporaryDirectory(prefix="gsensor-bench-") as wd:
        large = os.path.join(wd, "large.profile")
        large_profile(large, 511)
        for name, profile in ((a.profile or "built-in server", a.profile), ("511 records", large)):
            rows.append((name, sdr_read(a, name, profile, wd)))
    print("%-18s %7s %5s %6s %8s %8s %9s %10s %9s" % (
        "repository", "records", "read", "floor", "ours", "library", "ipmitool", "datagrams",
        "warm dgr"))
    for name, r in rows:
        print("%-18s %7d %5d %6d %8s %8s %9s %10d %9d" % (
            name[:18], r["records"], r["largest"], r["floor"],
            "%d %.2fx" % (r["ours"], r["ours"] / r["floor"]),
            "%.2fx" % (r["library"] / r["floor"]),
            "%.2fx" % (r["ipmitool"] / r["floor"]) if "ipmitool" in r else "-",
            r["ours_datagrams"], r["ours_warm_datagrams"]))
    print("ours: exchanges of the cold SDR read (read-ahead, the check for a copy, the Get "
          "Device ID keying it);\nlibrary: its own protocol on the same records; ipmitool: "
          "`sdr dump` less its session; datagrams: whole cold / warm `gsensorctl sdr` runs, "
          "session included (a `bmc` run: %d)" % rows[0][1]["ours_bmc_datagrams"])
    for name, r in rows:
        print("warm `gsensorctl sensors` on %s: %d datagrams" % (name, r["sensors_datagrams"]))
    worst = max(r["ours"] / r["floor"] for _, r in rows)
    print("cold SDR read at most %.2fx the floor (goal <= 1.10)" % worst)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gsensorctl", required=True)
    ap.add_argument("--sim-export", required=True)
    ap.add_argument("--profile")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sdr", action="store_true", help="the SDR repository read")
    a = ap.parse_args()
    if a.sdr:
        return sdr_main(a)
    if not a.profile:
        ap.error("--profile is required for the alarms poll")
    for tool in ("ipmi_sim", "ipmi-sensors"):
        if shutil.which(tool) is None:
            print("SKIP: %s not installed" % tool)
            return 77
    with tempfile.TemporaryDirectory(prefix="gsensor-bench-") as wd:
        with sc.Simulator(a.gsensorctl, a.sim_export, a.profile, wd) as sim:
            relay = Relay(sim.port)
            env = dict(sim.env(), XDG_CACHE_HOME=os.path.join(wd, "xdg"))
            os.makedirs(os.path.join(wd, "fcache"), mode=0o700)
            conf = os.path.join(wd, "freeipmi.conf")
            with open(os.open(conf, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write("username %s\npassword %s\n" % (sim.user, sim.password))
            fipmi = ["ipmi-sensors", "--config-file", conf, "-h", "127.0.0.1:%d" % relay.port,
                     "-l", "admin", "-I", "3", "-W", "opensesspriv",
                     "--sdr-cache-directory", os.path.join(wd, "fcache"),
                     "--output-sensor-thresholds"]
            ours = [a.gsensorctl, "--lan", "127.0.0.1:%d" % relay.port, "--user", sim.user,
                    "alarms"]
            rows = {}
            rows["ipmi-sensors cold"] = measure(relay, fipmi, env)
            rows["gsensorctl cold (cache written)"] = measure(relay, ours, env)
            rows["gsensorctl --no-cache"] = measure(relay, ours[:-1] + ["--no-cache", "alarms"],
                                                    env)
            warm_f, warm_g = [], []
            for _ in range(a.runs):
                warm_f.append(measure(relay, fipmi, env))
                warm_g.append(measure(relay, ours, env))
            rows["ipmi-sensors warm"] = (warm_f[-1][0], min(w for _, w in warm_f))
            rows["gsensorctl warm"] = (warm_g[-1][0], min(w for _, w in warm_g))
            relay.stop = True
    for name, (datagrams, wall) in rows.items():
        print("%-34s %5d datagrams  %7.3f s" % (name, datagrams, wall))
    fd, fw = rows["ipmi-sensors warm"]
    gd, gw = rows["gsensorctl warm"]
    print("warm datagrams ratio %.2f (goal <= 1.20), warm wall time ratio %.2f (goal <= 1.00)"
          % (gd / fd, gw / fw))
    return 0


if __name__ == "__main__":
    sys.exit(main())
