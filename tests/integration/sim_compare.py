#!/usr/bin/env python3
"""Compares gsensorctl over LAN (FreeIPMI) with ipmitool on one ipmi_sim.

The server profile is exported with `gsensor-sim-export`, ipmi_sim serves it
on 127.0.0.1 at a free port, and each case asks both clients the same question.
Every case starts its own simulator and stops it before it returns.

Exit status: 0 pass, 1 fail, 77 skipped (ipmi_sim or ipmitool not installed;
with CI set in the environment a missing tool fails instead).
"""
import argparse
import csv
import io
import json
import os
import pty
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
SDR_BYTES_KEPT = 64
CLIENT_TIMEOUT_S = 60
# Every --json document read here is validated against the tool's schema.
try:
    import jsonschema
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                           "gsensorctl", "gsensorctl.schema.json")) as _f:
        SCHEMA = jsonschema.Draft202012Validator(json.load(_f))
except ImportError:
    SCHEMA = None
READY_DEADLINE_S = 20


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Simulator:
    """ipmi_sim on 127.0.0.1 serving an exported profile (None: the built-in server);
    a context manager."""

    def __init__(self, gsensorctl, sim_export, profile, workdir):
        self.gsensorctl = gsensorctl
        self.sim_export = sim_export
        self.profile = profile
        self.workdir = workdir
        self.password = secrets.token_hex(8)
        self.user = "admin"
        self.proc = None
        self.port = None

    def env(self):
        e = dict(os.environ)
        e["GSENSOR_IPMI_PASSWORD"] = self.password
        e["IPMI_PASSWORD"] = self.password  # ipmitool -E
        return e

    def __enter__(self):
        for _ in range(3):  # another process may take the port between probe and bind
            self.port = free_udp_port()
            confdir = os.path.join(self.workdir, "sim-%d" % self.port)
            r = subprocess.run(
                [self.sim_export] + (["--profile", self.profile] if self.profile else []) +
                ["--user", self.user, "--port", str(self.port), confdir],
                env=self.env(), capture_output=True, text=True, timeout=CLIENT_TIMEOUT_S)
            check(r.returncode == 0, "sim-export failed: %s" % r.stderr)
            statedir = os.path.join(confdir, "state")
            os.makedirs(statedir, exist_ok=True)
            self.proc = subprocess.Popen(
                ["ipmi_sim", "-n", "-p", "-s", statedir, "-c", os.path.join(confdir, "lan.conf"),
                 "-f", os.path.join(confdir, "sim.cmds")],
                cwd=confdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE)
            if self.wait_ready():
                return self
            self.stop()
        raise Failure("ipmi_sim did not answer Get Device ID; an error in the command file "
                      "stops it silently")

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self.proc = None

    def wait_ready(self):
        deadline = time.monotonic() + READY_DEADLINE_S
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            r = self.ipmitool(["mc", "info"], quick=True, must=False)
            if r.returncode == 0 and "Device ID" in r.stdout:
                return True
            time.sleep(0.2)
        return False

    def ipmitool(self, args, quick=False, must=True):
        cmd = ["ipmitool", "-I", "lanplus", "-C", "3", "-H", "127.0.0.1", "-p", str(self.port),
               "-U", self.user, "-E"]
        if quick:
            cmd += ["-N", "1", "-R", "1"]
        r = subprocess.run(cmd + args, env=self.env(), capture_output=True, text=True,
                           timeout=CLIENT_TIMEOUT_S)
        if must:
            check(r.returncode == 0, "ipmitool %s failed: %s" % (" ".join(args), r.stderr))
        return r

    def gsensorctl_lan(self, args, env=None):
        cmd = [self.gsensorctl, "--lan", "127.0.0.1:%d" % self.port, "--user", self.user] + args
        return subprocess.run(cmd, env=env or self.env(), capture_output=True, text=True,
                              timeout=CLIENT_TIMEOUT_S)

    def gsensorctl_json(self, args):
        r = self.gsensorctl_lan(["--json"] + args)
        check(r.returncode == 0,
              "gsensorctl %s exited %d: %s" % (" ".join(args), r.returncode, r.stderr))
        doc = json.loads(r.stdout)
        if SCHEMA is not None:
            for e in list(SCHEMA.iter_errors(doc))[:3]:
                check(False, "gsensorctl %s: against the schema: %s at %s"
                      % (" ".join(args), e.message[:300], "/".join(str(p) for p in e.absolute_path)))
        elif os.environ.get("CI"):
            check(False, "python3-jsonschema is not installed")
        return doc


# --- helpers over ipmitool output ---------------------------------------------

def split_records(blob):
    """Records of an `sdr dump` file: 5-byte header plus the length in byte 4."""
    records, off = [], 0
    while off + 5 <= len(blob):
        n = 5 + blob[off + 4]
        records.append(blob[off:off + n])
        off += n
    return records


def shared_ranges(records):
    """Sensor numbers of compact records that describe several sensors."""
    ranges = {}
    for r in records:
        if len(r) > 23 and r[3] == 0x02 and (r[23] & 0x0F) > 1:
            ranges[r[7]] = range(r[7], r[7] + (r[23] & 0x0F))
    return ranges


def elist(sim):
    """(name, number) of each sensor that `sdr elist` shows."""
    out = []
    for line in sim.ipmitool(["sdr", "elist"]).stdout.splitlines():
        cols = [c.strip() for c in line.split("|")]
        if len(cols) >= 2 and re.fullmatch(r"[0-9a-fA-F]{2}h", cols[1]):
            out.append((cols[0], int(cols[1][:2], 16)))
    return out


def sensor_get(sim, name):
    fields = {}
    for line in sim.ipmitool(["sensor", "get", name]).stdout.splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            fields[k.strip()] = v.strip()
    return fields


def first_number(text):
    m = re.search(r"-?\d+(\.\d+)?", text or "")
    return float(m.group(0)) if m else None


def raw_reading(sim, number):
    """Get Sensor Reading through ipmitool raw: reading, flags, state word."""
    r = sim.ipmitool(["raw", "0x04", "0x2d", "0x%02x" % number])
    b = [int(x, 16) for x in r.stdout.split()]
    check(len(b) >= 3, "short Get Sensor Reading answer for 0x%02x: %r" % (number, r.stdout))
    state = b[2] | ((b[3] if len(b) > 3 else 0) << 8)
    return b[0], b[1], state


# --- cases ----------------------------------------------------------------------

def case_sdr_bytes(sim, workdir):
    theirs = os.path.join(workdir, "ipmitool.sdr")
    ours = os.path.join(workdir, "gsensorctl.sdr")
    sim.ipmitool(["sdr", "dump", theirs])
    r = sim.gsensorctl_lan(["sdr", "--raw", ours])
    check(r.returncode == 0, "gsensorctl sdr --raw exited %d: %s" % (r.returncode, r.stderr))
    with open(theirs, "rb") as f:
        their_records = split_records(f.read())
    with open(ours, "rb") as f:
        our_records = split_records(f.read())  # our records may be cut at 64 bytes
    check(len(their_records) > 0, "ipmitool dumped no SDR")
    check(len(our_records) == len(their_records),
          "record count: gsensorctl %d, ipmitool %d" % (len(our_records), len(their_records)))
    for i, (o, t) in enumerate(zip(our_records, their_records)):
        want = t[:SDR_BYTES_KEPT]
        check(bytes(o[:len(want)]) == bytes(want),
              "record %d differs:\n  gsensorctl %s\n  ipmitool   %s" % (i, o.hex(), want.hex()))


# Sensor types that the library monitors whatever their event/reading type.
ALWAYS_SELECTED_TYPES = {0x01, 0x02, 0x03, 0x04, 0x07, 0x08, 0x0A, 0x0C, 0x0D, 0x15, 0x19}


def case_sensor_list(sim, workdir):
    theirs = os.path.join(workdir, "ipmitool.sdr")
    sim.ipmitool(["sdr", "dump", theirs])
    with open(theirs, "rb") as f:
        records = split_records(f.read())
    shares = shared_ranges(records)
    # Sensor types of the records the library may select: "ignore sensor" (byte 11
    # bit 7) drops a record whatever its type.
    sensor_type = {r[7]: r[12] for r in records
                   if len(r) > 13 and r[3] in (0x01, 0x02) and not r[11] & 0x80}
    ours = sim.gsensorctl_json(["sensors"])["sensors"]
    by_number = {s["number"]: s["name"] for s in ours}
    listed = {number: name for name, number in elist(sim)}
    check(len(listed) > 0, "ipmitool listed no sensor")
    for number, got in by_number.items():
        base = next((b for b, r in shares.items() if number in r), None)
        want = listed.get(number if base is None else base)
        check(want is not None, "gsensorctl lists %s (0x%02x), ipmitool does not" % (got, number))
        ok = got.startswith(want) if base is not None else got == want
        check(ok, "sensor 0x%02x: gsensorctl %r, ipmitool %r" % (number, got, want))
    for number, name in listed.items():
        if sensor_type.get(number) in ALWAYS_SELECTED_TYPES:
            check(number in by_number, "sensor %s (0x%02x) is not active in gsensorctl" % (name, number))


THRESHOLD_FIELDS = [("lnc", "Lower Non-Critical"), ("lc", "Lower Critical"),
                    ("lnr", "Lower Non-Recoverable"), ("unc", "Upper Non-Critical"),
                    ("uc", "Upper Critical"), ("unr", "Upper Non-Recoverable")]


def case_readings(sim, workdir):
    ours = sim.gsensorctl_json(["sensors"])["sensors"]
    checked_threshold = checked_discrete = 0
    for s in ours:
        info = sim.gsensorctl_json(["sensor", s["name"]])["sensor"]
        check(info["name"] == s["name"], "sensor %d is named %r in the table and %r in its detail"
              % (s["index"], s["name"], info["name"]))
        reading, flags, state = raw_reading(sim, s["number"])
        ipmi = info["ipmi"]
        check(ipmi.get("reading") == reading and ipmi.get("stateWord") == state,
              "%s raw reading: gsensorctl %r, ipmitool reading %d state 0x%04x"
              % (s["name"], ipmi, reading, state))
        if info["class"] == "threshold":
            fields = sensor_get(sim, s["name"])
            value = first_number(fields.get("Sensor Reading"))
            # The reading text keeps only the first characters of the service's text
            # ("18." of "18.50", "850" of "8500"): it must begin a rendering of the value.
            text = info["readingText"].strip()
            renderings = [] if value is None else [
                "%d" % round(value)] + ["%.*f" % (d, value) for d in (1, 2, 3)]
            check(text != "" and any(r.startswith(text) for r in renderings),
                  "%s reading: gsensorctl %r, ipmitool %r"
                  % (s["name"], info["readingText"], fields.get("Sensor Reading")))
            for key, label in THRESHOLD_FIELDS:
                theirs = fields.get(label)
                if theirs is None or theirs == "na":
                    continue
                mine = info["thresholds"][key]
                check(mine is not None and abs(mine - float(theirs)) < 0.5,
                      "%s %s: gsensorctl %r, ipmitool %r"
                      % (s["name"], label, info["thresholds"][key], theirs))
            raw = raw_bytes(sim, ["0x04", "0x27", "0x%02x" % s["number"]])
            keys = ["mask", "lnc", "lc", "lnr", "unc", "uc", "unr"]
            if raw is None:  # no readable thresholds: refused by the BMC
                check(ipmi["thresholds"] is None and
                      all(v is None for v in info["thresholds"].values()),
                      "%s thresholds refused by ipmitool, gsensorctl %r" % (s["name"], info))
            else:
                check([ipmi["thresholds"][k] for k in keys] == raw[:7],
                      "%s raw thresholds: gsensorctl %r, ipmitool %r"
                      % (s["name"], ipmi["thresholds"], raw))
            checked_threshold += 1
        else:
            check(info["stateWord"] == state, "%s state word: gsensorctl 0x%04x, ipmitool 0x%04x"
                  % (s["name"], info["stateWord"], state))
            checked_discrete += 1
    check(checked_threshold > 0 and checked_discrete > 0,
          "profile gave %d threshold and %d other sensors" % (checked_threshold, checked_discrete))


def case_bmc_identity(sim, workdir):
    fields = {}
    for line in sim.ipmitool(["mc", "info"]).stdout.splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            fields[k.strip()] = v.strip()
    ours = sim.gsensorctl_json(["bmc"])["bmc"]
    check(str(ours["deviceId"]) == fields["Device ID"], "device ID %r vs %r" % (ours["deviceId"], fields["Device ID"]))
    check(str(ours["deviceRevision"]) == fields["Device Revision"],
          "device revision %r vs %r" % (ours["deviceRevision"], fields["Device Revision"]))
    check(ours["firmware"] == fields["Firmware Revision"],
          "firmware %r vs %r" % (ours["firmware"], fields["Firmware Revision"]))
    check(ours["ipmiVersion"] == fields["IPMI Version"],
          "IPMI version %r vs %r" % (ours["ipmiVersion"], fields["IPMI Version"]))
    # The minor revision is BCD on the wire: "2.10" is minor 10, not 0x10.
    check(ours["firmwareMinor"] == int(fields["Firmware Revision"].split(".")[1]),
          "firmware minor %r vs %r" % (ours["firmwareMinor"], fields["Firmware Revision"]))


def case_oem_rejected(sim, workdir):
    # ipmi_sim knows none of the OEM commands: each handler must fail with its
    # own status and a message, never crash or report success.
    expectations = [
        (["power", "reading"], 3, "0xC1"),
        (["power", "limit", "get"], 3, "0xC1"),
        (["power", "activate", "query"], 3, "0xC1"),
        # A set reads the settings first: refused there, it writes nothing.
        (["power", "limit", "set", "--limit", "300"], 3, "IPMIGetPowerLimit failed: status 3"),
        # Every completion code exits 3 and is named, whatever the handler's status.
        # The refused request names its code once.
        (["fan-policy", "get"], 3, "GetFanPolicy failed: status 3 (BMC answered an error completion "
                                   "code): Get Fan Policy answered completion code 0xC1 (invalid "
                                   "command: the BMC does not know it)\n"),
        (["fan-policy", "set", "1"], 3, "completion code 0xC1 (invalid command"),
    ]
    for args, status, message in expectations:
        r = sim.gsensorctl_lan(["--privilege", "admin"] + args)
        check(r.returncode == status,
              "gsensorctl %s exited %d, expected %d: %s" % (" ".join(args), r.returncode, status, r.stderr))
        check(message in r.stderr, "gsensorctl %s: no %r in %r" % (" ".join(args), message, r.stderr))
    # In a session at the default privilege (user, for queries) ipmi_sim refuses
    # OEM commands for the privilege: a completion-code failure that says so.
    r = sim.gsensorctl_lan(["power", "reading"])
    check(r.returncode == 3 and "0xD4" in r.stderr and "--privilege" in r.stderr,
          "power reading at user privilege: %d %r" % (r.returncode, r.stderr))
    # The session still works after the refusals.
    check(sim.gsensorctl_lan(["bmc"]).returncode == 0, "bmc failed after the OEM refusals")


def case_lan_errors(sim, workdir):
    env = sim.env()
    wrong = dict(env, GSENSOR_IPMI_PASSWORD="not-" + sim.password)
    r = sim.gsensorctl_lan(["sensors"], env=wrong)
    # Refused by the BMC: a status of its own, not "unreachable".
    check(r.returncode == 77 and "password invalid" in r.stderr,
          "wrong password: %d %r" % (r.returncode, r.stderr))
    r = sim.gsensorctl_lan(["--user", "nobody", "sensors"])
    check(r.returncode == 77, "unknown user: %d %r" % (r.returncode, r.stderr))
    for out in (r.stdout, r.stderr):
        check(sim.password not in out and wrong["GSENSOR_IPMI_PASSWORD"] not in out,
              "a password appears in the output")

    closed = free_udp_port()
    r = subprocess.run([sim.gsensorctl, "--lan", "127.0.0.1:%d" % closed, "--timeout", "1000", "bmc"],
                       env=env, capture_output=True, text=True, timeout=CLIENT_TIMEOUT_S)
    check(r.returncode == 69 and "cannot open" in r.stderr, "unreachable: %d %r" % (r.returncode, r.stderr))

    r = sim.gsensorctl_lan(["--password", "x", "sensors"])
    check(r.returncode == 64, "--password on the command line was accepted")

    pwfile = os.path.join(workdir, "password")
    with open(pwfile, "w") as f:
        f.write(sim.password + "\n")
    os.chmod(pwfile, 0o600)
    no_env = {k: v for k, v in env.items() if k != "GSENSOR_IPMI_PASSWORD"}
    r = sim.gsensorctl_lan(["--password-file", pwfile, "bmc"], env=no_env)
    check(r.returncode == 0, "--password-file: %d %r" % (r.returncode, r.stderr))

    # Every session timeout that the help accepts opens a session.
    for ms in ("100", "500", "600000"):
        r = sim.gsensorctl_lan(["--timeout", ms, "bmc"])
        check(r.returncode == 0, "--timeout %s: %d %r" % (ms, r.returncode, r.stderr))

    # Refused before any exchange: against a closed port these would end in 69.
    open_pwfile = os.path.join(workdir, "password-0644")
    with open(open_pwfile, "w") as f:
        f.write(sim.password + "\n")
    os.chmod(open_pwfile, 0o644)
    fifo = os.path.join(workdir, "password-fifo")
    os.mkfifo(fifo, 0o600)
    link = os.path.join(workdir, "password-link")
    os.symlink(pwfile, link)
    refusals = [
        (["--lan", "", "bmc"], env, 64),
        (["--cipher", "99", "bmc"], env, 64),
        (["--cipher", "0", "bmc"], env, 64),           # no authentication: only when asked for
        (["--timeout", "99", "bmc"], env, 64),
        (["--privilege", "root", "bmc"], env, 64),
        (["bmc"], dict(env, GSENSOR_IPMI_PASSWORD="x" * 21), 78),
        (["bmc"], dict(env, GSENSOR_IPMI_PASSWORD=""), 78),
        (["--password-file", open_pwfile, "bmc"], no_env, 78),
        (["--user", "u" * 17, "bmc"], env, 78),
        # Never waited on, never followed.
        (["--password-file", fifo, "bmc"], no_env, 78),
        (["--password-file", link, "bmc"], no_env, 78),
        (["pwrcap", "state"], env, 79),                # no BMC answers the power-capping library
        (["--json", "pwrcap", "status"], env, 79),
    ]
    for args, e, want in refusals:
        r = subprocess.run([sim.gsensorctl, "--lan", "127.0.0.1:%d" % closed] + args, env=e,
                           capture_output=True, text=True, timeout=CLIENT_TIMEOUT_S)
        # With --json the refusal is one JSON document on stdout as well.
        stdout_ok = (r.stdout != "" and json.loads(r.stdout).get("exitStatus") == want
                     if "--json" in args else r.stdout == "")
        check(r.returncode == want and stdout_ok and r.stderr.strip() != "",
              "%s: exit %d, expected %d, stdout %r, stderr %r"
              % (" ".join(args), r.returncode, want, r.stdout, r.stderr))
        check(sim.password not in r.stderr, "%s: the password appears in the output" % " ".join(args))
    # The power-capping data never come from the virtual server, with a live BMC either.
    r = sim.gsensorctl_lan(["pwrcap", "state"])
    check(r.returncode == 79 and "Cap bounds" not in r.stdout, "pwrcap over LAN: %d %r"
          % (r.returncode, r.stdout))


def case_virtual_matches_lan(sim, workdir):
    # The same profile on the in-process virtual BMC and on ipmi_sim: the library
    # must see the same repository and the same active sensors through both.
    def local(args):
        r = subprocess.run([sim.gsensorctl, "--profile", sim.profile, "--json"] + args,
                           capture_output=True, text=True, timeout=CLIENT_TIMEOUT_S)
        check(r.returncode == 0, "gsensorctl --profile %s: %d %r" % (" ".join(args), r.returncode, r.stderr))
        return json.loads(r.stdout)

    check(local(["sdr"])["records"] == sim.gsensorctl_json(["sdr"])["records"],
          "SDR cache differs between the virtual server and ipmi_sim")
    check(local(["sensors"]) == sim.gsensorctl_json(["sensors"]),
          "active sensors differ between the virtual server and ipmi_sim")
    check(local(["alarms"]) == sim.gsensorctl_json(["alarms"]),
          "alarmed sensors differ between the virtual server and ipmi_sim")
    for command in ("drives", "leds", "sel"):
        check(local([command]) == sim.gsensorctl_json([command]),
              "%s differs between the virtual server and ipmi_sim" % command)


# LED state word (bits 0-3 off/on/fast/slow blink, 4-7 green/amber/blue/red,
# 8-9 on line/degraded) in the library's words: colour and state only on line.
LED_STATES = ["OFF", "ON", "FAST BLINK", "SLOW BLINK"]
LED_COLOURS = ["GREEN", "AMBER", "BLUE", "RED"]


def led_texts(word):
    def one_of(first_bit, names):
        lit = [n for i, n in enumerate(names) if word >> (first_bit + i) & 1]
        return lit[0] if len(lit) == 1 else "UNKNOWN"
    fault = {1: "On Line", 2: "Degraded"}.get((word >> 8) & 3, "UNKNOWN")
    if fault != "On Line":
        return fault, "UNKNOWN", "UNKNOWN"
    return fault, one_of(4, LED_COLOURS), one_of(0, LED_STATES)


def drive_number(name):
    """The drive number of a sensor name as "HDD%d", then "HDD_%d", read it."""
    m = re.match(r"HDD\s*([+-]?\d+)", name) or re.match(r"HDD_\s*([+-]?\d+)", name)
    return int(m.group(1)) if m else None


def case_components(sim, workdir):
    # Reading types by sensor number, from the records as ipmitool dumps them.
    dump = os.path.join(workdir, "ipmitool.sdr")
    sim.ipmitool(["sdr", "dump", dump])
    with open(dump, "rb") as f:
        records = split_records(f.read())
    reading_type = {}
    for r in records:
        if len(r) > 13 and r[3] in (0x01, 0x02):
            shares = (r[23] & 0x0F) if r[3] == 0x02 and len(r) > 23 else 1
            for k in range(max(shares, 1)):
                reading_type[r[7] + k] = r[13]
    active = sim.gsensorctl_json(["sensors"])["sensors"]

    # LED list: every active sensor of the OEM reading type, in table order, each
    # decoded from the state word that ipmitool reads.
    leds = sim.gsensorctl_json(["leds"])["leds"]
    want = [s for s in active if reading_type.get(s["number"]) == 0x7F]
    check(len(want) > 0, "the profile has no LED sensor")
    check([(l["number"], l["name"]) for l in leds] == [(s["number"], s["name"]) for s in want],
          "LED list %r, active LED sensors %r" % ([l["name"] for l in leds], [s["name"] for s in want]))
    for l in leds:
        _, _, state = raw_reading(sim, l["number"])
        check((l["fault"], l["colour"], l["state"]) == led_texts(state),
              "%s: gsensorctl %r, state word 0x%04x from ipmitool gives %r"
              % (l["name"], (l["fault"], l["colour"], l["state"]), state, led_texts(state)))

    # Drive slots: the words from the active drive-slot sensors in table order,
    # with the state bits that ipmitool reads (status: offset 1 failed, offset 0
    # present; presence: offset 1 inserted; LED: degraded).
    words, highest = [0] * 33, -1
    for s in active:
        n = drive_number(s["name"]) if s["type"] == 0x0D else None
        if n is None or n < 0:
            continue
        check(n <= 32, "profile names drive %d" % n)
        highest = max(highest, n)
        _, _, state = raw_reading(sim, s["number"])
        ert = reading_type.get(s["number"])
        if ert == 0x6F:
            words[n] = 7 if state & 0x2 else 3 if state & 0x1 else 1
        elif ert == 0x7F:
            words[n] |= 4 if (state >> 8) & 3 == 2 else 0
        elif ert == 0x08:
            words[n] |= 3 if state & 0x2 and not state & 0x1 else 1
    drives = sim.gsensorctl_json(["drives"])
    check(highest >= 0, "the profile has no drive slot sensor")
    check(drives["highest"] == highest and drives["words"] == words,
          "drives: gsensorctl highest %r words %r; from ipmitool %r %r"
          % (drives["highest"], drives["words"], highest, words))

    # SEL fullness: the SEL_FULLNESS sensor's number, value and upper threshold bits.
    sel = sim.gsensorctl_json(["sel"])["sel"]
    number = next(n for name, n in elist(sim) if name == "SEL_FULLNESS")
    reading, _, state = raw_reading(sim, number)
    severity = 4 if state & 0x20 else 3 if state & 0x10 else 2 if state & 0x08 else 1
    value = first_number(sensor_get(sim, "SEL_FULLNESS").get("Sensor Reading"))
    check(sel["sensorNumber"] == number and sel["severity"] == severity,
          "sel: gsensorctl %r; ipmitool number 0x%02x state 0x%04x" % (sel, number, state))
    check(value is not None and sel["value"] == int(value) and sel["value"] == reading,
          "sel value: gsensorctl %r, ipmitool %r (raw %d)" % (sel["value"], value, reading))


def case_inventory(sim, workdir):
    """Processor and motherboard statistics against the readings ipmitool gets."""
    dump = os.path.join(workdir, "ipmitool.sdr")
    sim.ipmitool(["sdr", "dump", dump])
    with open(dump, "rb") as f:
        records = split_records(f.read())
    # Entity (ID, instance) and sensor type by sensor number, of the full records.
    entity = {r[7]: (r[8], r[9], r[12]) for r in records if len(r) > 13 and r[3] == 0x01}
    active = sim.gsensorctl_json(["sensors"])["sensors"]

    def value_of(name):
        v = first_number(sensor_get(sim, name).get("Sensor Reading"))
        check(v is not None, "ipmitool gives no reading of %s" % name)
        return v

    # Processors: a presence sensor of entity 3 with bit 1 set, paired with the
    # first "_TEMP_SENS" temperature sensor of its instance.
    want = []
    for s in active:
        e = entity.get(s["number"])
        if e is None or e[0] != 0x03 or e[2] != 0x25:
            continue
        _, _, state = raw_reading(sim, s["number"])
        if not state & 0x2:
            continue
        temp = next((t for t in active if entity.get(t["number"]) == (0x03, e[1], 0x01)
                     and "_TEMP_SENS" in t["name"]), None)
        if temp is not None:
            want.append(temp["name"])
    cpus = sim.gsensorctl_json(["processors"])["processors"]
    check(len(want) > 0, "the profile has no present processor")
    check([c["sensor"] for c in cpus] == want, "processors %r, from ipmitool %r" % (cpus, want))
    for c in cpus:
        check(c["id"] == ord(c["sensor"][1]) - ord("0"), "processor id %r" % c)
        check(abs(c["temperature"]["value"] - value_of(c["sensor"])) < 0.01,
              "%s: gsensorctl %r, ipmitool %r" % (c["sensor"], c["temperature"], value_of(c["sensor"])))

    # Motherboard: each text from its sensors as ipmitool reads them.
    board = {k: q["value"] for k, q in sim.gsensorctl_json(["board"])["board"].items()}

    def near(key, value):
        check(board[key] is not None and abs(board[key] - value) < 0.01,
              "board %s: gsensorctl %r, from ipmitool %r" % (key, board[key], value))

    near("consumedPower", value_of("POWER_USAGE"))
    near("outputCurrent", value_of("PSU1_IOUT") + value_of("PSU2_IOUT"))
    near("outputVoltage", max(value_of("PSU1_VOUT"), value_of("PSU2_VOUT")))
    near("ambientTemp", value_of("FP_TEMP_SENSOR"))
    near("frontTemp", value_of("FP_TEMP_SENSOR"))
    near("iohub1Temp", value_of("PCH_TEMP_SENS"))
    near("rearTemp", max(value_of("RISER1_OUTLETTMP"), value_of("RISER2_OUTLETTMP")))
    check(board["iohub2Temp"] is None, "board iohub2Temp %r" % board["iohub2Temp"])

    # Memory: which slots are populated is the server's BIOS inventory, which no
    # BMC answers over LAN; the command is refused rather than answered empty.
    r = sim.gsensorctl_lan(["--json", "memory"])
    check(r.returncode == 79, "memory over LAN: exit %d, %r" % (r.returncode, r.stdout[:200]))


def raw_bytes(sim, args):
    r = sim.ipmitool(["raw"] + args, must=False)
    return [int(x, 16) for x in r.stdout.split()] if r.returncode == 0 else None


def case_faithful(sim, workdir):
    # Each sensor as the BMC means it (sim_cases.profile): read at its own LUN,
    # no value where the BMC has none, only readable thresholds asked for.
    ours = {s["name"]: s for s in sim.gsensorctl_json(["--no-cache", "sensors"])["sensors"]}
    check("SPARE_TEMP" in ours, "an ignore-flagged sensor of a present entity is not monitored")
    check("AUX_TEMP" in ours and "CPU1_TEMP" in ours, "LUN 0 and LUN 1 sensors: %r" % sorted(ours))

    def detail(name):
        return sim.gsensorctl_json(["--no-cache", "sensor", name])["sensor"]

    for name, lun in (("AUX_TEMP", 1), ("CPU1_TEMP", 0)):
        info = detail(name)
        number = ours[name]["number"]
        want = raw_bytes(sim, ["-l", str(lun), "0x04", "0x2d", "0x%02x" % number]) if lun else \
            raw_bytes(sim, ["0x04", "0x2d", "0x%02x" % number])
        check(info["ipmi"]["reading"] == want[0],
              "%s: gsensorctl raw reading %r, ipmitool -l %d %r" % (name, info["ipmi"], lun, want))
        check(first_number(info["readingText"]) == want[0],
              "%s reading %r, ipmitool %r" % (name, info["readingText"], want))
        fields = sensor_get(sim, name)
        for key, label in THRESHOLD_FIELDS:
            theirs = fields.get(label)
            mine = info["thresholds"][key]
            if theirs in (None, "na"):
                check(mine is None, "%s %s: gsensorctl %r, ipmitool na" % (name, label, mine))
            else:
                check(mine is not None and abs(mine - float(theirs)) < 0.5,
                      "%s %s: gsensorctl %r, ipmitool %r" % (name, label, mine, theirs))

    info = detail("NOSCAN_TEMP")
    flags = raw_bytes(sim, ["0x04", "0x2d", "0x%02x" % ours["NOSCAN_TEMP"]["number"]])[1]
    check(not flags & 0x40, "the simulator scans NOSCAN_TEMP (flags 0x%02x)" % flags)
    check(info["status"] == "Unknown" and info["readingText"] == "" and
          info["state"] == "Scanning disabled", "scanning disabled shown as %r" % info)

    for name in ("FIXED_TEMP", "PLAIN_VOLT"):
        check(raw_bytes(sim, ["0x04", "0x27", "0x%02x" % ours[name]["number"]]) is None,
              "the simulator answers Get Sensor Thresholds for %s" % name)
        info = detail(name)
        value = first_number(sensor_get(sim, name).get("Sensor Reading"))
        check(first_number(info["readingText"]) == value,
              "%s reading %r, ipmitool %r" % (name, info["readingText"], value))
        check(all(v is None for v in info["thresholds"].values()),
              "%s thresholds %r" % (name, info["thresholds"]))

    r = sim.gsensorctl_lan(["--no-cache", "--json", "alarms"])
    check(r.returncode == 0, "alarms exited %d: %s" % (r.returncode, r.stderr))


def case_sdr_cache(sim, workdir):
    cache = os.path.join(workdir, "cache")
    env = dict(sim.env(), XDG_CACHE_HOME=cache)

    def run(args):
        r = sim.gsensorctl_lan(["--verbose", "--json"] + args, env=env)
        check(r.returncode == 0, "gsensorctl %s exited %d: %s" % (args, r.returncode, r.stderr))
        notes = [l for l in r.stderr.splitlines() if "SDR cache" in l]
        return r.stdout, notes

    reference, _ = run(["--no-cache", "sdr"])
    out, notes = run(["sdr"])
    check(out == reference and any("written" in n for n in notes), "cold run: %r" % notes)
    path = os.path.join(cache, "gsensor", "sdr-127.0.0.1_%d.cache" % sim.port)
    check(os.stat(path).st_mode & 0o777 == 0o600, "cache file mode %o" % os.stat(path).st_mode)
    check(os.stat(os.path.dirname(path)).st_mode & 0o777 == 0o700, "cache directory not private")
    out, notes = run(["sdr"])
    check(out == reference and any(n.endswith("hit " + path) for n in notes), "warm run: %r" % notes)

    with open(path, "rb") as f:
        good = f.read()
    spoiled = {
        "corrupt": good[:40] + bytes([good[40] ^ 0xFF]) + good[41:],
        "truncated": good[:len(good) // 2],
        "other BMC": None,
    }
    for what, content in spoiled.items():
        if content is None:
            # The copy of the BMC at another port, under this BMC's name.
            other = os.path.join(cache, "gsensor", "sdr-127.0.0.1_1.cache")
            os.rename(path, other)
            r = subprocess.run([sim.gsensorctl, "--lan", "127.0.0.1:%d" % sim.port, "--user",
                                sim.user, "--flush-cache", "sdr"], env=env, capture_output=True,
                               text=True, timeout=CLIENT_TIMEOUT_S)
            check(r.returncode == 0 and os.path.exists(path), "--flush-cache run: %s" % r.stderr)
            with open(path, "rb") as f:
                content = f.read().replace(b"127.0.0.1:%d" % sim.port, b"127.0.0.1:1" + b"0" * (len(str(sim.port)) - 1))
            os.remove(other)
        with open(path, "wb") as f:
            f.write(content)
        out, notes = run(["sdr"])
        check(out == reference and any("miss" in n for n in notes) and
              any("written" in n for n in notes), "%s copy: %r" % (what, notes))
        out, notes = run(["sdr"])
        check(any("hit" in n for n in notes), "%s copy not replaced: %r" % (what, notes))
    out, notes = run(["--flush-cache", "sdr"])
    check(any("no cache file" in n for n in notes), "--flush-cache kept the copy: %r" % notes)

STATUS_WORDS = {"OK": "ok", "Non-critical": "nc", "Critical": "cr", "Non-recoverable": "nr"}


def ipmitool_table(sim, args):
    """Rows of an ipmitool listing, columns split at '|'."""
    rows = {}
    for line in sim.ipmitool(args).stdout.splitlines():
        cols = [c.strip() for c in line.split("|")]
        if len(cols) >= 3:
            rows[cols[0]] = cols
    return rows


def compare_overview(ours, elist_rows, sensor_rows, what):
    """Our overview rows (JSON) against `sdr elist` and `sensor`: names, readings,
    units, status and thresholds of every threshold sensor."""
    compared = 0
    for s in ours:
        if s["class"] != "threshold":
            continue
        e, t = elist_rows.get(s["name"]), sensor_rows.get(s["name"])
        check(e is not None and t is not None, "%s: ipmitool does not list %s" % (what, s["name"]))
        # ipmitool drops the decimals of a whole value ("2 Volts"); we keep the
        # sensor's ("2.00 Volts"): the same number and unit.
        check(first_number(s["reading"]) == first_number(e[4]) and
              s["reading"].split(" ", 1)[1:] == e[4].split(" ", 1)[1:],
              "%s %s reading: gsensorctl %r, ipmitool sdr elist %r" % (what, s["name"], s["reading"], e[4]))
        check(s["value"] is not None and abs(s["value"] - float(t[1])) < 0.005,
              "%s %s value: gsensorctl %r, ipmitool sensor %r" % (what, s["name"], s["value"], t[1]))
        check(s["unit"] == t[2], "%s %s unit: gsensorctl %r, ipmitool %r" % (what, s["name"], s["unit"], t[2]))
        check(STATUS_WORDS.get(s["status"]) == t[3], "%s %s status: gsensorctl %r, ipmitool %r"
              % (what, s["name"], s["status"], t[3]))
        for key, col in zip(["lnr", "lc", "lnc", "unc", "uc", "unr"], range(4, 10)):
            mine, theirs = s["thresholds"][key], t[col]
            check((mine is None and theirs == "na") or
                  (mine is not None and theirs != "na" and abs(mine - float(theirs)) < 0.005),
                  "%s %s %s: gsensorctl %r, ipmitool %r" % (what, s["name"], key, mine, theirs))
        compared += 1
    check(compared > 0, "%s: no threshold sensor compared" % what)


def table_rows(text):
    lines = [l for l in text.splitlines() if l.strip()]
    header = re.split(r"\s{2,}", lines[0].strip())
    return [dict(zip(header, re.split(r"\s{2,}", l.strip()))) for l in lines[1:-1]]


def case_overview(sim, workdir):
    ours = sim.gsensorctl_json(["sensors"])["sensors"]
    compare_overview(ours, ipmitool_table(sim, ["sdr", "elist"]), ipmitool_table(sim, ["sensor"]),
                     "overview")
    # The table and the CSV say what the JSON says.
    table = sim.gsensorctl_lan(["sensors"])
    check(table.returncode == 0, "sensors: %d %s" % (table.returncode, table.stderr))
    rows = table_rows(table.stdout)
    r = sim.gsensorctl_lan(["--csv", "sensors"])
    csv_rows = []
    for c in csv.DictReader(io.StringIO(r.stdout)):
        # The unit has a column of its own in CSV, beside the value.
        unit = c.pop("READING UNIT", "")
        if unit:
            c["READING"] += " " + unit
        csv_rows.append(c)
    check(csv_rows == rows, "CSV and table differ:\n%r\n%r" % (csv_rows, rows))
    for row, s in zip(rows, ours):
        check(row["NAME"] == s["name"] and row["READING"] == s["reading"] and row["STATUS"] == s["status"]
              and row["TYPE"] == s["typeName"] and row["ENTITY"] == s["entity"],
              "table row %r differs from JSON %r" % (row, s))


def case_replay(sim, workdir):
    # The repository as ipmitool dumps it, replayed on the virtual server with
    # the readings that the simulator gives: the same overview as over LAN.
    dump = os.path.join(workdir, "customer.sdr")
    sim.ipmitool(["sdr", "dump", dump])
    lan = sim.gsensorctl_json(["sensors"])["sensors"]
    lines = ["sdrdump %s" % dump]
    for s in lan:
        if s["class"] == "threshold":
            reading, flags, state = raw_reading(sim, s["number"])
            lines.append("set number=0x%02x reading=%d state=0x%04x" % (s["number"], reading, state))
    profile = os.path.join(workdir, "replay.profile")
    with open(profile, "w") as f:
        f.write("\n".join(lines) + "\n")
    r = subprocess.run([sim.gsensorctl, "--profile", profile, "--json", "sensors"], capture_output=True,
                       text=True, timeout=CLIENT_TIMEOUT_S)
    check(r.returncode == 0, "replay: %d %s" % (r.returncode, r.stderr))
    replayed = json.loads(r.stdout)["sensors"]
    check([(s["name"], s["number"]) for s in replayed] == [(s["name"], s["number"]) for s in lan],
          "the replayed dump lists other sensors than the simulator")
    compare_overview(replayed, ipmitool_table(sim, ["sdr", "elist"]), ipmitool_table(sim, ["sensor"]),
                     "replay")
    # A dump cut inside a record is refused with the offset.
    with open(dump, "rb") as f:
        blob = f.read()
    cut = os.path.join(workdir, "cut.sdr")
    with open(cut, "wb") as f:
        f.write(blob[:len(blob) - 2])
    r = subprocess.run([sim.gsensorctl, "--sdr-dump", cut, "sensors"], capture_output=True, text=True,
                       timeout=CLIENT_TIMEOUT_S)
    check(r.returncode == 66 and re.search(r"truncated at offset \d+", r.stderr),
          "cut dump: %d %r" % (r.returncode, r.stderr))


def under_terminal(cmd, env, stdout_terminal=True):
    """Runs cmd with stderr (and stdout) on a pseudo-terminal; returns what the
    terminal showed and the exit status."""
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                                stdout=slave if stdout_terminal else subprocess.PIPE, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the last writer closed the terminal
                break
            if not chunk:
                break
            shown += chunk
        if not stdout_terminal:
            proc.stdout.read()
        status = proc.wait(timeout=CLIENT_TIMEOUT_S)
    finally:
        os.close(master)
    return shown.decode("latin-1"), status


def case_progress(sim, workdir):
    dump = os.path.join(workdir, "count.sdr")
    sim.ipmitool(["sdr", "dump", dump])
    with open(dump, "rb") as f:
        total = len(split_records(f.read()))
    base = [sim.gsensorctl, "--lan", "127.0.0.1:%d" % sim.port, "--user", sim.user]
    shown, status = under_terminal(base + ["sensors"], sim.env())
    check(status == 0, "sensors under a terminal exited %d: %r" % (status, shown))
    counts = [int(n) for n, t in re.findall(r"reading SDR record (\d+) of (\d+)", shown) if int(t) == total]
    check(counts and counts[0] == 1 and counts[-1] == total and counts == sorted(counts),
          "progress of %d records: %r" % (total, shown[:400]))
    check("\r\x1b[K" in shown, "the progress line is not cleared")
    for args, stdout_terminal in ((["--quiet", "sensors"], True), (["sensors"], False)):
        shown, status = under_terminal(base + args, sim.env(), stdout_terminal)
        check(status == 0 and "reading SDR record" not in shown,
              "%s (stdout %s): progress shown: %r" % (args, "a terminal" if stdout_terminal else "a pipe",
                                                    shown[:200]))

def read_dump(path):
    with open(path, "rb") as f:
        return split_records(f.read())


def check_clear_failure(r, what):
    """A failed read: an exit status of its own and a message, never a crash."""
    check(r.returncode > 0, "%s: killed by signal %d" % (what, -r.returncode))
    check(r.stderr.strip() != "", "%s: exit %d without a message" % (what, r.returncode))
    for bad in ("Traceback", "Segmentation", "Aborted", "terminate called", "AddressSanitizer"):
        check(bad not in r.stderr, "%s: %r in its output: %r" % (what, bad, r.stderr))


def check_same_records(ours, theirs, what):
    check(len(ours) == len(theirs),
          "%s: %d records, the repository holds %d" % (what, len(ours), len(theirs)))
    for i, (o, t) in enumerate(zip(ours, theirs)):
        want = t[:SDR_BYTES_KEPT]
        check(bytes(o[:len(want)]) == bytes(want),
              "%s: record %d torn:\n  read   %s\n  stored %s" % (what, i, o.hex(), want.hex()))


def gsensorctl_sdr_popen(sim, path):
    cmd = [sim.gsensorctl, "--lan", "127.0.0.1:%d" % sim.port, "--user", sim.user,
           "--timeout", "1000", "sdr", "--raw", path]
    return subprocess.Popen(cmd, env=sim.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def finish(proc):
    out, err = proc.communicate(timeout=CLIENT_TIMEOUT_S * 3)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def timed_read_alone(sim, workdir, stored):
    """Reads the repository with nobody beside; returns the seconds it took."""
    ours = os.path.join(workdir, "gsensorctl-alone.sdr")
    start = time.monotonic()
    r = finish(gsensorctl_sdr_popen(sim, ours))
    took = time.monotonic() - start
    check(r.returncode == 0, "read alone: %d %r" % (r.returncode, r.stderr))
    check_same_records(read_dump(ours), stored, "read alone")
    return took


def case_reservation_stolen(sim, workdir):
    # A second client reserves the repository over and over, in one session,
    # while the library reads it, so the library's reservation is cancelled
    # mid-read. The library backs off and reads again: it either completes with
    # exactly the stored records or fails with a message, never with a torn record.
    theirs = os.path.join(workdir, "ipmitool.sdr")
    sim.ipmitool(["sdr", "dump", theirs])
    stored = read_dump(theirs)
    check(len(stored) > 0, "ipmitool dumped no SDR")
    timed_read_alone(sim, workdir, stored)

    script = os.path.join(workdir, "steal.txt")
    with open(script, "w") as f:
        f.write("raw 0x0a 0x22\n" * 20000)
    for attempt in range(2):
        thief = subprocess.Popen(
            ["ipmitool", "-I", "lanplus", "-C", "3", "-H", "127.0.0.1", "-p", str(sim.port), "-U",
             sim.user, "-E", "exec", script],
            env=sim.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        # The thief's session is up once its first reservation is answered.
        first = thief.stdout.readline()
        check(first.strip() != "", "the second client got no reservation")
        ours = os.path.join(workdir, "gsensorctl-%d.sdr" % attempt)
        r = finish(gsensorctl_sdr_popen(sim, ours))
        running = thief.poll() is None
        thief.kill()
        thief.communicate()
        print("read %d: exit %d, thief %s, %r" % (attempt, r.returncode,
                                                    "still stealing" if running else "done",
                                                    r.stderr.strip()[:200]))
        check(running, "the second client stopped stealing before the read ended")
        if r.returncode == 0:
            check_same_records(read_dump(ours), stored, "read beside a thief")
        else:
            check_clear_failure(r, "read beside a thief")
    # A thief that steals a few times only, beside a read: the library's back-off
    # outlasts it, so the read usually completes, and then with the stored records.
    few = os.path.join(workdir, "steal-few.txt")
    with open(few, "w") as f:
        f.write("raw 0x0a 0x22\n" * 3)
    thief = subprocess.Popen(
        ["ipmitool", "-I", "lanplus", "-C", "3", "-H", "127.0.0.1", "-p", str(sim.port), "-U",
         sim.user, "-E", "exec", few],
        env=sim.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    ours = os.path.join(workdir, "gsensorctl-few.sdr")
    r = finish(gsensorctl_sdr_popen(sim, ours))
    thief.wait(timeout=CLIENT_TIMEOUT_S)
    print("read beside a brief thief: exit %d %r" % (r.returncode, r.stderr.strip()[:200]))
    if r.returncode == 0:
        check_same_records(read_dump(ours), stored, "read beside a brief thief")
    else:
        check_clear_failure(r, "read beside a brief thief")
    # Afterwards, alone, the read succeeds and is whole.
    timed_read_alone(sim, workdir, stored)


def case_sim_stopped(sim, workdir):
    # The BMC goes away during the read: the tool fails with a message (or, had
    # the read been quicker, completes with the whole repository).
    theirs = os.path.join(workdir, "ipmitool.sdr")
    sim.ipmitool(["sdr", "dump", theirs])
    stored = read_dump(theirs)
    took = timed_read_alone(sim, workdir, stored)
    ours = os.path.join(workdir, "gsensorctl.sdr")
    proc = gsensorctl_sdr_popen(sim, ours)
    # Stopped, not killed, a third into the read: the session stays open and
    # every further request goes unanswered.
    time.sleep(took / 3)
    sim.proc.send_signal(19)  # SIGSTOP
    try:
        r = finish(proc)
    finally:
        sim.proc.send_signal(18)  # SIGCONT, so that stop() can end it
    print("read: exit %d after a stop at %.2f s of %.2f s, stderr %r"
          % (r.returncode, took / 3, took, r.stderr.strip()[:200]))
    if r.returncode == 0:
        check_same_records(read_dump(ours), stored, "read beside a stopped simulator")
    else:
        check_clear_failure(r, "read beside a stopped simulator")


def case_bmc_lost(sim, workdir):
    # The BMC stops answering once the SDR repository came from the cache, while
    # the sensors are read: the listing names what it could not read and exits 75,
    # an alarm list never passes for complete (or, had every read come first, both
    # are whole and exit 0). Never exit 0 with sensors left unread.
    env = dict(sim.env(), XDG_CACHE_HOME=os.path.join(workdir, "cache"))
    for command in (["sensors"], ["alarms"]):
        warm = sim.gsensorctl_lan(["--json"] + command, env=env)
        check(warm.returncode == 0, "%s before the stop: %d %r" % (command, warm.returncode, warm.stderr))
        argv = [sim.gsensorctl, "--lan", "127.0.0.1:%d" % sim.port, "--user", sim.user, "--timeout",
                "100", "--verbose", "--json"] + command
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        stderr = []
        try:
            for line in proc.stderr:
                stderr.append(line)
                if "SDR cache hit" in line:
                    sim.proc.send_signal(19)  # SIGSTOP: the session stays, no answer comes
                    break
            out, rest = proc.communicate(timeout=CLIENT_TIMEOUT_S * 3)
        finally:
            sim.proc.send_signal(18)  # SIGCONT
        r = subprocess.CompletedProcess(argv, proc.returncode, out, "".join(stderr) + rest)
        doc = json.loads(r.stdout) if r.stdout.strip() else {}
        print("%s: exit %d after the stop, %d failed reads" % (command[0], r.returncode,
                                                               len(doc.get("failedReads", []))))
        if r.returncode == 0:
            check(doc.get("complete") is True and doc.get("failedReads") == [],
                  "%s: exit 0 but %r" % (command[0], doc))
            continue
        check_clear_failure(r, "%s beside a stopped simulator" % command[0])
        if r.returncode == 75:
            failed = doc.get("failedReads", [])
            check(doc.get("complete") is False and failed and doc.get("exitStatus") == 75 and
                  doc.get("error", {}).get("reason") == "incomplete",
                  "%s: incomplete listing %r" % (command[0], doc))
            check("%d sensor" % len(failed) in r.stderr and failed[0]["name"] in r.stderr,
                  "%s: stderr does not name the failed reads: %r" % (command[0], r.stderr[-400:]))


# --- power supplies and fans --------------------------------------------------

PSU_ENTITY = 10
FAN_ENTITY = 29
SLOTS = 10
STATUS_SENSOR_NUMBERS = (44, 38)  # the supply status sensors the library decodes


def threshold_code(state):
    """IPMI threshold comparison bits into the record's code: upper outranks lower."""
    for bit, code in ((5, 2), (4, 3), (3, 4), (2, 7), (1, 6), (0, 5)):
        if state & (1 << bit):
            return code
    return 1


def supply_status_codes(state):
    """Power, operational and presence codes of a sensor-type 08h status word."""
    failed = state & 0x02 and not state & 0x34
    power = 9 if failed else 3 if state & 0x08 else 8 if state & 0x04 else 1
    oper = 0 if not state & 0x01 else 2 if failed else 4 if state & 0x08 else 1
    return power, oper, 10 if state & 0x01 else 11


def fru_locators(sim):
    """entity instance: (name, FRU device ID) of the power-supply FRU locators."""
    out = {}
    for line in sim.ipmitool(["sdr", "elist", "fru"]).stdout.splitlines():
        cols = [c.strip() for c in line.split("|")]
        m = re.search(r"@([0-9a-fA-F]{2})h", cols[-1]) if len(cols) >= 5 else None
        if m and cols[3].startswith("%d." % PSU_ENTITY):
            out.setdefault(int(cols[3].split(".")[1]), (cols[0], int(m.group(1), 16)))
    return out


def case_power_fan(sim, workdir):
    # What ipmitool reads from the simulator, decoded with the IPMI meanings,
    # against gsensorctl's supply, fan module and supply fan reports.
    sensors = sim.gsensorctl_json(["sensors"])["sensors"]
    state = {s["number"]: raw_reading(sim, s["number"])[2] for s in sensors
             if s["entityId"] in (PSU_ENTITY, FAN_ENTITY) or s["name"] == "MAIN_POWER_PRS"}
    by_name = {s["name"]: s for s in sensors}

    want = {}
    for s in sensors:
        k = s["entityInstance"]
        if s["entityId"] != PSU_ENTITY or k >= SLOTS:
            continue
        r = want.setdefault(k, {"presenceState": 0, "powerState": 0, "operState": 0,
                                "voltageState": 0, "thermalState": 0, "supplyThresholdState": 0})
        w = state[s["number"]]
        if s["classCode"] == 1:
            key = {1: "thermalState", 2: "voltageState", 8: "supplyThresholdState"}.get(s["type"])
            if key:
                r[key] = threshold_code(w)
        elif s["classCode"] == 2 and s["type"] == 8 and s["number"] in STATUS_SENSOR_NUMBERS:
            r["powerState"], r["operState"], r["presenceState"] = supply_status_codes(w)
    for r in want.values():
        if r["presenceState"] != 10:
            r.update(powerState=3, operState=0, voltageState=0, thermalState=0,
                     supplyThresholdState=0)
    locators = fru_locators(sim)
    for k, r in want.items():
        r["name"], r["fruDeviceId"] = locators.get(k, ("", 0))
    got = {s["slot"]: {key: s[key] for key in want.get(s["slot"], {})}
           for s in sim.gsensorctl_json(["psu"])["supplies"]}
    check(len(want) > 0, "the profile has no power supply")
    check(got == want, "psu: gsensorctl %r, from ipmitool %r" % (got, want))

    present = lambda name: name in by_name and state[by_name[name]["number"]] & 0x03 == 0x02
    want = {}
    for s in sensors:
        k = s["entityInstance"]
        if s["entityId"] == FAN_ENTITY and s["type"] == 0x25 and s["classCode"] == 2 and k < SLOTS:
            ok = present(s["name"])
            want[k] = [10 if ok else 11, 0, 1 if ok else 3]
    for s in sensors:
        k = s["entityInstance"]
        if s["entityId"] == FAN_ENTITY and s["type"] == 0x24 and s["classCode"] == 4 and 1 <= k <= 6:
            if "FAN%d_PRSNT" % k not in by_name or "MAIN_POWER_PRS" not in by_name:
                continue  # the library skips a fan whose presence sensors it cannot read
            record = want.setdefault(k, [0, 0, 0])
            if present("FAN%d_PRSNT" % k) and present("MAIN_POWER_PRS"):
                record[1] = 1 if state[by_name[s["name"]]["number"]] & 0x01 else 3
            else:
                record[1] = 0
    got = {f["module"]: [f["presenceState"], f["operState"], f["powerState"]]
           for f in sim.gsensorctl_json(["fans"])["fans"]}
    check(len(want) > 0, "the profile has no fan module")
    check(got == want, "fans: gsensorctl %r, from ipmitool %r" % (got, want))

    want = {}
    for s in sensors:
        if s["entityId"] == PSU_ENTITY and s["type"] == 0x04 and s["entityInstance"] < SLOTS:
            reading = sensor_get(sim, s["name"]).get("Sensor Reading", "")
            text = "" if reading.startswith("No Reading") else reading.split(" ")[0]
            want[s["entityInstance"]] = ([10, 2 if text.startswith("0") else 1, 1] if text
                                         else [11, 0, 0])
    got = {f["supply"]: [f["presenceState"], f["operState"], f["powerState"]]
           for f in sim.gsensorctl_json(["psu-fans"])["psuFans"]}
    check(len(want) > 0, "the profile has no power-supply fan")
    check(got == want, "psu-fans: gsensorctl %r, from ipmitool %r" % (got, want))

    # The inventory request: whatever the simulator answers ipmitool, gsensorctl
    # shows the same bytes, or says that nothing answered (exit 76), never more.
    numbers = []
    for s in sensors:
        if (s["entityId"] == PSU_ENTITY and s["type"] == 8 and s["classCode"] == 1 and
                s["entityInstance"] not in [n[0] for n in numbers]):
            numbers.append((s["entityInstance"], s["number"]))
    answers = []
    for _, number in numbers:
        r = sim.ipmitool(["raw", "0x2e", "0xcc", "0x5e", "0x2b", "0x00", "0x04", "0x48",
                          "0x%02x" % number], must=False)
        if r.returncode == 0:
            answers.append([int(x, 16) for x in r.stdout.split()])  # from answer byte 1 on
    r = sim.gsensorctl_lan(["--json", "psu", "inventory"])
    doc = json.loads(r.stdout) if r.stdout.strip() else {}
    if not answers:
        check(r.returncode == 76, "psu inventory not served: exit %d, expected 76: %s"
              % (r.returncode, r.stderr))
        check("none of the %d power supplies answered" % len(numbers) in r.stderr,
              "psu inventory not served: no reason in %r" % r.stderr)
        check(doc.get("answered") == 0 and doc.get("suppliesAsked") == len(numbers) and
              "inventory" not in doc, "psu inventory not served: %r" % doc)
        r = sim.gsensorctl_lan(["psu", "inventory"])
        check(r.returncode == 76 and r.stdout == "", "psu inventory table when not served: %d %r"
              % (r.returncode, r.stdout))
    else:
        check(r.returncode == 0, "psu inventory: exit %d: %s" % (r.returncode, r.stderr))
        got = [i["bytes11_18"] + i["bytes19_50"] for i in doc.get("inventory", [])]
        check(got == [a[10:50] for a in answers],
              "psu inventory: gsensorctl %r, ipmitool %r" % (got, answers))


CASES = {
    "reservation_stolen": case_reservation_stolen,
    "sim_stopped": case_sim_stopped,
    "bmc_lost": case_bmc_lost,
    "faithful": case_faithful,
    "sdr_cache": case_sdr_cache,
    "overview": case_overview,
    "replay": case_replay,
    "progress": case_progress,
    "virtual_matches_lan": case_virtual_matches_lan,
    "sdr_bytes": case_sdr_bytes,
    "sensor_list": case_sensor_list,
    "readings": case_readings,
    "bmc_identity": case_bmc_identity,
    "oem_rejected": case_oem_rejected,
    "lan_errors": case_lan_errors,
    "components": case_components,
    "inventory": case_inventory,
    "power_fan": case_power_fan,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gsensorctl", required=True)
    ap.add_argument("--sim-export", required=True)
    ap.add_argument("--profile", required=True)
    ap.add_argument("case", choices=sorted(CASES))
    a = ap.parse_args()
    missing = [t for t in ("ipmi_sim", "ipmitool") if shutil.which(t) is None]
    if missing:
        # A developer's machine may lack the simulator; CI installs it, so there
        # a missing tool is a failure, never a silent skip.
        if os.environ.get("CI"):
            print("FAIL: %s not installed (CI is set)" % ", ".join(missing))
            return 1
        print("SKIP: %s not installed" % ", ".join(missing))
        return SKIP
    with tempfile.TemporaryDirectory(prefix="gsensor-sim-") as workdir:
        try:
            with Simulator(a.gsensorctl, a.sim_export, a.profile, workdir) as sim:
                CASES[a.case](sim, workdir)
        except Failure as e:
            print("FAIL: %s" % e)
            return 1
    print("PASS: %s" % a.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
