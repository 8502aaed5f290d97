#!/usr/bin/env python3
"""LAN traffic and wall time of one `alarms` poll: gsensorctl --lan against
`ipmi-sensors --output-sensor-thresholds`, both with a warm SDR cache, on the
same ipmi_sim repository. Datagrams are counted by a UDP relay between the
client and the simulator (both directions, retransmissions included).

  bench/lan_traffic.py --gsensorctl BUILD/tools/gsensorctl/gsensorctl \\
      --sim-export BUILD/tools/sim-export/gsensor-sim-export --profile PROFILE [--runs N]

Not a test: it reports numbers and the ratio to the goals (warm datagrams at most
1.2x FreeIPMI's, warm wall time at most FreeIPMI's).
"""
import argparse
import os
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gsensorctl", required=True)
    ap.add_argument("--sim-export", required=True)
    ap.add_argument("--profile", required=True)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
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
