#!/usr/bin/env python3
"""gsensord's /metrics checked with the tools of a Prometheus user: promtool on
every exposition, a real Prometheus server on loopback scraping the agent on the
built-in server and, in multi-target mode, three ipmi_sim BMCs listed in a file
of targets; the series read back through Prometheus' query API and compared with
`gsensorctl --json` (through ctl_json alone, whose schema may change).

  metrics_checks.py --gsensord G --gsensorctl C --sim-export E CASE
Cases: exposition, prometheus, multi_target, deadline, single_flight, workers, config.
A tool that is missing fails the case when CI is set, and skips it (77) otherwise.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gsensord_harness as gh  # noqa: E402
import sim_compare as sc  # noqa: E402

SKIP = 77
SIM_PROFILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sim_server.profile")
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def need(tool):
    if shutil.which(tool) is None:
        if os.environ.get("CI"):
            raise Failure("%s is not installed" % tool)
        print("SKIP: %s not installed" % tool)
        sys.exit(SKIP)


def parse(text):
    """{(name, frozenset(labels)): value} of an exposition; fails on a duplicate series."""
    series = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        check(m, "not a sample line: %r" % line)
        labels = frozenset((k, v) for k, v in LABEL.findall(m.group(3) or ""))
        key = (m.group(1), labels)
        check(key not in series, "series given twice: %r" % line)
        series[key] = float(m.group(4))
    return series


def promtool_check(text):
    r = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                       text=True, timeout=60)
    check(r.returncode == 0, "promtool check metrics: %s%s" % (r.stdout, r.stderr))


def ctl_json(gsensorctl, args, env=None, power=False):
    """The one place that reads gsensorctl's JSON: {sensor name: (value, statusIndex,
    {slot: threshold})} of `gsensorctl ARGS --json sensors`; with `power`, also
    {"current": W, "minimum": W, "maximum": W, "average": W} of `power reading`."""
    def run(command):
        r = subprocess.run([gsensorctl] + args + ["--json"] + command, capture_output=True,
                           text=True, timeout=120, env=env)
        check(r.returncode in (0, 75), "gsensorctl %s: %s" % (" ".join(command), r.stderr))
        return json.loads(r.stdout)
    out = {}
    for s in run(["sensors"])["sensors"]:
        out[s["name"]] = (s.get("value"), s.get("statusIndex"), s.get("thresholds") or {})
    if not power:
        return out
    p = run(["power", "reading"])["powerReading"]
    return out, {k: p[k]["value"] for k in ("current", "minimum", "maximum", "average")}


THRESHOLD_SLOTS = {"lnc": "lower_non_critical", "lc": "lower_critical",
                   "lnr": "lower_non_recoverable", "unc": "upper_non_critical",
                   "uc": "upper_critical", "unr": "upper_non_recoverable"}


def by_sensor(series):
    """{sensor name: {metric: value}} of the sensor series."""
    out = {}
    for (name, labels), value in series.items():
        d = dict(labels)
        if name.startswith("gsensor_sensor_") and "name" in d:
            out.setdefault(d["name"], {})[name] = value
    return out


def state_of(status_index, value_known):
    if status_index in (None, 0):
        return 3
    return 2 if status_index >= 4 else 1 if status_index == 3 else 0


def compare(metrics, ctl, what):
    """Every sensor of gsensorctl with the same reading, thresholds and state."""
    check(metrics, "%s: no sensor series" % what)
    for name, (value, status_index, thresholds) in ctl.items():
        got = metrics.get(name)
        check(got is not None, "%s: no series of sensor %s" % (what, name))
        readings = {k: v for k, v in got.items()
                    if k not in ("gsensor_sensor_state", "gsensor_sensor_status_index",
                                 "gsensor_sensor_state_word") and "_threshold" not in k}
        if value is None:
            check(not readings, "%s: %s has a reading series but no reading" % (what, name))
        else:
            check(len(readings) == 1, "%s: %s reading series %r" % (what, name, readings))
            check(abs(list(readings.values())[0] - value) < 1e-9,
                  "%s: %s reads %r, gsensorctl %r" % (what, name, readings, value))
        if status_index is not None:
            check(got.get("gsensor_sensor_status_index") == status_index,
                  "%s: %s status index %r, gsensorctl %r" % (
                      what, name, got.get("gsensor_sensor_status_index"), status_index))
        for slot, t in thresholds.items():
            found = [v for k, v in got.items() if ("_%s_threshold" % THRESHOLD_SLOTS[slot]) in k]
            if t is None:
                check(not found, "%s: %s has a %s threshold series" % (what, name, slot))
            else:
                check(found and abs(found[0] - t) < 1e-9,
                      "%s: %s %s threshold %r, gsensorctl %r" % (what, name, slot, found, t))


def scrape(agent, query="", headers=None, timeout=30):
    h = dict(headers or {})
    conn = agent.connection(timeout=timeout)
    import base64
    h["Authorization"] = "Basic " + base64.b64encode(("%s:%s" % agent.reader).encode()).decode()
    try:
        conn.request("GET", "/metrics" + query, headers=h)
        r = conn.getresponse()
        body = r.read().decode()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), body
    finally:
        conn.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Prometheus:
    """A Prometheus server on loopback with its own config and data directory."""

    def __init__(self, workdir, scrape_configs):
        self.dir = os.path.join(workdir, "prometheus")
        os.makedirs(self.dir)
        self.port = free_port()
        self.config = os.path.join(self.dir, "prometheus.yml")
        with open(self.config, "w") as f:
            json.dump({"global": {"scrape_interval": "1s", "scrape_timeout": "1s"},
                       "scrape_configs": scrape_configs}, f)
        self.proc = None

    def __enter__(self):
        self.log = open(os.path.join(self.dir, "log"), "w")
        self.proc = subprocess.Popen(
            ["prometheus", "--config.file=" + self.config,
             "--storage.tsdb.path=" + os.path.join(self.dir, "data"),
             "--web.listen-address=127.0.0.1:%d" % self.port],
            stdout=self.log, stderr=subprocess.STDOUT)
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        return False

    def query(self, q):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (self.port, urllib.parse.urlencode({"query": q}))
        try:
            with urllib.request.urlopen(url, timeout=10) as r:
                d = json.load(r)
        except OSError:
            return []
        check(d.get("status") == "success", "query %s: %r" % (q, d))
        return d["data"]["result"]

    def wait_for(self, q, count, deadline_s=60):
        deadline = time.monotonic() + deadline_s
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise Failure("prometheus exited: " + open(os.path.join(self.dir, "log")).read())
            r = self.query(q)
            if len(r) >= count:
                return r
            time.sleep(0.5)
        raise Failure("Prometheus has no %d results of %s" % (count, q))


def prometheus_sensors(results):
    out = {}
    for r in results:
        m = r["metric"]
        out.setdefault(m["name"], {})[m["__name__"]] = float(r["value"][1])
    return out


def password_file(workdir, name, secret):
    path = os.path.join(workdir, name)
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(secret + "\n")
    return path


def targets_config(workdir, sims, workers=8, extra="", session_timeout=1000):
    pw = password_file(workdir, "bmc.pass", sims[0].password)
    path = os.path.join(workdir, "metrics.conf")
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("workers %d\nidle-timeout 300\nsdr-cache-directory %s\n%s"
                "module sim\n  user %s\n  privilege user\n  cipher 3\n  password-file %s\n"
                "  threshold-interval 300\n  session-timeout %d\n"
                % (workers, os.path.join(workdir, "sdr-cache"), extra, sims[0].user, pw,
                   session_timeout))
    return path


class Sims:
    """ipmi_sim BMCs sharing one password."""

    def __init__(self, a, workdir, n, profile=SIM_PROFILE):
        self.list = [sc.Simulator(a.gsensorctl, a.sim_export, profile, workdir) for _ in range(n)]
        password = self.list[0].password
        for s in self.list:
            s.password = password

    def __enter__(self):
        for s in self.list:
            s.__enter__()
        return self.list

    def __exit__(self, *exc):
        for s in self.list:
            s.__exit__(*exc)
        return False


def lan_args(sim):
    return ["--lan", "127.0.0.1:%d" % sim.port, "--user", sim.user]


def counter(series, name):
    return next(v for (n, _), v in series.items() if n == name)


# --- cases ------------------------------------------------------------------------

def case_exposition(a, wd):
    need("promtool")
    with gh.Agent(a.gsensord) as agent:
        status, headers, body = scrape(agent)
        check(status == 200, "GET /metrics: %d" % status)
        check(headers["content-type"].startswith("text/plain; version=0.0.4"),
              "content type " + headers["content-type"])
        promtool_check(body)
        series = parse(body)
        check(counter(series, "gsensor_up") == 1, "gsensor_up")
        sensors, power = ctl_json(a.gsensorctl, [], power=True)
        compare(by_sensor(series), sensors, "exposition")
        for what, watts in power.items():
            got = counter(series, "gsensor_power_%s_watts" % what)
            check(got == watts, "power %s: %r, gsensorctl %r" % (what, got, watts))
        for family in ("gsensor_psu_presence_state", "gsensor_fan_module_fans",
                       "gsensor_drive_present", "gsensor_led_state", "gsensor_dimm_present",
                       "gsensor_processor_temperature_celsius", "gsensor_power_current_watts",
                       "gsensor_power_limit_watts", "gsensor_collection_duration_seconds"):
            check(any(n == family for n, _ in series), "no %s" % family)
        labels = {k for (_, ls) in series for k, _ in ls}
        check(labels <= {"name", "number", "entity", "type", "state"}, "labels %r" % labels)
        # Authentication as on every other route; a target without a configuration.
        conn = agent.connection()
        conn.request("GET", "/metrics")
        check(conn.getresponse().status == 401, "unauthenticated /metrics answered")
        conn.close()
        status, _, _ = scrape(agent, "?target=127.0.0.1:1&module=x")
        check(status == 400, "a target without --metrics-config: %d" % status)
        # Prometheus' bearer token: a session's token.
        token, _ = agent.login(*agent.reader)
        for value, expected in (("Bearer " + token, 200), ("Bearer not-" + token, 401)):
            conn = agent.connection()
            conn.request("GET", "/metrics", headers={"Authorization": value})
            got = conn.getresponse().status
            conn.close()
            check(got == expected, "%s: %d" % (value.split()[0], got))


def case_prometheus(a, wd):
    need("prometheus")
    with gh.Agent(a.gsensord) as agent:
        pw = password_file(wd, "prom.pass", agent.reader[1])
        job = {"job_name": "bmc", "metrics_path": "/metrics",
               "basic_auth": {"username": agent.reader[0], "password_file": pw},
               "static_configs": [{"targets": ["127.0.0.1:%d" % agent.port]}]}
        with Prometheus(wd, [job]) as prom:
            prom.wait_for('gsensor_up{job="bmc"} == 1', 1)
            got = prometheus_sensors(prom.wait_for('{__name__=~"gsensor_sensor_.+",job="bmc"}',
                                                   100))
            compare(got, ctl_json(a.gsensorctl, []), "Prometheus")


def multi_target_job(agent, pw, targets_file):
    return {"job_name": "ipmi", "metrics_path": "/metrics", "params": {"module": ["sim"]},
            "basic_auth": {"username": agent.reader[0], "password_file": pw},
            "file_sd_configs": [{"files": [targets_file], "refresh_interval": "1s"}],
            "relabel_configs": [
                {"source_labels": ["__address__"], "target_label": "__param_target"},
                {"source_labels": ["__param_target"], "target_label": "instance"},
                {"target_label": "__address__", "replacement": "127.0.0.1:%d" % agent.port}]}


def case_multi_target(a, wd):
    need("prometheus")
    need("ipmi_sim")
    with Sims(a, wd, 3) as sims:
        conf = targets_config(wd, sims)
        with gh.Agent(a.gsensord, ["--metrics-config", conf]) as agent:
            pw = password_file(wd, "prom.pass", agent.reader[1])
            targets = os.path.join(wd, "targets.json")
            with open(targets, "w") as f:
                json.dump([{"targets": ["127.0.0.1:%d" % s.port for s in sims]}], f)
            with Prometheus(wd, [multi_target_job(agent, pw, targets)]) as prom:
                prom.wait_for('gsensor_up{job="ipmi"} == 1', 3, deadline_s=90)
                env = dict(sims[0].env(), XDG_CACHE_HOME=os.path.join(wd, "xdg"))
                for s in sims:
                    inst = "127.0.0.1:%d" % s.port
                    got = prometheus_sensors(prom.wait_for(
                        '{__name__=~"gsensor_sensor_.+",instance="%s"}' % inst, 20))
                    compare(got, ctl_json(a.gsensorctl, lan_args(s), env), inst)
            status, _, body = scrape(agent, "?target=127.0.0.1:%d&module=sim" % sims[0].port)
            promtool_check(body)
            check(sims[0].password not in agent.log_text(), "the BMC password in the log")


def case_deadline(a, wd):
    need("ipmi_sim")
    with Sims(a, wd, 2) as sims:
        conf = targets_config(wd, sims, extra="reuse-window 0\n")
        with gh.Agent(a.gsensord, ["--metrics-config", conf]) as agent:
            q = ["?target=127.0.0.1:%d&module=sim" % s.port for s in sims]
            for query in q:
                status, _, body = scrape(agent, query)
                check(status == 200 and counter(parse(body), "gsensor_up") == 1, "warm-up")
            os.kill(sims[0].proc.pid, signal.SIGSTOP)
            try:
                # The client gives up at the deadline: an answer is within it.
                for _ in range(3):
                    status, _, body = scrape(agent, q[0], {"X-Prometheus-Scrape-Timeout-Seconds":
                                                           "1.5"}, timeout=1.5)
                    series = parse(body)
                    check(counter(series, "gsensor_up") == 0, "a stopped BMC is up")
                    check(not any(n.startswith("gsensor_sensor_") for n, _ in series),
                          "a stopped BMC's sensors are served")
                status, _, body = scrape(agent, q[1], {"X-Prometheus-Scrape-Timeout-Seconds":
                                                       "1.5"}, timeout=1.5)
                check(counter(parse(body), "gsensor_up") == 1, "the other BMC is down too: " + body[-600:] + agent.log_text()[-1500:])
            finally:
                os.kill(sims[0].proc.pid, signal.SIGCONT)


def case_single_flight(a, wd):
    need("ipmi_sim")
    with Sims(a, wd, 1) as sims:
        # No reuse of a finished collection, a thread for each scrape, and a BMC
        # that holds the collection until all twenty scrapes wait for it.
        conf = targets_config(wd, sims, extra="reuse-window 0\n", session_timeout=20000)
        with gh.Agent(a.gsensord, ["--metrics-config", conf, "--threads", "64"]) as agent:
            query = "?target=127.0.0.1:%d&module=sim" % sims[0].port
            _, _, body = scrape(agent, query)
            before = counter(parse(body), "gsensor_target_collections_total")
            bodies = []
            headers = {"X-Prometheus-Scrape-Timeout-Seconds": "30"}
            threads = [threading.Thread(target=lambda: bodies.append(
                scrape(agent, query, headers, timeout=30)[2])) for _ in range(20)]
            os.kill(sims[0].proc.pid, signal.SIGSTOP)
            try:
                for t in threads:
                    t.start()
                deadline = time.monotonic() + 20
                waiting = 0
                while waiting < 20 and time.monotonic() < deadline:
                    try:  # a server thread may be held by a waiting scrape: ask again
                        waiting = counter(parse(scrape(agent, timeout=1)[2]),
                                          "gsensor_exporter_scrapes_waiting")
                    except OSError:
                        pass
                check(waiting == 20, "twenty scrapes not waiting: %r" % waiting)
            finally:
                os.kill(sims[0].proc.pid, signal.SIGCONT)
            for t in threads:
                t.join()
            counts = {counter(parse(b), "gsensor_target_collections_total") for b in bodies}
            check(len(bodies) == 20, "answers: %d" % len(bodies))
            check(all(counter(parse(b), "gsensor_up") == 1 for b in bodies), "a scrape down")
            check(counts == {before + 1}, "twenty scrapes made collections %r after %r"
                  % (sorted(counts), before))


def case_workers(a, wd):
    need("ipmi_sim")
    with Sims(a, wd, 3) as sims:
        conf = targets_config(wd, sims, workers=2, extra="reuse-window 0\nown-sensors no\n")
        with gh.Agent(a.gsensord, ["--metrics-config", conf]) as agent:
            for s in sims + sims:
                status, _, body = scrape(agent, "?target=127.0.0.1:%d&module=sim" % s.port)
                check(counter(parse(body), "gsensor_up") == 1, "target down")
                own = parse(scrape(agent)[2])
                check(not any(n.startswith("gsensor_sensor_") for n, _ in own),
                      "own-sensors no: the agent's own sensors shown")
                check(counter(own, "gsensor_exporter_workers") <= 2, "more than two workers")
            # Workers that die are started again at the next scrape.
            children = subprocess.run(["pgrep", "-P", str(agent.proc.pid)], capture_output=True,
                                      text=True).stdout.split()
            check(1 <= len(children) <= 3, "worker processes: %r" % children)
            for pid in children:
                os.kill(int(pid), signal.SIGKILL)
            for s in sims:
                status, _, body = scrape(agent, "?target=127.0.0.1:%d&module=sim" % s.port)
                check(counter(parse(body), "gsensor_up") == 1, "target down after a crash")
            own = parse(scrape(agent)[2])
            check(counter(own, "gsensor_exporter_worker_crashes_total") >= 1, "crash not counted")
            check(counter(own, "gsensor_exporter_workers") <= 2, "more than two workers")


def case_config(a, wd):
    sims = [type("S", (), {"password": "cfg-secret-77", "user": "admin"})()]
    conf = targets_config(wd, sims)
    with gh.Agent(a.gsensord, ["--metrics-config", conf]) as agent:
        for query, why in (("?target=127.0.0.1:1&module=nope", "unknown module"),
                           ("?target=bad%20host&module=sim", "bad target"),
                           ("?target=127.0.0.1:99999&module=sim", "bad port"),
                           ("?module=sim", "no target")):
            status, _, _ = scrape(agent, query)
            check(status == 400, "%s: %d" % (why, status))
        status, _, body = scrape(agent, "?target=127.0.0.1:1&module=sim&x=1")
        check(status == 501, "an unknown query parameter: %d" % status)
        check("cfg-secret-77" not in agent.log_text(), "the password in the log")
    for mode in (0o644, 0o640, 0o604):
        os.chmod(conf, mode)
        agent = gh.Agent(a.gsensord, ["--metrics-config", conf])
        try:
            agent.start()
            raise Failure("a configuration of mode %o accepted" % mode)
        except gh.AgentError as e:
            check("chmod 600" in str(e), "refusal: %s" % e)
        finally:
            agent.stop()
            shutil.rmtree(agent.dir, ignore_errors=True)
    os.chmod(conf, 0o600)
    with open(conf, "a") as f:
        f.write("bogus-setting 1\n")
    agent = gh.Agent(a.gsensord, ["--metrics-config", conf])
    try:
        agent.start()
        raise Failure("a configuration with an unknown setting accepted")
    except gh.AgentError as e:
        check("unknown setting" in str(e), "refusal: %s" % e)
    finally:
        agent.stop()
        shutil.rmtree(agent.dir, ignore_errors=True)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gsensord", required=True)
    ap.add_argument("--gsensorctl", required=True)
    ap.add_argument("--sim-export", required=True)
    ap.add_argument("case", choices=sorted(CASES))
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="gsensor-metrics-") as wd:
        try:
            CASES[a.case](a, wd)
        except (Failure, sc.Failure, gh.AgentError) as e:
            print("FAIL: %s" % e)
            return 1
    print("ok: %s" % a.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
