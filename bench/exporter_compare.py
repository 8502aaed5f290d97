#!/usr/bin/env python3
"""gsensord's multi-target /metrics against Prometheus' ipmi_exporter
(`prometheus-ipmi-exporter`, which runs FreeIPMI's tools for each scrape), side by
side on the same ipmi_sim BMC (the built-in server exported, or --profile). For
each exporter, per scrape: datagrams (counted by a UDP relay in front of the
BMC, both directions, retransmissions included), wall time and CPU time of the
exporter and its child processes, for the first (cold) scrape and warm ones; the
most processes alive under twenty concurrent scrapes; and the cold SDR read of
our worker against the floor.

  bench/exporter_compare.py --gsensord BUILD/tools/gsensord/gsensord \\
      --gsensorctl BUILD/tools/gsensorctl/gsensorctl \\
      --sim-export BUILD/tools/sim-export/gsensor-sim-export [--profile P] [--runs N]

Not a test: it prints numbers and their ratio to the goals (warm datagrams at
most 0.95x ipmi_exporter's, warm wall time at most 0.3x, cold datagrams at most
1.0x).
"""
import argparse
import base64
import http.client
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
import gsensord_harness as gh  # noqa: E402
import sim_compare as sc  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class Relay:
    """A UDP relay in front of the BMC that keeps one upstream socket per client
    address (FreeIPMI's processes run side by side), counting datagrams."""

    def __init__(self, target_port):
        self.target = ("127.0.0.1", target_port)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.count = 0
        self.upstream = {}
        threading.Thread(target=self.downstream, daemon=True).start()

    def downstream(self):
        while True:
            data, addr = self.sock.recvfrom(65536)
            with self.lock:
                self.count += 1
                up = self.upstream.get(addr)
                if up is None:
                    up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    up.bind(("127.0.0.1", 0))
                    self.upstream[addr] = up
                    threading.Thread(target=self.back, args=(up, addr), daemon=True).start()
            up.sendto(data, self.target)

    def back(self, up, addr):
        while True:
            data, _ = up.recvfrom(65536)
            with self.lock:
                self.count += 1
            self.sock.sendto(data, addr)

    def take(self):
        time.sleep(0.05)  # late retransmissions
        with self.lock:
            n, self.count = self.count, 0
        return n


def tree(pid):
    """The process and its descendants."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for t in tasks:  # children of every thread
            try:
                with open("/proc/%d/task/%s/children" % (p, t)) as f:
                    todo += [int(c) for c in f.read().split()]
            except OSError:
                pass
    return out


def cpu_seconds(pid):
    """CPU time of the process, its reaped children and its live descendants."""
    total = 0
    for i, p in enumerate(tree(pid)):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks = int(fields[11]) + int(fields[12])
        if i == 0:
            ticks += int(fields[13]) + int(fields[14])
        total += ticks
    return total / CLOCK_TICKS


def get(port, path, auth=None, timeout=60):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    h = {"X-Prometheus-Scrape-Timeout-Seconds": "30"}
    if auth:
        h["Authorization"] = "Basic " + base64.b64encode(("%s:%s" % auth).encode()).decode()
    try:
        conn.request("GET", path, headers=h)
        r = conn.getresponse()
        body = r.read().decode()
        if r.status != 200:
            raise SystemExit("GET %s: %d %s" % (path, r.status, body[:300]))
        return body
    finally:
        conn.close()


def measure(relay, pid, port, path, auth=None):
    relay.take()
    cpu = cpu_seconds(pid)
    start = time.monotonic()
    body = get(port, path, auth)
    wall = time.monotonic() - start
    return {"datagrams": relay.take(), "wall": wall, "cpu": cpu_seconds(pid) - cpu,
            "samples": sum(1 for line in body.splitlines() if line and line[0] != "#")}


def concurrent(pid, port, path, auth=None, n=20):
    """Most processes alive in the exporter's tree while n scrapes run together."""
    most = [len(tree(pid))]
    done = threading.Event()

    def watch():
        while not done.is_set():
            most[0] = max(most[0], len(tree(pid)))
            time.sleep(0.005)

    watcher = threading.Thread(target=watch)
    watcher.start()
    barrier = threading.Barrier(n)

    def one():
        barrier.wait()
        get(port, path, auth)

    threads = [threading.Thread(target=one) for _ in range(n)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start
    done.set()
    watcher.join()
    return most[0], wall


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_ipmi_exporter(a, sim, relay, wd, collectors, shared):
    conf = os.path.join(wd, "ipmi_exporter.yml")
    with open(os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("modules:\n  default:\n    user: %s\n    pass: %s\n    driver: LAN_2_0\n"
                "    privilege: user\n    timeout: 10000\n"
                "    collectors: [%s]\n"
                "    workaround_flags: [opensesspriv]\n" % (sim.user, sim.password, collectors))
        if shared:
            f.write("    custom_args:\n      ipmi: ['--shared-sensors']\n")
    port = free_port()
    log = open(os.path.join(wd, "ipmi_exporter.log"), "w")
    proc = subprocess.Popen(["prometheus-ipmi-exporter", "--config.file=" + conf,
                             "--web.listen-address=127.0.0.1:%d" % port],
                            stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                get(port, "/metrics")
                break
            except (OSError, SystemExit):
                time.sleep(0.1)
        path = "/ipmi?target=127.0.0.1:%d&module=default" % relay.port
        rows = {"cold": measure(relay, proc.pid, port, path)}
        warm = [measure(relay, proc.pid, port, path) for _ in range(a.runs)]
        rows["warm"] = median_row(warm)
        rows["concurrent"] = concurrent(proc.pid, port, path)
        return rows
    finally:
        proc.terminate()
        proc.wait(timeout=20)
        log.close()


def run_gsensord(a, sim, relay, wd):
    pw = os.path.join(wd, "bmc.pass")
    with open(os.open(pw, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(sim.password + "\n")
    conf = os.path.join(wd, "metrics.conf")
    with open(os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("workers 8\nreuse-window 0\nsdr-cache-directory %s\nmodule default\n"
                "  user %s\n  privilege user\n  password-file %s\n  threshold-interval 300\n"
                % (os.path.join(wd, "sdr-cache"), sim.user, pw))
    with gh.Agent(a.gsensord, ["--metrics-config", conf, "--threads", "24", "--quiet"]) as agent:
        path = "/metrics?target=127.0.0.1:%d&module=default" % relay.port
        rows = {"cold": measure(relay, agent.proc.pid, agent.port, path, agent.reader)}
        warm = [measure(relay, agent.proc.pid, agent.port, path, agent.reader)
                for _ in range(a.runs)]
        rows["warm"] = median_row(warm)
        rows["concurrent"] = concurrent(agent.proc.pid, agent.port, path, agent.reader)
        return rows


def median_row(rows):
    return {k: statistics.median(r[k] for r in rows) for k in rows[0]}


def sdr_floor(a, sim, wd):
    """Our cold SDR read (a fresh cache) against the floor, through gsensorctl."""
    relay = Relay(sim.port)
    xdg = os.path.join(wd, "xdg-floor")
    env = dict(sim.env(), XDG_CACHE_HOME=xdg)
    r = subprocess.run([a.gsensorctl, "--lan", "127.0.0.1:%d" % relay.port, "--user", sim.user,
                        "-q", "-v", "sdr"], env=env, capture_output=True, text=True, timeout=300)
    import re
    m = re.search(r"read ahead (\d+) records in (\d+) exchanges, reads of (\d+) bytes", r.stderr)
    if not m:
        return None
    sys.path.insert(0, HERE)
    import lan_traffic as lt
    cache = os.path.join(xdg, "gsensor")
    lengths = lt.cache_records(os.path.join(cache, os.listdir(cache)[0]))
    floor = lt.floor_exchanges(lengths, int(m.group(3)))
    return int(m.group(1)), int(m.group(2)) + 2, floor


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gsensord", required=True)
    ap.add_argument("--gsensorctl", required=True)
    ap.add_argument("--sim-export", required=True)
    ap.add_argument("--profile")
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    for tool in ("ipmi_sim", "prometheus-ipmi-exporter", "ipmi-sensors"):
        if shutil.which(tool) is None:
            print("SKIP: %s not installed" % tool)
            return 77
    with tempfile.TemporaryDirectory(prefix="gsensor-exporters-") as wd:
        with sc.Simulator(a.gsensorctl, a.sim_export, a.profile, wd) as sim:
            # A relay each: the BMC's address differs, so no SDR cache of one run
            # (FreeIPMI's is under the user's home) serves another.
            results = {
                # As the exporter ships: ipmimonitoring leaves out the further
                # sensors of a compact record that shares one record among several.
                "ipmi_exporter": run_ipmi_exporter(a, sim, Relay(sim.port), wd, "ipmi", False),
                # The same readings as ours: every shared sensor, and the DCMI power.
                "ipmi_exp+same": run_ipmi_exporter(a, sim, Relay(sim.port), wd, "ipmi, dcmi",
                                                   True),
                "gsensord": run_gsensord(a, sim, Relay(sim.port), wd)}
            floor = sdr_floor(a, sim, wd)
    print("%-14s %-5s %9s %9s %9s %8s" % ("exporter", "scrape", "datagrams", "wall ms",
                                           "cpu ms", "samples"))
    for name, rows in results.items():
        for kind in ("cold", "warm"):
            r = rows[kind]
            print("%-14s %-5s %9d %9.1f %9.1f %8d" % (name, kind, r["datagrams"], r["wall"] * 1e3,
                                                      r["cpu"] * 1e3, r["samples"]))
    for name, rows in results.items():
        most, wall = rows["concurrent"]
        print("%-14s 20 concurrent scrapes: at most %d processes alive, %.0f ms in all"
              % (name, most, wall * 1e3))
    ours, theirs = results["gsensord"], results["ipmi_exp+same"]
    print("ratios to ipmi_exporter with the same readings (--shared-sensors, dcmi):")
    print("warm datagrams %.2fx (goal <= 0.95), warm wall time %.2fx (goal <= 0.30), "
          "cold datagrams %.2fx (goal <= 1.00)" % (
              ours["warm"]["datagrams"] / theirs["warm"]["datagrams"],
              ours["warm"]["wall"] / theirs["warm"]["wall"],
              ours["cold"]["datagrams"] / theirs["cold"]["datagrams"]))
    if floor:
        records, exchanges, fl = floor
        print("cold SDR read: %d records in %d exchanges, floor %d: %.2fx (goal <= 1.10)"
              % (records, exchanges, fl, exchanges / fl))
    return 0


if __name__ == "__main__":
    sys.exit(main())
