#!/usr/bin/env python3
"""gsensorctl on the virtual platform: exit statuses, JSON output, the capture
of the library's diagnostic lines, and the raw SDR file; the files that
gsensor-sim-export writes.

Exit status: 0 pass, 1 fail.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

TIMEOUT_S = 60


def run(ctl, profile, args):
    return subprocess.run([ctl, "--profile", profile] + args, capture_output=True, text=True,
                          timeout=TIMEOUT_S)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gsensorctl", required=True)
    ap.add_argument("--sim-export", required=True)
    ap.add_argument("--profile", required=True)
    a = ap.parse_args()
    failures = []

    def expect(cond, message):
        if not cond:
            failures.append(message)

    # Exit status is the library's status, or one of ours above 63.
    statuses = [
        (["sensor", "0"], 0),
        (["sensor", "CPU1_TEMP"], 0),
        (["sensor", "300"], 4),     # SensorGetInfo: index above 255
        (["sensor", "200"], 11),    # not below the number of active sensors
        (["sensor", "NO_SUCH_SENSOR"], 65),
        (["sensor"], 64),
        (["power", "activate", "maybe"], 64),
        (["fan-policy", "set", "256"], 64),
        (["pwrcap", "set-data"] + ["00"] * 22, 64),  # more than the 21-byte record
        (["sdr", "--raw"], 64),
        (["--raw", "x", "sdr"], 64),          # a subcommand's option only after its name
        (["sensors", "--raw", "x"], 64),      # and only for its own subcommand
        (["--json=1", "sensors"], 64),
        (["--password", "x", "sensors"], 64),
        (["--password=x", "sensors"], 64),
        (["power", "limit", "set", "--limit=70000"], 64),
        (["power", "limit", "set", "--limit", "300", "--sampling=x"], 64),
        (["help", "no-such-command"], 64),
        (["sim-export", "dir", "--port", "9000"], 64),  # a program of its own
        (["memory", "0"], 64),      # 0 is "every slot": give no ID for that
        (["memory", "x"], 64),
        (["memory", "1", "2"], 64),
        (["processors", "1"], 64),
        (["board", "x"], 64),
        (["memory", "24"], 0),      # no such slot populated: an empty list
    ]
    for args, want in statuses:
        r = run(a.gsensorctl, a.profile, args)
        expect(r.returncode == want,
               "%s: exit %d, expected %d (%s)" % (" ".join(args), r.returncode, want, r.stderr.strip()))

    # Every read command prints one JSON document and nothing else on stdout.
    for args in (["sensors"], ["sensor", "0"], ["alarms"], ["event", "CPU2_TEMP"], ["sdr"], ["bmc"],
                 ["power", "reading"], ["power", "limit", "get"], ["restore-policy"],
                 ["fan-policy", "get"], ["pwrcap", "state"], ["pwrcap", "status"],
                 ["pwrcap", "data"], ["drives"], ["leds"], ["sel"], ["memory"], ["memory", "4"],
                 ["processors"], ["board"]):
        r = run(a.gsensorctl, a.profile, ["--json"] + args)
        try:
            json.loads(r.stdout)
        except ValueError:
            expect(False, "%s --json: not one JSON document: %r" % (" ".join(args), r.stdout[:200]))
        expect(r.returncode == 0, "%s --json: exit %d (%s)" % (" ".join(args), r.returncode, r.stderr.strip()))

    # The alarm list prints a diagnostic line on every call: kept off stdout,
    # shown on stderr with --verbose only.
    line = "Number of Active Sensors is"
    quiet = run(a.gsensorctl, a.profile, ["--json", "alarms"])
    loud = run(a.gsensorctl, a.profile, ["--json", "--verbose", "alarms"])
    expect(line not in quiet.stdout and line not in quiet.stderr, "diagnostic line leaked without --verbose")
    expect(line not in loud.stdout and line in loud.stderr, "--verbose did not move the line to stderr")
    expect(json.loads(quiet.stdout) == json.loads(loud.stdout), "--verbose changed the output")
    alarms = [s["name"] for s in json.loads(quiet.stdout)["alarms"]]
    expect(alarms == ["CPU2_TEMP", "HDD1", "HDD1_LED"],
           "alarms: %r, expected CPU2_TEMP and the failed drive 1 with its LED" % alarms)

    # Components: drive 1 failed (its status replaces the word, its degraded LED
    # comes after and adds the fault bit), drive 2 inserted by presence alone; the
    # compact HDD_SLOT sensors carry no drive number.
    drives = json.loads(run(a.gsensorctl, a.profile, ["--json", "drives"]).stdout)
    expect(drives["highest"] == 2 and drives["words"][:3] == [0, 7, 3] and
           not any(drives["words"][3:]),
           "drives: highest %r words %r" % (drives["highest"], drives["words"]))
    leds = {l["name"]: (l["fault"], l["colour"], l["state"])
            for l in json.loads(run(a.gsensorctl, a.profile, ["--json", "leds"]).stdout)["leds"]}
    expect(leds == {"SYS_HEALTH_LED": ("On Line", "GREEN", "ON"),
                    "HDD1_LED": ("Degraded", "UNKNOWN", "UNKNOWN")}, "leds: %r" % leds)
    sel = json.loads(run(a.gsensorctl, a.profile, ["--json", "sel"]).stdout)
    expect((sel["sensorNumber"], sel["severity"], sel["value"]) == (0x61, 2, 80), "sel: %r" % sel)
    # The LED list prints its count lines: on stderr with --verbose only.
    loud = run(a.gsensorctl, a.profile, ["--verbose", "leds"])
    expect("OEMGetLEDSensorInfo: LEDcount 2" in loud.stderr and "LEDcount" not in loud.stdout,
           "leds --verbose: %r" % loud.stderr)
    for args in (["drives", "--help"], ["help", "leds"], ["sel", "--help"]):
        r = run(a.gsensorctl, a.profile, args)
        expect(r.returncode == 0 and "Usage: gsensorctl [OPTIONS] " + args[-1 if args[0] == "help" else 0]
               in r.stdout, "%s: %d %r" % (" ".join(args), r.returncode, r.stdout[:200]))
    for command in ("drives", "leds", "sel"):
        r = run(a.gsensorctl, a.profile, [command, "extra"])
        expect(r.returncode == 64, "%s with a stray word: exit %d" % (command, r.returncode))

    # Inventory statistics on the built-in server: 16 of 24 DIMM slots populated
    # (the x3 slots report "Not Installed"), two processors, and the board summary
    # of both supplies (PSU2 has failed: 0 A, 0 V) and the board temperatures.
    default = os.path.join(os.environ.get("GSENSOR_PROFILE_DIR", ""), "default.profile")
    if os.path.exists(default):
        dimms = json.loads(run(a.gsensorctl, default, ["--json", "memory"]).stdout)["dimms"]
        expect([d["id"] for d in dimms] == [i for i in range(1, 25) if i % 3 != 0],
               "memory: ids %r" % [d["id"] for d in dimms])
        expect(dimms[0] == {"id": 1, "slot": "DIMM_A1", "reading": "30.00"}, "memory: %r" % dimms[0])
        one = json.loads(run(a.gsensorctl, default, ["--json", "memory", "8"]).stdout)["dimms"]
        expect(one == [{"id": 8, "slot": "DIMM_C2", "reading": "34.00"}], "memory 8: %r" % one)
        cpus = json.loads(run(a.gsensorctl, default, ["--json", "processors"]).stdout)["processors"]
        expect(cpus == [{"id": 1, "sensor": "P1_TEMP_SENS", "reading": "48.00"},
                        {"id": 2, "sensor": "P2_TEMP_SENS", "reading": "52.00"}],
               "processors: %r" % cpus)
        board = json.loads(run(a.gsensorctl, default, ["--json", "board"]).stdout)
        expect(board == {"consumedPower": "320.00", "outputCurrent": "18.50",
                         "outputVoltage": "12.10", "ambientTemp": "24.00", "frontTemp": "24.00",
                         "iohub1Temp": "51.00", "iohub2Temp": None, "rearTemp": "72.00"},
               "board: %r" % board)
        loud = run(a.gsensorctl, default, ["--verbose", "board"])
        expect("Consumed Power sensor reading 320, 320.00" in loud.stderr and
               "sensor reading" not in loud.stdout, "board --verbose: %r" % loud.stderr[:300])
    else:
        expect(False, "no default profile under GSENSOR_PROFILE_DIR")
    for args in (["memory", "--help"], ["help", "processors"], ["board", "--help"]):
        r = run(a.gsensorctl, a.profile, args)
        expect(r.returncode == 0 and "Usage: gsensorctl [OPTIONS] " + args[-1 if args[0] == "help" else 0]
               in r.stdout, "%s: %d %r" % (" ".join(args), r.returncode, r.stdout[:200]))

    # Event offsets through MakeToEventData: CPU2_TEMP is above UNC and UC
    # (state 0x0018: lowest bit 3), PSU1_STATUS only present (bit 0).
    for name, offset in (("CPU2_TEMP", 3), ("PSU1_STATUS", 0)):
        r = run(a.gsensorctl, a.profile, ["--json", "event", name])
        got = json.loads(r.stdout).get("offset") if r.returncode == 0 else None
        expect(got == offset, "event %s: offset %r, expected %d" % (name, got, offset))

    # The raw SDR file holds exactly the bytes that the dump shows.
    with tempfile.TemporaryDirectory(prefix="gsensorctl-") as d:
        path = os.path.join(d, "sdr.bin")
        r = run(a.gsensorctl, a.profile, ["--json", "sdr", "--raw", path])
        records = json.loads(r.stdout)["records"]
        with open(path, "rb") as f:
            blob = f.read()
        expect(blob == bytes.fromhex("".join(rec["bytes"] for rec in records)),
               "sdr --raw file differs from the dump")
        expect(all(len(rec["bytes"]) // 2 == min(rec["length"], 64) for rec in records),
               "a record is not cut at its length or at 64 bytes")

    # Inline and separate option values are the same thing.
    for args in (["power", "limit", "set", "--limit=300", "--sampling", "2"],
                 ["power", "limit", "set", "--limit", "300", "--sampling=2"]):
        r = run(a.gsensorctl, a.profile, ["--json"] + args)
        got = json.loads(r.stdout).get("limitW") if r.returncode == 0 else None
        expect(got == 300, "%s: limitW %r (%s)" % (" ".join(args), got, r.stderr.strip()))

    # gsensor-sim-export: the password stays in lan.conf, readable by its owner only.
    with tempfile.TemporaryDirectory(prefix="gsensor-sim-export-") as d:
        out = os.path.join(d, "sim")
        env = dict(os.environ, GSENSOR_IPMI_PASSWORD="pw-for-the-test")
        r = subprocess.run([a.sim_export, "--profile", a.profile, "--json", "--port", "9623", out],
                           env=env, capture_output=True, text=True, timeout=TIMEOUT_S)
        expect(r.returncode == 0, "sim-export: exit %d (%s)" % (r.returncode, r.stderr.strip()))
        if r.returncode == 0:
            doc = json.loads(r.stdout)
            expect(doc == {"lanConf": out + "/lan.conf", "commands": out + "/sim.cmds",
                           "port": 9623}, "sim-export --json: %r" % doc)
            expect(os.stat(doc["lanConf"]).st_mode & 0o077 == 0, "lan.conf is readable by others")
            with open(doc["lanConf"]) as f:
                conf = f.read()
            expect("addr 127.0.0.1 9623" in conf and '"pw-for-the-test"' in conf,
                   "lan.conf lacks the address or the user")
            expect("pw-for-the-test" not in r.stdout + r.stderr, "sim-export printed the password")
        pw_open = os.path.join(d, "pw-0644")
        with open(pw_open, "w") as f:
            f.write("pw-for-the-test\n")
        os.chmod(pw_open, 0o644)
        no_env = {k: v for k, v in env.items() if k != "GSENSOR_IPMI_PASSWORD"}
        fresh = os.path.join(d, "fresh")
        for args, e, want in (
                (["--port", "0", out], env, 64), ([out], env, 64), (["--password", "x", out], env, 64),
                (["--profile", os.path.join(d, "none"), "--port", "9623", out], env, 66),
                (["--port", "9623", fresh], dict(env, GSENSOR_IPMI_PASSWORD=""), 78),
                (["--port", "9623", fresh], dict(env, GSENSOR_IPMI_PASSWORD="x" * 21), 78),
                (["--password-file", pw_open, "--port", "9623", fresh], no_env, 78)):
            r = subprocess.run([a.sim_export] + args, env=e, capture_output=True, text=True,
                               timeout=TIMEOUT_S)
            expect(r.returncode == want, "sim-export %s: exit %d, expected %d (%s)"
                   % (" ".join(args), r.returncode, want, r.stderr.strip()))
        expect(not os.path.exists(os.path.join(fresh, "lan.conf")),
               "sim-export wrote lan.conf with a refused password")

        # A world-writable lan.conf of ours is replaced by a new private file; the old
        # one is never written through (a second link to it keeps its bytes).
        conf = os.path.join(out, "lan.conf")
        os.remove(conf)
        with open(conf, "w") as f:
            f.write("old\n")
        os.chmod(conf, 0o666)
        keep = os.path.join(d, "old-link")
        os.link(conf, keep)
        r = subprocess.run([a.sim_export, "--port", "9623", out], env=env, capture_output=True,
                           text=True, timeout=TIMEOUT_S)
        expect(r.returncode == 0, "sim-export over a 0666 lan.conf: exit %d (%s)"
               % (r.returncode, r.stderr.strip()))
        expect(os.stat(conf).st_mode & 0o777 == 0o600, "lan.conf is not 0600 after the export")
        with open(keep) as f:
            expect(f.read() == "old\n", "sim-export wrote through the old lan.conf")
        expect(os.stat(keep).st_mode & 0o777 == 0o666 and not os.path.samefile(conf, keep),
               "the old lan.conf was reused")

        # A symbolic link in place of lan.conf is refused and its target left alone.
        target = os.path.join(d, "target")
        with open(target, "w") as f:
            f.write("target\n")
        os.remove(conf)
        os.symlink(target, conf)
        r = subprocess.run([a.sim_export, "--port", "9623", out], env=env, capture_output=True,
                           text=True, timeout=TIMEOUT_S)
        expect(r.returncode == 74 and "symbolic link" in r.stderr,
               "sim-export over a symlink: exit %d (%s)" % (r.returncode, r.stderr.strip()))
        with open(target) as f:
            expect(f.read() == "target\n", "sim-export wrote through a symbolic link")
        expect(os.path.islink(conf), "the symbolic link was replaced")
        expect(not any(n.startswith(".lan.conf") for n in os.listdir(out)),
               "a temporary file was left behind")

    for f in failures:
        print("FAIL: " + f)
    print("%d checks failed" % len(failures) if failures else "PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
