#!/usr/bin/env python3
"""gsensorctl on the virtual platform: exit statuses, JSON output, the capture
of the library's diagnostic lines, and the raw SDR file.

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
    ]
    for args, want in statuses:
        r = run(a.gsensorctl, a.profile, args)
        expect(r.returncode == want,
               "%s: exit %d, expected %d (%s)" % (" ".join(args), r.returncode, want, r.stderr.strip()))

    # Every read command prints one JSON document and nothing else on stdout.
    for args in (["sensors"], ["sensor", "0"], ["alarms"], ["event", "CPU2_TEMP"], ["sdr"], ["bmc"],
                 ["power", "reading"], ["power", "limit", "get"], ["restore-policy"],
                 ["fan-policy", "get"], ["pwrcap", "state"], ["pwrcap", "status"],
                 ["pwrcap", "data"]):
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
    expect(alarms == ["CPU2_TEMP"], "alarms: %r, expected CPU2_TEMP only" % alarms)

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

    for f in failures:
        print("FAIL: " + f)
    print("%d checks failed" % len(failures) if failures else "PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
