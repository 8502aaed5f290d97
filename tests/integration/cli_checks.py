#!/usr/bin/env python3
"""gsensorctl on the virtual platform: exit statuses, JSON output, the capture
of the library's diagnostic lines, and the raw SDR file; the files that
gsensor-sim-export writes.

Exit status: 0 pass, 1 fail.
"""
import argparse
import csv
import io
import json
import os
import re
import stat
import subprocess
import sys
import tempfile

TIMEOUT_S = 60
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PROFILE = os.path.join(HERE, "..", "..", "vplatform", "profiles", "default.profile")
SCHEMA = os.path.join(HERE, "..", "..", "tools", "gsensorctl", "gsensorctl.schema.json")

# Every --json document that a check sees is validated against the schema;
# what does not validate is a failure of its own.
SCHEMA_FAILURES = []
VALIDATED = []
try:
    import jsonschema
    with open(SCHEMA) as _f:
        _VALIDATOR = jsonschema.Draft202012Validator(json.load(_f))
except ImportError:
    _VALIDATOR = None


def validate(argv, result):
    if "--json" not in argv or "--help" in argv or "-h" in argv or not os.path.basename(argv[0]).startswith("gsensorctl"):
        return
    try:
        doc = json.loads(result.stdout)
    except ValueError:
        SCHEMA_FAILURES.append("%s: not one JSON document: %r" % (" ".join(argv[1:]), result.stdout[:200]))
        return
    if _VALIDATOR is None:
        return
    VALIDATED.append(argv)
    for e in list(_VALIDATOR.iter_errors(doc))[:3]:
        SCHEMA_FAILURES.append("%s: against the schema: %s at %s" % (" ".join(argv[1:]), e.message[:300],
                                                                  "/".join(str(p) for p in e.absolute_path)))
    if doc.get("exitStatus") != result.returncode:
        SCHEMA_FAILURES.append("%s: exitStatus %r, exit %d" % (" ".join(argv[1:]), doc.get("exitStatus"),
                                                             result.returncode))


def run_argv(argv, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", TIMEOUT_S)
    r = subprocess.run(argv, **kw)
    validate(argv, r)
    return r


def run(ctl, profile, args, **kw):
    return run_argv([ctl, "--profile", profile] + args, **kw)


# A small server for the overview: a fan whose reading needs five digits (the
# library's record keeps four characters of it), a voltage with decimals, a
# sensor above its critical threshold, one without a reading, a discrete one.
OVERVIEW_PROFILE = """
full FAN_A  number=0x30 entity=29.1 type=0x04 event=0x01 unit=18 m=100 readable=0x3F thresholds=5,3,1,150,160,170 reading=125
full VOLT_A number=0x31 entity=10.2 type=0x02 event=0x01 unit=4 rexp=-2 readable=0x38 thresholds=0,0,0,195,200,210 reading=180
full HOT_A  number=0x32 entity=3.1 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,60,70,75 reading=72 state=0x0018
full GONE_A number=0x33 entity=3.1 type=0x01 event=0x01 unit=1 unavailable=1
full PSU_A  number=0x34 entity=10.2 type=0x08 event=0x6F mask=0x000F state=0x0001
"""

# name: table reading, JSON value, unit, status, type name, entity
OVERVIEW_CASES = {
    "FAN_A": ("12500 RPM", 12500.0, "RPM", "OK", "Fan", "Fan Device 1"),
    "VOLT_A": ("1.80 Volts", 1.8, "Volts", "OK", "Voltage", "Power Supply 2"),
    "HOT_A": ("72 degrees C", 72.0, "degrees C", "Critical", "Temperature", "Processor 1"),
    "GONE_A": ("no reading", None, "degrees C", None, "Temperature", "Processor 1"),
    "PSU_A": ("present", None, "", "OK", "Power Supply", "Power Supply 2"),
}

# filter arguments: the sensors listed
FILTER_CASES = [
    (["--type", "fan"], ["FAN_A"]),
    (["--type", "temperature,0x02"], ["VOLT_A", "HOT_A", "GONE_A"]),
    (["--type", "Power_Supply"], ["PSU_A"]),
    (["--entity", "power supply 2"], ["VOLT_A", "PSU_A"]),
    (["--entity", "Power Supply"], ["VOLT_A", "PSU_A"]),
    (["--entity", "3"], ["HOT_A", "GONE_A"]),
    (["--entity", "10.2,29"], ["FAN_A", "VOLT_A", "PSU_A"]),
    (["FAN_A", "0x32", "52"], ["FAN_A", "HOT_A", "PSU_A"]),
    (["--type", "temperature", "--entity", "3.1", "HOT_A"], ["HOT_A"]),
]


def table_rows(text):
    """Rows of an aligned table: columns are two or more blanks apart."""
    lines = [l for l in text.splitlines() if l.strip()]
    header = re.split(r"\s{2,}", lines[0].strip())
    rows = []
    for line in lines[1:]:
        cells = re.split(r"\s{2,}", line.strip())
        if len(cells) == len(header):
            rows.append(dict(zip(header, cells)))
    return rows


def joined_units(row):
    """A CSV row with each "X UNIT" column put back beside X, as the table shows it."""
    out = {}
    for key, value in row.items():
        if key.endswith(" UNIT"):
            base = key[:-len(" UNIT")]
            if value:
                out[base] = out[base] + " " + value
        else:
            out[key] = value
    return out


def overview_checks(ctl, d, expect):
    profile = os.path.join(d, "overview.profile")
    with open(profile, "w") as f:
        f.write(OVERVIEW_PROFILE)

    def ctl_run(args):
        return run(ctl, profile, args)

    table = ctl_run(["sensors", "--thresholds"])
    expect(table.returncode == 0, "overview: exit %d (%s)" % (table.returncode, table.stderr))
    rows = {r["NAME"]: r for r in table_rows(table.stdout)}
    doc = json.loads(ctl_run(["--json", "sensors"]).stdout)
    by_name = {s["name"]: s for s in doc["sensors"]}
    csv_rows = [joined_units(r) for r in
                csv.DictReader(io.StringIO(ctl_run(["--csv", "sensors", "--thresholds"]).stdout))]
    for name, (reading, value, unit, status, type_name, entity) in OVERVIEW_CASES.items():
        row, j = rows.get(name), by_name.get(name)
        expect(row is not None and j is not None, "overview: %s missing" % name)
        if row is None or j is None:
            continue
        expect(row["READING"] == reading, "overview %s: reading %r, expected %r" % (name, row["READING"], reading))
        expect(row["TYPE"] == type_name and row["ENTITY"] == entity,
               "overview %s: type %r entity %r" % (name, row["TYPE"], row["ENTITY"]))
        if status is not None:
            expect(row["STATUS"] == status and j["status"] == status,
                   "overview %s: status %r / %r, expected %r" % (name, row["STATUS"], j["status"], status))
        expect(j["reading"] == reading and j["value"] == value and j["unit"] == unit,
               "overview %s JSON: %r %r %r" % (name, j["reading"], j["value"], j["unit"]))
        expect(j["typeName"] == type_name and j["entity"] == entity and isinstance(j["type"], int)
               and isinstance(j["entityId"], int), "overview %s JSON codes and words: %r" % (name, j))
    expect(rows.get("FAN_A", {}).get("UNC") == "15000" and rows.get("VOLT_A", {}).get("LNC") == "na",
           "overview thresholds: %r %r" % (rows.get("FAN_A"), rows.get("VOLT_A")))
    expect(by_name.get("FAN_A", {}).get("thresholds", {}).get("uc") == 16000.0,
           "overview JSON thresholds: %r" % by_name.get("FAN_A"))
    expect(csv_rows == list(rows.values()), "CSV rows differ from the table:\n%r\n%r" % (csv_rows, list(rows.values())))
    # The library's record keeps four characters; the overview never shows them alone.
    detail = json.loads(ctl_run(["--json", "sensor", "FAN_A"]).stdout)["sensor"]
    expect(detail["readingText"] == "1250" and detail["reading"] == "12500 RPM",
           "sensor FAN_A: library text %r, reading %r" % (detail["readingText"], detail["reading"]))
    text = ctl_run(["sensor", "FAN_A"]).stdout
    expect(re.search(r"upper critical\s+16000 RPM", text) and re.search(r"reading\s+12500 RPM", text),
           "sensor FAN_A text lacks value or thresholds with unit:\n" + text)
    verbose = table_rows(ctl_run(["--verbose", "sensors", "FAN_A"]).stdout)
    expect(len(verbose) == 1 and verbose[0].get("RECORD") == "0x0001" and verbose[0].get("OWNER") == "0x20"
           and verbose[0].get("LUN") == "0", "--verbose columns: %r" % verbose)

    # The built-in server: table, CSV and JSON of the overview say the same, and
    # every threshold sensor with a reading shows it with its unit.
    def builtin(args):
        return run_argv([ctl] + args, capture_output=True, text=True, timeout=TIMEOUT_S).stdout

    rows = table_rows(builtin(["sensors"]))
    csv_rows = [joined_units(r) for r in csv.DictReader(io.StringIO(builtin(["--csv", "sensors"])))]
    doc = json.loads(builtin(["--json", "sensors"]))["sensors"]
    expect(len(rows) == len(doc) > 100 and csv_rows == rows,
           "built-in server: %d table rows, %d CSV rows, %d JSON sensors" % (len(rows), len(csv_rows), len(doc)))
    for row, j in zip(rows, doc):
        expect([row["NAME"], row["READING"], row["STATUS"], row["TYPE"], row["ENTITY"]] ==
               [j["name"], j["reading"], j["status"], j["typeName"], j["entity"]],
               "built-in server: table %r, JSON %r" % (row, j))
        if j["class"] == "threshold" and j["value"] is not None:
            expect(j["unit"] != "" and j["reading"].endswith(" " + j["unit"]),
                   "built-in server %s: reading %r without its unit" % (j["name"], j["reading"]))

    # Every table of the tool is also CSV: the same header words, one line per row.
    for args in (["drives"], ["leds"], ["memory"], ["processors"], ["alarms"]):
        table = run(ctl, profile, args).stdout
        rows = list(csv.reader(io.StringIO(run(ctl, profile, ["--csv"] + args).stdout)))
        header = re.split(r"\s{2,}", table.splitlines()[0].strip()) if table else []
        expect(rows and [h for h in rows[0] if not h.endswith(" UNIT")] == header,
               "%s --csv header %r, table header %r" % (" ".join(args), rows[:1], header))

    for args, want in FILTER_CASES:
        got = [s["name"] for s in json.loads(ctl_run(["--json", "sensors"] + args).stdout)["sensors"]]
        expect(got == want, "sensors %s: %r, expected %r" % (" ".join(args), got, want))


def error_checks(ctl, profile, d, expect):
    directory = d
    empty = os.path.join(d, "empty.profile")
    open(empty, "w").close()
    norecords = os.path.join(d, "norecords.profile")
    with open(norecords, "w") as f:
        f.write("bmc fanpolicy=1\n")
    # arguments, profile, exit status, stderr mentions
    cases = [
        (["sensors", "--type", "colour"], profile, 64, "unknown sensor type 'colour'"),
        (["sensors", "NO_SUCH"], profile, 65, 'no active sensor named or numbered "NO_SUCH"'),
        (["alarms", "extra"], profile, 64, "unexpected argument 'extra'"),
        (["bmc", "extra"], profile, 64, "unexpected argument 'extra'"),
        (["sdr", "extra"], profile, 64, "unexpected argument 'extra'"),
        (["restore-policy", "query", "extra"], profile, 64, "unexpected argument 'extra'"),
        (["help", "sensors", "extra"], profile, 64, "unexpected argument 'extra'"),
        (["sensors"], directory, 66, "is a directory"),
        (["sensors"], empty, 66, "is empty"),
        (["sensors"], "/dev/zero", 66, "larger than 4 MiB"),
        (["sensors"], norecords, 1, "GetActiveSensors failed: status 1 (failed): the SDR cache build "
                                    "found no records: Get SDR of record 0x0000 answered completion "
                                    "code 0xCB"),
        (["--csv", "sensors", "--json"], profile, 64, "exclude each other"),
        (["--no-such-option"], profile, 64, "unknown option"),
    ]
    for args, prof, status, mentions in cases:
        for json_mode in (False, True):
            if "--json" in args and not json_mode:
                continue
            r = run(ctl, prof, (["--json"] if json_mode and "--json" not in args else []) + args)
            what = "%s%s" % ("--json " if json_mode else "", " ".join(args))
            expect(r.returncode == status, "%s: exit %d, expected %d (%s)" % (what, r.returncode, status, r.stderr))
            expect(mentions in r.stderr, "%s: no %r in %r" % (what, mentions, r.stderr))
            if json_mode:
                try:
                    doc = json.loads(r.stdout)
                    expect(doc.get("exitStatus") == status and mentions in doc["error"]["message"],
                           "%s: JSON error %r" % (what, doc))
                except ValueError:
                    expect(False, "%s: not one JSON document on stdout: %r" % (what, r.stdout))
            else:
                expect(r.stdout == "", "%s: error text on stdout: %r" % (what, r.stdout))
    # An empty value names its option.
    for args, option in ((["--profile", "", "sensors"], "--profile"), (["--state=", "bmc"], "--state"),
                         (["sdr", "--raw", ""], "--raw")):
        r = run_argv([ctl] + args)
        expect(r.returncode == 64 and option + " needs a value, not an empty one" in r.stderr,
               "%s: %d %r" % (args, r.returncode, r.stderr))
    # Profile warnings are the tool's own lines: stderr, never stdout.
    dup = os.path.join(d, "dup.profile")
    with open(dup, "w") as f:
        f.write("full A number=5 type=1 event=1\nfull B number=5 type=1 event=1\n")
    r = run(ctl, dup, ["--json", "sensors"])
    expect(r.returncode == 0 and "sensor number 0x05 of 'B' (line 2) is already used by 'A' (line 1)"
           in r.stderr and len(json.loads(r.stdout)["sensors"]) == 2, "duplicate numbers: %r" % r.stderr)


def state_checks(ctl, d, expect):
    state = os.path.join(d, "bmc.state")

    def limit(extra):
        r = run_argv([ctl] + extra + ["--json", "power", "limit", "get"], capture_output=True,
                           text=True, timeout=TIMEOUT_S)
        return json.loads(r.stdout)["powerLimit"]["limit"]["value"] if r.returncode == 0 else r.returncode

    first = limit([])
    r = run_argv([ctl, "--state", state, "power", "limit", "set", "--limit", "345"],
                       capture_output=True, text=True, timeout=TIMEOUT_S)
    expect(r.returncode == 0, "--state limit set: %d %s" % (r.returncode, r.stderr))
    # Every value after the change starts under AFTER, however long the one before it.
    lines = r.stdout.splitlines()
    column = lines[0].find("AFTER") if lines else -1
    after = [l[column:].split(" ")[0] for l in lines[1:]]
    expect(column > 0 and after == ["0x01", "345", "1000", "10"],
           "limit set table: values after not under AFTER: %r" % r.stdout)
    expect(limit(["--state", state]) == 345, "--state did not keep the power limit")
    expect(limit([]) == first, "without --state a run starts from the profile")
    mode = stat.S_IMODE(os.stat(state).st_mode)
    expect(mode == 0o600, "state file mode %o" % mode)
    expect([n for n in os.listdir(d) if n.startswith("bmc.state.")] == [], "temporary state file left")
    r = run_argv([ctl, "--state", state, "--lan", "127.0.0.1", "bmc"], capture_output=True,
                       text=True, timeout=TIMEOUT_S)
    expect(r.returncode == 64, "--state with --lan: exit %d" % r.returncode)


def dump_checks(ctl, d, expect):
    dump = os.path.join(d, "server.sdr")
    r = run_argv([ctl, "sdr", "--raw", dump], capture_output=True, text=True, timeout=TIMEOUT_S)
    expect(r.returncode == 0, "sdr --raw: %d %s" % (r.returncode, r.stderr))

    def names(args):
        r = run_argv([ctl, "--json"] + args + ["sensors"], capture_output=True, text=True,
                           timeout=TIMEOUT_S)
        return [(s["name"], s["number"]) for s in json.loads(r.stdout)["sensors"]] if r.returncode == 0 else r.stderr

    expect(names(["--sdr-dump", dump]) == names([]), "a replayed dump lists other sensors than its server")
    with open(dump, "rb") as f:
        blob = f.read()
    cut = os.path.join(d, "cut.sdr")
    with open(cut, "wb") as f:
        f.write(blob[:-3])
    r = run_argv([ctl, "--sdr-dump", cut, "sensors"], capture_output=True, text=True, timeout=TIMEOUT_S)
    expect(r.returncode == 66 and "truncated at offset" in r.stderr, "cut dump: %d %r" % (r.returncode, r.stderr))

    # What a dump loses is said, on stderr and in the JSON "warnings"; a malformed
    # record is refused. dump, exit status, what stderr and the warnings mention
    one = full_record(0x10, "A", 1) + full_record(0x11, "B", 2)
    cases = [
        (b"".join(full_record(i % 250 + 1, "S%d" % i, i + 1) for i in range(600)), 0,
         "the SDR cache keeps 511, so the 89 records"),
        (one + one, 0, "2 records repeat a record ID given before and are dropped"),
        (bytes([1, 0, 0x51, 1, 0]), 66, "record 0x0001 is a full sensor record of 5 bytes"),
    ]
    for i, (blob, status, mentions) in enumerate(cases):
        path = os.path.join(d, "case%d.sdr" % i)
        with open(path, "wb") as f:
            f.write(blob)
        r = run_argv([ctl, "--json", "--sdr-dump", path, "sensors"])
        doc = json.loads(r.stdout) if r.stdout else {}
        said = doc.get("warnings", []) + [doc.get("error", {}).get("message", "")]
        expect(r.returncode == status and mentions in r.stderr and any(mentions in w for w in said),
               "dump case %d: exit %d, stderr %r" % (i, r.returncode, r.stderr[:300]))


def full_record(number, name, record_id):
    """A full threshold sensor record (temperature, degrees C, m=1) named `name`."""
    body = bytearray(43)
    body[0:3] = bytes([0x20, 0x00, number])      # owner, LUN, number
    body[3:5] = bytes([0x03, 0x01])              # entity: processor 1
    body[5:9] = bytes([0x7F, 0x68, 0x01, 0x01])  # init, capabilities, type, event/reading type
    body[16] = 0x01                              # unit: degrees C
    body[19] = 0x01                              # M
    text = name.encode("latin-1")
    body[42] = 0xC0 | len(text)
    record = bytes([record_id & 0xFF, record_id >> 8, 0x51, 0x01, len(body) + len(text)])
    return record + bytes(body) + text


def output_checks(ctl, profile, d, expect):
    # A failed write of standard output is an error (74) with a message, whatever wrote.
    for args in (["sensors"], ["--json", "sensors"], ["sdr"], ["--help"], ["--csv", "leds"],
                 ["power", "limit", "get"], ["--json", "bmc"]):
        with open("/dev/full", "w") as full:
            r = subprocess.run([ctl, "--profile", profile] + args, stdout=full, stderr=subprocess.PIPE,
                               text=True, timeout=TIMEOUT_S)
        expect(r.returncode == 74 and "cannot write standard output" in r.stderr,
               "%s > /dev/full: exit %d (%s)" % (" ".join(args), r.returncode, r.stderr.strip()))

    # Names from a dump (or a profile, or a BMC) reach the terminal with their
    # control characters escaped; JSON escapes them as JSON does.
    dump = os.path.join(d, "escape.sdr")
    with open(dump, "wb") as f:
        f.write(full_record(0x10, "EVIL\x1b[2J\x07", 1))
    table = run_argv([ctl, "--sdr-dump", dump, "sensors"])
    expect(table.returncode == 0 and "EVIL\\x1B[2J\\x07" in table.stdout and "\x1b" not in table.stdout,
           "escape sequence in a name: %d %r %r" % (table.returncode, table.stdout, table.stderr))
    for args in (["--csv", "sensors"], ["sensor", "0x10"], ["sensor", "NOPE\x1b[2J"]):
        r = run_argv([ctl, "--sdr-dump", dump] + args)
        expect("\x1b" not in r.stdout + r.stderr and "\x07" not in r.stdout + r.stderr,
               "%s: raw control characters in %r %r" % (args, r.stdout, r.stderr))
    doc = json.loads(run_argv([ctl, "--sdr-dump", dump, "--json", "sensors"]).stdout)
    expect(doc["sensors"][0]["name"] == "EVIL\x1b[2J\x07", "JSON name: %r" % doc["sensors"][0]["name"])


def manual_checks(ctl, manual, completion, profile, expect):
    overview = run_argv([ctl, "--help"], capture_output=True, text=True, timeout=TIMEOUT_S).stdout
    with open(manual) as f:
        page = f.read().replace("\\-", "-")
    commands = re.findall(r"^  (\S+)\s{2,}", overview.split("Commands:")[1].split("Options")[0], re.M)
    options = re.findall(r"^  (--[a-z-]+)", overview.split("Options")[1], re.M)
    expect(len(commands) > 5 and len(options) > 10, "--help lists %r and %r" % (commands, options))
    for word in commands + options:
        expect(("\n.B " + word) in page or (".B " + word + " ") in page,
               "the manual page has no entry for %s" % word)
    for needed in ("--csv", "--state", "--sdr-dump", "Examples:", "sensors --type"):
        expect(needed in overview, "--help does not mention %r" % needed)
    sensors_help = run_argv([ctl, "sensors", "--help"], capture_output=True, text=True,
                                  timeout=TIMEOUT_S).stdout
    for needed in ("--type LIST", "--entity LIST", "--thresholds", "Examples:"):
        expect(needed in sensors_help, "sensors --help does not mention %r" % needed)

    # The manual: one heading per section (never "EXIT STATUS" then "Exit status:"),
    # the files it uses, the environment in --help as well.
    sections = re.findall(r"^\.SH (.+)\n(.*)$", page, re.M)
    for heading, first in sections:
        expect(not first.lower().startswith(heading.lower() + ":"),
               "the manual page repeats its heading %r: %r" % (heading, first))
    expect(".SH FILES" in page and ".cache/gsensor" in page and "gsensorctl.schema.json" in page,
           "the manual page has no FILES section with the SDR cache and the schema")
    for needed in ("GSENSOR_PROFILE_DIR", "GSENSOR_IPMI_PASSWORD", "--version",
                   "0 only with --allow-unauthenticated"):
        expect(needed in overview, "--help does not mention %r" % needed)
    r = run_argv([ctl, "--cipher", "4", "sensors"])
    expect(r.returncode == 64 and "1-3, 6-8, 11-12 or 15-17 (0 only with --allow-unauthenticated)"
           in r.stderr, "--cipher error and help disagree: %r" % r.stderr)
    r = run_argv([ctl, "--version"])
    expect(r.returncode == 0 and re.match(r"^gsensorctl \d+\.\d+\.\d+\n$", r.stdout), "--version: %r" % r.stdout)
    # Bare gsensorctl: a short usage on stderr, exit 64, as common tools do.
    r = run_argv([ctl])
    expect(r.returncode == 64 and r.stdout == "" and r.stderr.startswith("Usage: gsensorctl")
           and len(r.stderr.splitlines()) <= 3, "bare gsensorctl: %d %r %r" % (r.returncode, r.stdout, r.stderr))

    # words on the line, word to complete: the completions offered
    completions = [
        (["sen"], ["sensor", "sensors"]),
        (["sensors", "--ty"], ["--type"]),
        (["sensors", "--type", "temp"], ["temperature"]),
        (["sensors", "--type", "fan,vol"], ["fan,voltage"]),
        (["--privilege", "op"], ["operator"]),
        (["--json", "help", "ala"], ["alarms"]),
        (["power", ""], ["activate", "limit", "reading"]),
        (["--json", "power", "limit", ""], ["get", "set"]),
        (["power", "activate", "o"], ["off", "on"]),
        (["power", "reading", ""], []),
        (["psu", "in"], ["inventory"]),
        (["pwrcap", "set-"], ["set-data", "set-policy"]),
        (["fan-policy", ""], ["get", "set"]),
        (["restore-policy", "al"], ["always-off", "always-on"]),
        (["--profile", profile, "sensor", "CPU1_T"], ["CPU1_TEMP"]),
        (["--profile", profile, "sensors", "CPU1_TEMP", "CPU2"], ["CPU2_TEMP"]),
        (["--profile", profile, "event", "CPU1_TEMP", ""], []),
    ]
    for words, want in completions:
        script = ('source "$1"; COMP_WORDS=(%s %s); COMP_CWORD=%d; _gsensorctl; '
                  'printf "%%s\\n" "${COMPREPLY[@]}"' % (ctl, " ".join("'%s'" % w for w in words), len(words)))
        r = subprocess.run(["bash", "-c", script, "bash", completion], capture_output=True, text=True,
                           timeout=TIMEOUT_S)
        got = sorted(w for w in r.stdout.split("\n") if w)
        expect(got == want, "completion of %r: %r, expected %r (%s)" % (words, got, want, r.stderr))


def row_of(table, first):
    """The cells of the table line whose first cell is `first`, split at 2+ blanks."""
    for line in table.splitlines()[1:]:
        cells = [c for c in line.split("  ") if c.strip()]
        if cells and cells[0].strip() == first:
            return [c.strip() for c in cells]
    return None


# The built-in server: PSU2 has failed (status 0x0003) with its output voltage below
# lower critical and its fan stopped; fan module 6 is absent.
PSU_STATES = {  # slot: name, presence, power, operational, voltage, thermal, supply threshold
    1: ["PSU1", 10, 1, 1, 1, 1, 1],
    2: ["PSU2", 10, 9, 2, 6, 1, 1],
}
PSU_KEYS = ["name", "presenceState", "powerState", "operState", "voltageState", "thermalState",
            "supplyThresholdState"]
FAN_STATES = {module: [10, 1, 1] for module in range(1, 6)}  # presence, operational, power
FAN_STATES[6] = [11, 0, 3]
PSU_FAN_STATES = {1: [10, 1, 1], 2: [10, 2, 1]}
INVENTORY = [("PSU1", 1, 800, 0x0102, "PWS-800W", "SNPS1A0001234"),
             ("PSU2", 1, 800, 0x0102, "PWS-800W", "SNPS2B0005678")]


def check_power_fan(ctl, expect):
    def default(args, profile=DEFAULT_PROFILE):
        return run(ctl, profile, args)

    def doc(args):
        r = default(["--json"] + args)
        expect(r.returncode == 0, "%s: exit %d (%s)" % (" ".join(args), r.returncode, r.stderr.strip()))
        return json.loads(r.stdout) if r.returncode == 0 else {}

    supplies = {s["slot"]: [s[k] for k in PSU_KEYS] for s in doc(["psu"]).get("supplies", [])}
    expect(supplies == PSU_STATES, "psu --json: %r, expected %r" % (supplies, PSU_STATES))
    table = default(["psu"]).stdout
    expect(row_of(table, "2") == ["2", "PSU2", "2", "10 present", "9 failure", "2 failure",
                                  "6 lower critical", "1 ok", "1 ok"],
           "psu table, PSU2: %r" % row_of(table, "2"))
    expect(table.endswith("\n2 power supplies\n"), "psu table: no count line in %r" % table)

    fans = {f["module"]: [f["presenceState"], f["operState"], f["powerState"]]
            for f in doc(["fans"]).get("fans", [])}
    expect(fans == FAN_STATES, "fans --json: %r, expected %r" % (fans, FAN_STATES))
    table = default(["fans"]).stdout
    expect(row_of(table, "6") == ["6", "2", "11 absent", "0 none", "3 absent", "100 not measured",
                                  "100 not measured", "not-applicable"],
           "fans table, module 6: %r" % row_of(table, "6"))

    psu_fans = {f["supply"]: [f["presenceState"], f["operState"], f["powerState"]]
                for f in doc(["psu-fans"]).get("psuFans", [])}
    expect(psu_fans == PSU_FAN_STATES, "psu-fans --json: %r, expected %r" % (psu_fans, PSU_FAN_STATES))
    expect((row_of(default(["psu-fans"]).stdout, "2") or [None] * 3)[2] == "2 stopped",
           "psu-fans table: PSU2's fan not shown stopped")

    inventory = doc(["psu", "inventory"])
    got = [(i["name"], i["answer6"], i["answer7_8"], i["answer9_10"], i["text11_18"], i["text19_50"])
           for i in inventory.get("inventory", [])]
    expect(got == INVENTORY and inventory.get("suppliesAsked") == 2,
           "psu inventory --json: %r, expected %r" % (inventory, INVENTORY))
    table = default(["psu", "inventory"]).stdout
    expect(row_of(table, "PSU2") == ["PSU2", "0x01", "800 (0x0320)", "258 (0x0102)", "PWS-800W",
                                     "SNPS2B0005678"],
           "psu inventory table, PSU2: %r" % row_of(table, "PSU2"))

    # The same server whose BMC does not serve the inventory request: no record,
    # the reason on stderr, exit status 76, never an invented record.
    with tempfile.TemporaryDirectory(prefix="gsensorctl-psu-") as d:
        path = os.path.join(d, "no-psuinfo.profile")
        with open(DEFAULT_PROFILE) as f:
            lines = [l for l in f if not l.startswith("psuinfo ")]
        with open(path, "w") as f:
            f.writelines(lines)
        r = default(["psu", "inventory"], profile=path)
        expect(r.returncode == 76 and r.stdout == "" and
               "none of the 2 power supplies answered" in r.stderr,
               "psu inventory, not served: exit %d, stdout %r, stderr %r"
               % (r.returncode, r.stdout, r.stderr))
        r = default(["--json", "psu", "inventory"], profile=path)
        got = json.loads(r.stdout) if r.stdout else {}
        expect(r.returncode == 76 and got.get("answered") == 0 and got.get("suppliesAsked") == 2 and
               "inventory" not in got, "psu inventory --json, not served: %d %r" % (r.returncode, got))
        # Supply status does not depend on the inventory request.
        r = default(["--json", "psu"], profile=path)
        expect(r.returncode == 0 and len(json.loads(r.stdout or "{}").get("supplies", [])) == 2,
               "psu without inventory answers: %d %r" % (r.returncode, r.stdout[:200]))

    r = default(["psu", "--help"])
    expect(r.returncode == 0 and "exit status is 76" in r.stdout, "psu --help: %r" % r.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gsensorctl", required=True)
    ap.add_argument("--sim-export", required=True)
    ap.add_argument("--profile", required=True)
    ap.add_argument("--manual", required=True, help="the generated gsensorctl.1")
    ap.add_argument("--completion", required=True, help="the generated bash completion")
    a = ap.parse_args()
    failures = []

    def expect(cond, message):
        if not cond:
            failures.append(message)

    # Exit status is the library's status, or one of ours above 63.
    statuses = [
        # A sensor is named by its name or its number (decimal or 0x hex), in
        # every command; no such sensor is one status, whatever the word.
        (["sensor", "0x10"], 0),
        (["sensor", "16"], 0),
        (["sensor", "CPU1_TEMP"], 0),
        (["event", "0x11"], 0),
        (["sensors", "0x10", "17"], 0),
        (["sensor", "300"], 65),
        (["sensor", "200"], 65),
        (["sensor", "0x99"], 65),
        (["event", "0x99"], 65),
        (["sensors", "0x99"], 65),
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
        (["memory", "25"], 64),     # no such slot in the map
        (["sensors", "--entity", "nonsense"], 64),
        (["sensors", "--entity", "256"], 64),
        (["sensors", "--entity", "3.256"], 64),
        (["sensors", "--entity", "processor"], 0),
        # An empty value is never the option left out.
        (["--state", "", "power", "limit", "set", "--limit", "300"], 64),
        (["--sdr-dump", "", "sensors"], 64),
        (["sdr", "--raw", ""], 64),
        (["power", "limit", "set", "--limit", ""], 64),
        (["power", "limit", "set"], 64),    # names nothing to change
        # Options of a LAN session without --lan.
        (["--user", "admin", "sensors"], 64),
        (["--password-file", "/dev/null", "sensors"], 64),
        (["--privilege", "admin", "sensors"], 64),
        (["--no-cache", "sensors"], 64),
        (["psu", "health"], 64),
        (["psu", "inventory", "all"], 64),
        (["fans", "1"], 64),
        (["psu-fans", "1"], 64),
    ]
    for args, want in statuses:
        r = run(a.gsensorctl, a.profile, args)
        expect(r.returncode == want,
               "%s: exit %d, expected %d (%s)" % (" ".join(args), r.returncode, want, r.stderr.strip()))

    # Every read command prints one JSON document and nothing else on stdout.
    for args in (["sensors"], ["sensor", "0x10"], ["alarms"], ["event", "CPU2_TEMP"], ["sdr"], ["bmc"],
                 ["power", "reading"], ["power", "limit", "get"], ["restore-policy"],
                 ["fan-policy", "get"], ["pwrcap", "state"], ["pwrcap", "status"],
                 ["pwrcap", "data"], ["drives"], ["leds"], ["sel"], ["memory"], ["memory", "4"],
                 ["processors"], ["board"],
                 ["psu"], ["psu", "inventory"], ["fans"], ["psu-fans"]):
        r = run(a.gsensorctl, a.profile, ["--json"] + args)
        try:
            json.loads(r.stdout)
        except ValueError:
            expect(False, "%s --json: not one JSON document: %r" % (" ".join(args), r.stdout[:200]))
        expect(r.returncode == 0, "%s --json: exit %d (%s)" % (" ".join(args), r.returncode, r.stderr.strip()))

    # Every command speaks CSV with --csv: a header, then lines of as many fields.
    for args in (["sensors"], ["sensor", "0x10"], ["sensor", "SYS_HEALTH_LED"], ["alarms"],
                 ["event", "P2_TEMP_SENS"], ["sdr"], ["bmc"], ["power", "reading"],
                 ["power", "limit", "get"], ["power", "limit", "set", "--limit", "300"],
                 ["power", "activate", "query"], ["restore-policy"], ["fan-policy", "get"],
                 ["fan-policy", "set", "1"], ["cold-reset"], ["pwrcap", "state"],
                 ["pwrcap", "set-policy", "01"], ["drives"], ["leds"], ["sel"], ["memory"],
                 ["processors"], ["board"], ["psu"], ["psu", "inventory"], ["fans"], ["psu-fans"]):
        r = run(a.gsensorctl, DEFAULT_PROFILE, ["--csv"] + args)
        rows = list(csv.reader(io.StringIO(r.stdout)))
        expect(r.returncode == 0 and len(rows) >= 2 and len({len(row) for row in rows}) == 1,
               "%s --csv: exit %d, rows %r" % (" ".join(args), r.returncode, rows[:3]))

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
    sel = sel["sel"]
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
        def celsius(v):
            return {"value": v, "unit": "degrees C"}

        expect(dimms[0] == {"id": 1, "slot": "DIMM_A1", "temperature": celsius(30)}, "memory: %r" % dimms[0])
        one = json.loads(run(a.gsensorctl, default, ["--json", "memory", "8"]).stdout)["dimms"]
        expect(one == [{"id": 8, "slot": "DIMM_C2", "temperature": celsius(34)}], "memory 8: %r" % one)
        cpus = json.loads(run(a.gsensorctl, default, ["--json", "processors"]).stdout)["processors"]
        expect(cpus == [{"id": 1, "sensor": "P1_TEMP_SENS", "temperature": celsius(48)},
                        {"id": 2, "sensor": "P2_TEMP_SENS", "temperature": celsius(52)}],
               "processors: %r" % cpus)
        board = json.loads(run(a.gsensorctl, default, ["--json", "board"]).stdout)["board"]
        expect(board == {"consumedPower": {"value": 320, "unit": "Watts"},
                         "outputCurrent": {"value": 18.5, "unit": "Amps"},
                         "outputVoltage": {"value": 12.1, "unit": "Volts"},
                         "ambientTemp": celsius(24), "frontTemp": celsius(24),
                         "iohub1Temp": celsius(51), "iohub2Temp": celsius(None), "rearTemp": celsius(72)},
               "board: %r" % board)
        # Units in the text and the CSV too, each in its own column there.
        text = run(a.gsensorctl, default, ["board"]).stdout
        expect("Consumed power         320.00 Watts\n" in text and "I/O hub 2 temperature  -\n" in text,
               "board text: %r" % text)
        rows = list(csv.reader(io.StringIO(run(a.gsensorctl, default, ["--csv", "board"]).stdout)))
        expect(rows[:2] == [["FIELD", "VALUE", "UNIT"], ["Consumed power", "320.00", "Watts"]],
               "board --csv: %r" % rows[:3])
        text = run(a.gsensorctl, default, ["processors"]).stdout
        expect(re.search(r"^1\s+P1_TEMP_SENS\s+48 degrees C$", text, re.M), "processors text: %r" % text)
        # A DIMM's temperature has the decimals of its sensor, as in 'sensors'.
        text = run(a.gsensorctl, default, ["memory", "1"]).stdout
        expect(re.search(r"^1\s+DIMM_A1\s+30 degrees C$", text, re.M), "memory text: %r" % text)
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
        got = json.loads(r.stdout)["event"].get("offset") if r.returncode == 0 else None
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
        got = json.loads(r.stdout)["after"]["limit"]["value"] if r.returncode == 0 else None
        expect(got == 300, "%s: limit %r (%s)" % (" ".join(args), got, r.stderr.strip()))

    check_power_fan(a.gsensorctl, expect)

    # gsensor-sim-export: the password stays in lan.conf, readable by its owner only.
    with tempfile.TemporaryDirectory(prefix="gsensor-sim-export-") as d:
        out = os.path.join(d, "sim")
        env = dict(os.environ, GSENSOR_IPMI_PASSWORD="pw-for-the-test")
        r = subprocess.run([a.sim_export, "--profile", a.profile, "--json", "--port", "9623", out],
                           env=env, capture_output=True, text=True, timeout=TIMEOUT_S)
        expect(r.returncode == 0, "sim-export: exit %d (%s)" % (r.returncode, r.stderr.strip()))
        if r.returncode == 0:
            doc = json.loads(r.stdout)
            warnings = doc.pop("warnings", None)
            expect(doc == {"lanConf": out + "/lan.conf", "commands": out + "/sim.cmds",
                           "port": 9623}, "sim-export --json: %r" % doc)
            # What the simulator cannot be given is said, on stderr and in the JSON.
            expect(warnings and any("OEM answers" in w for w in warnings) and
                   all(w in r.stderr for w in warnings), "sim-export warnings: %r %r" % (warnings, r.stderr))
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

        # A password file that is a FIFO, a symbolic link or a directory is refused at
        # once (never waited on, never followed), by both programs.
        fifo = os.path.join(d, "pw-fifo")
        os.mkfifo(fifo, 0o600)
        link = os.path.join(d, "pw-link")
        private = os.path.join(d, "pw-private")
        with open(private, "w") as f:
            f.write("pw-for-the-test\n")
        os.chmod(private, 0o600)
        os.symlink(private, link)
        for path, mentions in ((fifo, "not a regular file"), (link, "symbolic link"),
                               (d, "not a regular file")):
            # (gsensorctl's own are among the LAN checks of sim_compare.py.)
            for argv in ([a.sim_export, "--password-file", path, "--port", "9623", fresh],):
                r = run_argv(argv, env=no_env, timeout=20)
                expect(r.returncode == 78 and mentions in r.stderr,
                       "%s: exit %d (%s)" % (" ".join(argv[1:]), r.returncode, r.stderr.strip()))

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

    # gsensor-sim-export: its manual page names every option of its help, and the
    # help shows the ipmi_sim line of the README (its own state directory, -s).
    man = os.path.join(HERE, "..", "..", "tools", "sim-export", "gsensor-sim-export.1")
    with open(man) as f:
        page = f.read().replace("\\-", "-")
    help_text = run_argv([a.sim_export, "--help"]).stdout
    for option in re.findall(r"^  (--[a-z-]+)", help_text, re.M):
        expect(".B " + option in page, "gsensor-sim-export.1 lacks %s" % option)
    with open(os.path.join(HERE, "..", "..", "README.md")) as f:
        readme = f.read()
    expect("ipmi_sim -n -p -s DIR/state -c DIR/lan.conf -f DIR/sim.cmds" in help_text and
           "ipmi_sim -n -p -s /tmp/sim/state -c /tmp/sim/lan.conf -f /tmp/sim/sim.cmds" in readme,
           "gsensor-sim-export --help and the README start ipmi_sim differently")
    with tempfile.TemporaryDirectory(prefix="gsensor-sim-export-") as d:
        # The dropped parts of a profile: an unavailable reading, threshold state bits.
        profile = os.path.join(d, "lossy.profile")
        with open(profile, "w") as f:
            f.write(OVERVIEW_PROFILE)
        r = run_argv([a.sim_export, "--profile", profile, "--port", "9623", os.path.join(d, "out")],
                     env=dict(os.environ, GSENSOR_IPMI_PASSWORD="pw-for-the-test"))
        expect(r.returncode == 0 and "1 sensor marked \"reading unavailable\" read their raw value" in r.stderr
               and "ipmi_sim computes threshold states from the reading: HOT_A" in r.stderr,
               "sim-export of a lossy profile: %d %r" % (r.returncode, r.stderr))

    with tempfile.TemporaryDirectory(prefix="gsensorctl-") as d:
        overview_checks(a.gsensorctl, d, expect)
        error_checks(a.gsensorctl, a.profile, d, expect)
        state_checks(a.gsensorctl, d, expect)
        dump_checks(a.gsensorctl, d, expect)
        output_checks(a.gsensorctl, a.profile, d, expect)
    manual_checks(a.gsensorctl, a.manual, a.completion, a.profile, expect)

    failures.extend(SCHEMA_FAILURES)
    if _VALIDATOR is None:
        (failures if os.environ.get("CI") else []).append("python3-jsonschema is not installed")
        print("NOTE: python3-jsonschema missing, --json documents not validated")
    else:
        print("%d --json documents validated against the schema" % len(VALIDATED))
    for f in failures:
        print("FAIL: " + f)
    print("%d checks failed" % len(failures) if failures else "PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
