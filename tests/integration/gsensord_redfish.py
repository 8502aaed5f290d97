#!/usr/bin/env python3
"""gsensord's Redfish tree against the same server read by gsensorctl --json.

Each case starts gsensord on loopback (the built-in virtual server, or ipmi_sim
through --lan) and reads the tree with plain HTTP, DMTF's redfishtool and
sushy:
  tree         every resource reachable from the service root answers, with its
               own @odata.id; every collection also with $expand, whose members
               are the resources themselves
  values       sensors (none left out, unreadable ones without a reading),
               thresholds, BMC, power reading and limit, DIMMs, drives, supplies
               and policies equal gsensorctl's
  writes       a PATCH changes only what it names; a refused PATCH changes
               nothing; the cold reset
  redfishtool  the chassis, its sensors, Thermal and Power, the system and the
               manager through redfishtool
  sushy        the same through sushy
  lan          on ipmi_sim through --lan: values and a restore policy write,
               checked with gsensorctl --lan
  lan_idle     on ipmi_sim through --lan with a short LAN session timeout: the
               values are still read after quiet spells longer than it; a
               password the BMC refuses makes gsensord exit 77, a user name too
               long for IPMI 2.0 exit 78

Exit status: 0 pass, 1 fail, 77 skipped (a tool missing and CI unset).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gsensord_harness import Agent  # noqa: E402

SKIP = 77
TIMEOUT_S = 120
FAILURES = []


def check(cond, message):
    if not cond:
        FAILURES.append(message)
        print("FAIL: " + message, file=sys.stderr)
    return cond


def tool_missing(name):
    print("%s is not installed" % name, file=sys.stderr)
    return 1 if os.environ.get("CI") else SKIP


# --- the reference: gsensorctl --json -------------------------------------------

THRESHOLDS = {"lnc": "LowerCaution", "lc": "LowerCritical", "lnr": "LowerFatal",
              "unc": "UpperCaution", "uc": "UpperCritical", "unr": "UpperFatal"}
RESTORE = {"always-off": "AlwaysOff", "previous": "LastState", "always-on": "AlwaysOn"}


def gsensorctl_facts(run):
    """What gsensorctl --json says of the server, in the terms the checks use.

    `run(args)` runs gsensorctl with --json and these arguments and returns its
    parsed output, or None when gsensorctl fails (a BMC that does not serve the
    command). This is the one place that knows gsensorctl's JSON; a fact is None
    when gsensorctl could not get it."""
    def ask(args, pick):
        out = run(args)
        return None if out is None else pick(out)

    facts = {"sensors": {}}
    listing = run(["sensors"])
    if listing is None:
        raise AssertionError("gsensorctl sensors failed")
    for s in listing["sensors"]:
        facts["sensors"][s["name"]] = {
            "number": s["number"],
            "threshold": s["class"] == "threshold",
            "value": s["value"],
            "status": s["status"],
            "led_state": s["state"] if s["class"] == "led" else None,
            "decimals": s["decimals"],
            "thresholds": {THRESHOLDS[k]: v for k, v in (s.get("thresholds") or {}).items()
                           if v is not None},
        }
    facts["sensor_count"] = listing["count"]
    facts["firmware"] = ask(["bmc"], lambda j: j["bmc"]["firmware"])
    facts["power_w"] = ask(["power", "reading"], lambda j: j["powerReading"]["current"]["value"])
    facts["limit"] = ask(["power", "limit", "get"], lambda j: {
        "watts": j["powerLimit"]["limit"]["value"],
        "actions": j["powerLimit"]["exceptionActions"],
        "correction_ms": j["powerLimit"]["correctionTime"]["value"],
        "sampling_s": j["powerLimit"]["samplingPeriod"]["value"]})
    facts["dimms"] = ask(["memory"], lambda j: {
        d["slot"]: float(d["temperature"]["value"]) for d in j["dimms"]
        if d.get("temperature") is not None})
    facts["drives"] = ask(["drives"], lambda j: {"HDD%d" % d["drive"]: (d["present"], d["fault"])
                                                 for d in j["drives"]})
    facts["supplies"] = ask(["psu"], lambda j: {
        "PSU%d" % p["slot"]: (p["presenceState"], p["powerState"], p["operState"])
        for p in j["supplies"]})
    facts["restore_policy"] = ask(["restore-policy"],
                                  lambda j: RESTORE.get(j["restorePolicy"]["policyName"]))
    facts["fan_policy"] = ask(["fan-policy", "get"], lambda j: j["fanPolicy"])
    return facts


def gsensorctl_runner(command, env=None):
    """run(args) for gsensorctl_facts: `command` + --json + args; None on failure."""
    def run(args):
        r = subprocess.run(command + ["--json"] + args, capture_output=True, text=True,
                           timeout=TIMEOUT_S, env=env)
        return json.loads(r.stdout) if r.returncode == 0 else None
    return run


def virtual_gsensorctl(gsensorctl):
    return gsensorctl_runner([gsensorctl])


# --- reading the tree -------------------------------------------------------------

def get(agent, path, auth=None):
    status, _, body = agent.request("GET", path, auth=auth or agent.reader)
    check(status == 200, "GET %s: %d %s" % (path, status, str(body)[:300]))
    return body if status == 200 else {}


def links_of(value, out):
    if isinstance(value, dict):
        for k, v in value.items():
            if k == "@odata.id" and isinstance(v, str) and "#" not in v:
                out.add(v)
            elif k not in ("Oem",):
                links_of(v, out)
        # Links into our own Oem objects (a DIMM's temperature sensor) are resources too.
        if "Oem" in value:
            links_of(value["Oem"], out)
    elif isinstance(value, list):
        for v in value:
            links_of(v, out)


def crawl(agent):
    """Every resource under /redfish/v1 that links reach: {path: body}."""
    seen, todo = {}, ["/redfish/v1"]
    while todo:
        path = todo.pop()
        if path in seen or not path.startswith("/redfish/v1"):
            continue
        body = get(agent, path)
        seen[path] = body
        found = set()
        links_of(body, found)
        todo.extend(sorted(found - set(seen)))
    return seen


def members(agent, collection, expand=False):
    path = collection + ("?$expand=.($levels=1)" if expand else "")
    return get(agent, path).get("Members", [])


def sensor_map(agent):
    return {m["Name"]: m for m in members(agent, "/redfish/v1/Chassis/chassis/Sensors", True)}


# --- comparisons --------------------------------------------------------------------

def same_number(a, b):
    return a is not None and b is not None and abs(float(a) - float(b)) < 1e-9


def compare_with_reference(agent, facts, what):
    sensors = sensor_map(agent)
    check(len(sensors) == facts["sensor_count"],
          "%s: %d sensors in Redfish, %d in gsensorctl" % (what, len(sensors),
                                                          facts["sensor_count"]))
    for name, ref in facts["sensors"].items():
        rf = sensors.get(name)
        if not check(rf is not None, "%s: sensor %s missing" % (what, name)):
            continue
        oem = rf["Oem"]["Gsensor"]
        check(oem["SensorNumber"] == ref["number"], "%s: %s number" % (what, name))
        if not ref["threshold"]:
            check("Reading" not in rf and oem["StatusText"] == ref["status"],
                  "%s: %s status %s vs %s" % (what, name, oem["StatusText"], ref["status"]))
            if ref["led_state"] not in (None, "", "UNKNOWN"):
                # An LED that was read is no unreadable sensor, even when its
                # fault state is unknown.
                check(rf["Status"]["State"] == "Enabled" and oem["States"] == [ref["led_state"]],
                      "%s: LED %s read as %s, Redfish says %s %s"
                      % (what, name, ref["led_state"], rf["Status"], oem["States"]))
        elif ref["value"] is None:
            check("Reading" not in rf and rf["Status"]["State"] == "UnavailableOffline",
                  "%s: %s has no reading in gsensorctl: %s" % (what, name, rf))
        else:
            check(same_number(rf.get("Reading"), ref["value"]),
                  "%s: %s reading %s vs %s" % (what, name, rf.get("Reading"), ref["value"]))
            check(oem["StatusText"] == ref["status"], "%s: %s status" % (what, name))
        if ref["threshold"]:
            check(oem.get("ReadingDecimals") == ref["decimals"], "%s: %s decimals %s vs %s"
                  % (what, name, oem.get("ReadingDecimals"), ref["decimals"]))
        got = {k: v["Reading"] for k, v in rf.get("Thresholds", {}).items()}
        check(set(got) == set(ref["thresholds"]) and
              all(same_number(got[k], v) for k, v in ref["thresholds"].items()),
              "%s: %s thresholds %s vs %s" % (what, name, got, ref["thresholds"]))

    manager = get(agent, "/redfish/v1/Managers/bmc")
    check(manager.get("FirmwareVersion") == facts["firmware"], "%s: firmware" % what)
    env = get(agent, "/redfish/v1/Chassis/chassis/EnvironmentMetrics")
    check(env.get("PowerWatts", {}).get("Reading") == facts["power_w"], "%s: power" % what)
    limit = facts["limit"]["watts"] if facts["limit"] else None
    check(env.get("PowerLimitWatts", {}).get("SetPoint") == limit, "%s: power limit" % what)
    control = get(agent, "/redfish/v1/Chassis/chassis/Power")["PowerControl"][0]
    check(control.get("PowerConsumedWatts") == facts["power_w"], "%s: Power consumed" % what)
    check(control.get("PowerLimit", {}).get("LimitInWatts") == limit, "%s: Power limit" % what)

    dimms = members(agent, "/redfish/v1/Systems/system/Memory", True)
    if facts["dimms"] is None:
        check(dimms == [], "%s: no DIMM shown when the inventory is not served" % what)
    else:
        present = {m["Id"]: m for m in dimms if m["Status"]["State"] == "Enabled"}
        check(set(present) == set(facts["dimms"]),
              "%s: populated DIMMs %s vs %s" % (what, sorted(present), sorted(facts["dimms"])))
        for slot, temp in facts["dimms"].items():
            if slot in present:
                check(same_number(present[slot]["Oem"]["Gsensor"].get("TemperatureCelsius"), temp),
                      "%s: %s temperature" % (what, slot))
        check(all(m["Status"]["State"] == "Absent" for m in dimms if m["Id"] not in present),
              "%s: empty DIMM slots listed as Absent" % what)

    drives = {m["Id"]: m for m in members(agent, "/redfish/v1/Chassis/chassis/Drives", True)}
    check(set(drives) == set(facts["drives"] or {}), "%s: drive bays" % what)
    for bay, (is_present, fault) in (facts["drives"] or {}).items():
        d = drives.get(bay, {}).get("Oem", {}).get("Gsensor", {})
        check(d.get("Present") == is_present and d.get("Fault") == fault, "%s: %s" % (what, bay))

    supplies = {m["Id"]: m for m in members(
        agent, "/redfish/v1/Chassis/chassis/PowerSubsystem/PowerSupplies", True)}
    check(set(supplies) == set(facts["supplies"] or {}), "%s: supplies" % what)
    for psu, states in (facts["supplies"] or {}).items():
        oem = supplies.get(psu, {}).get("Oem", {}).get("Gsensor", {})
        check((oem.get("PresenceState"), oem.get("PowerState"), oem.get("OperState")) == states,
              "%s: %s states" % (what, psu))

    system = get(agent, "/redfish/v1/Systems/system")
    check(system.get("PowerRestorePolicy") == facts["restore_policy"], "%s: restore policy" % what)
    chassis = get(agent, "/redfish/v1/Chassis/chassis")
    check(chassis["Oem"]["Gsensor"].get("FanPolicy") == facts["fan_policy"], "%s: fan policy" % what)


# --- cases --------------------------------------------------------------------------

def case_tree(args):
    with Agent(args.gsensord) as a:
        tree = crawl(a)
        for path in ("/redfish/v1/Chassis/chassis/Sensors/P1_VCCIN",
                     "/redfish/v1/Chassis/chassis/ThermalSubsystem/Fans/Fan1",
                     "/redfish/v1/Chassis/chassis/PowerSubsystem/PowerSupplies/PSU2",
                     "/redfish/v1/Chassis/chassis/Drives/HDD3",
                     "/redfish/v1/Systems/system/Memory/DIMM_A3",
                     "/redfish/v1/Systems/system/Processors/CPU1",
                     "/redfish/v1/Managers/bmc/LogServices/SEL",
                     "/redfish/v1/Chassis/chassis/Thermal", "/redfish/v1/Chassis/chassis/Power",
                     "/redfish/v1/Chassis/chassis/EnvironmentMetrics"):
            check(path in tree, "not reached from the service root: " + path)
        for path, body in tree.items():
            check(body.get("@odata.id") == path, "%s names itself %s" % (path, body.get("@odata.id")))
            check(str(body.get("@odata.type", "")).startswith("#"), "%s has a type" % path)
            if "Members" not in body:
                continue
            check(body.get("Members@odata.count") == len(body["Members"]), "%s count" % path)
            expanded = members(a, path, expand=True)
            check([m.get("@odata.id") for m in expanded] == [m["@odata.id"] for m in body["Members"]],
                  "%s expanded: the same members" % path)
            for m in expanded:
                check(m == tree.get(m.get("@odata.id")), "%s expanded: %s as itself" %
                      (path, m.get("@odata.id")))
        # A sensor with the same reading under every name it has.
        sensor = tree["/redfish/v1/Chassis/chassis/Sensors/P1_VCCIN"]
        check(sensor.get("Reading") == 1.8 and sensor.get("ReadingUnits") == "V", "P1_VCCIN")


def case_values(args):
    facts = gsensorctl_facts(virtual_gsensorctl(args.gsensorctl))
    with Agent(args.gsensord) as a:
        compare_with_reference(a, facts, "built-in server")
        # The critical sensor of the built-in server is marked.
        hot = get(a, "/redfish/v1/Chassis/chassis/Sensors/RISER2_OUTLETTMP")
        check(hot["Status"]["Health"] == "Critical", "RISER2_OUTLETTMP critical")


def patch(agent, path, body, auth=None):
    return agent.request("PATCH", path, auth=auth or agent.operator, body=body)


def case_writes(args):
    env_path = "/redfish/v1/Chassis/chassis/EnvironmentMetrics"
    with Agent(args.gsensord) as a:
        before = get(a, env_path)["Oem"]["Gsensor"]["PowerLimit"]
        status, _, body = patch(a, env_path, {"PowerLimitWatts": {"SetPoint": 450}})
        check(status == 200 and body["PowerLimitWatts"]["SetPoint"] == 450, "limit PATCH: %s" % body)
        after = get(a, env_path)["Oem"]["Gsensor"]["PowerLimit"]
        check(after["LimitWatts"] == 450, "limit written")
        for field in ("ExceptionActions", "CorrectionTimeMs", "SamplingPeriodSeconds"):
            check(after[field] == before[field], "limit PATCH left %s alone" % field)

        # Refused: nothing of it is written, not even the valid part.
        for body in ({"PowerLimitWatts": {"SetPoint": 300}, "Bogus": 1},
                     {"PowerLimitWatts": {"SetPoint": 300, "ControlMode": "Sometimes"}},
                     {"PowerLimitWatts": {"SetPoint": "300"}}):
            status, _, answer = patch(a, env_path, body)
            check(status == 400 and "@Message.ExtendedInfo" in answer.get("error", {}),
                  "refused PATCH %s: %d" % (body, status))
        check(get(a, env_path)["Oem"]["Gsensor"]["PowerLimit"] == after, "refused PATCH changed it")

        # A reader may not write.
        status, _, _ = patch(a, "/redfish/v1/Systems/system", {"PowerRestorePolicy": "AlwaysOff"},
                             auth=a.reader)
        check(status == 403, "ReadOnly PATCH: %d" % status)
        check(get(a, "/redfish/v1/Systems/system")["PowerRestorePolicy"] == "AlwaysOn",
              "ReadOnly PATCH changed the policy")
        status, _, body = patch(a, "/redfish/v1/Systems/system", {"PowerRestorePolicy": "LastState"})
        check(status == 200 and body.get("PowerRestorePolicy") == "LastState", "policy PATCH")
        status, _, body = patch(a, "/redfish/v1/Chassis/chassis",
                                {"Oem": {"Gsensor": {"FanPolicy": 1}}})
        check(status == 200 and body["Oem"]["Gsensor"]["FanPolicy"] == 1, "fan policy PATCH")

        reset = "/redfish/v1/Managers/bmc/Actions/Manager.Reset"
        status, _, _ = a.request("POST", reset, auth=a.operator, body={"ResetType": "ForceRestart"})
        check(status == 403, "Operator may not reset the manager: %d" % status)
        status, _, _ = a.request("POST", reset, auth=a.admin, body={"ResetType": "ForceRestart"})
        check(status == 200, "cold reset: %d" % status)


def redfishtool(agent, *args, user="reader", parse=True):
    r = subprocess.run(["redfishtool", "-r", "127.0.0.1:%d" % agent.port, "-S", "Never", "-T", "30",
                        "-u", user, "-p", agent.passwords[user]] + list(args),
                       capture_output=True, text=True, timeout=TIMEOUT_S)
    check(r.returncode == 0, "redfishtool %s: %s %s" % (" ".join(args), r.stdout[:300],
                                                       r.stderr[:300]))
    if not parse:
        return r.stdout
    return json.loads(r.stdout) if r.returncode == 0 and r.stdout.strip() else {}


def case_redfishtool(args):
    if not shutil.which("redfishtool"):
        return tool_missing("redfishtool")
    facts = gsensorctl_facts(virtual_gsensorctl(args.gsensorctl))
    with Agent(args.gsensord) as a:
        chassis = redfishtool(a, "Chassis", "-I", "chassis", "get")
        check(chassis.get("Id") == "chassis", "redfishtool Chassis get")
        # "Sensors" prints the Thermal entries, then "Id Reading UpperCritical" of
        # every member of the sensor collection.
        table = redfishtool(a, "Chassis", "-I", "chassis", "Sensors", parse=False)
        rows = {}
        for line in table.splitlines()[1:]:
            parts = line.split()
            if len(parts) == 3 and parts[0] in facts["sensors"]:
                rows[parts[0]] = parts[1]
        check(set(rows) == set(facts["sensors"]),
              "redfishtool Sensors lists every sensor: %d of %d" % (len(rows), len(facts["sensors"])))
        for name, reading in rows.items():
            ref = facts["sensors"][name]
            if ref["threshold"] and ref["value"] is not None:
                check(same_number(reading, ref["value"]), "redfishtool %s: %s vs %s" %
                      (name, reading, ref["value"]))
            else:
                check(reading == "N/A", "redfishtool %s has no reading: %s" % (name, reading))
        thermal = redfishtool(a, "Chassis", "-I", "chassis", "Thermal")
        temps = {t["Name"]: t for t in thermal.get("Temperatures", [])}
        check("P1_TEMP_SENS" in temps, "redfishtool Thermal lists the CPU temperature")
        for name, t in temps.items():
            ref = facts["sensors"][name]
            if ref["value"] is not None:
                check(same_number(t.get("ReadingCelsius"), ref["value"]), "redfishtool Thermal " + name)
        power = redfishtool(a, "Chassis", "-I", "chassis", "getPowerReading")
        check(power.get("PowerConsumedWatts") == facts["power_w"], "redfishtool power: %s" % power)
        system = redfishtool(a, "Systems", "-I", "system", "get")
        check(system.get("PowerRestorePolicy") == facts["restore_policy"], "redfishtool system")
        manager = redfishtool(a, "Managers", "-I", "bmc", "get")
        check(manager.get("FirmwareVersion") == facts["firmware"], "redfishtool manager")

        # redfishtool's power limit write (a PATCH of Power with If-Match): the
        # limit changes, the rest of the BMC's limit record stays.
        env = "/redfish/v1/Chassis/chassis/EnvironmentMetrics"
        before = get(a, env)["Oem"]["Gsensor"]["PowerLimit"]
        redfishtool(a, "Chassis", "-I", "chassis", "setPowerLimit", "420", user="operator")
        after = get(a, env)["Oem"]["Gsensor"]["PowerLimit"]
        check(after["LimitWatts"] == 420, "redfishtool setPowerLimit: %s" % after)
        for field in ("ExceptionActions", "CorrectionTimeMs", "SamplingPeriodSeconds"):
            check(after[field] == before[field], "redfishtool setPowerLimit left %s alone" % field)


def sushy_client(agent, user="reader"):
    import sushy
    from sushy import auth as sushy_auth
    return sushy.Sushy(agent.base_url + "/redfish/v1/",
                       auth=sushy_auth.BasicAuth(user, agent.passwords[user]))


def check_with_sushy(agent, facts, what):
    s = sushy_client(agent)
    chassis = s.get_chassis("/redfish/v1/Chassis/chassis")
    check(chassis.identity == "chassis", "%s sushy chassis" % what)
    temps = {t.name: t for t in chassis.thermal.temperatures}
    fans = {f.name: f for f in chassis.thermal.fans}
    for name, ref in facts["sensors"].items():
        entry = temps.get(name) or fans.get(name)
        if entry is None:
            continue
        reading = entry.reading_celsius if name in temps else entry.reading
        if ref["value"] is None:
            check(reading is None, "%s sushy: %s has no reading" % (what, name))
        else:
            check(same_number(reading, ref["value"]), "%s sushy: %s %s vs %s" %
                  (what, name, reading, ref["value"]))
    check(len(temps) > 0 and len(fans) > 0, "%s sushy: temperatures and fans" % what)
    supplies = chassis.power.power_supplies
    check(sorted(p.name for p in supplies) == sorted(facts["supplies"]),
          "%s sushy supplies %s" % (what, [p.name for p in supplies]))
    system = s.get_system("/redfish/v1/Systems/system")
    check(system.identity == "system", "%s sushy system" % what)
    processors = system.processors.get_members()
    check(len(processors) >= 1, "%s sushy processors" % what)
    manager = s.get_manager("/redfish/v1/Managers/bmc")
    check(manager.firmware_version == facts["firmware"], "%s sushy manager" % what)


def case_sushy(args):
    try:
        import sushy  # noqa: F401
    except ImportError:
        return tool_missing("python3-sushy")
    facts = gsensorctl_facts(virtual_gsensorctl(args.gsensorctl))
    with Agent(args.gsensord) as a:
        check_with_sushy(a, facts, "built-in server")


def case_lan(args):
    for tool in ("ipmi_sim", "ipmitool"):
        if not shutil.which(tool):
            return tool_missing(tool)
    from sim_compare import Simulator
    work = tempfile.mkdtemp(prefix="gsensord-lan-")
    try:
        with Simulator(args.gsensorctl, args.sim_export, args.profile, work) as sim:
            password_file = os.path.join(work, "ipmi-password")
            with open(os.open(password_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write(sim.password + "\n")

            # Both at the administrator's privilege: the policy query and write
            # are operator commands, and the reads must be the same for both.
            run = gsensorctl_runner([args.gsensorctl, "--lan", "127.0.0.1:%d" % sim.port,
                                     "--user", sim.user, "--privilege", "admin"], env=sim.env())
            facts = gsensorctl_facts(run)
            lan = ["--lan", "127.0.0.1:%d" % sim.port, "--user", sim.user, "--password-file",
                   password_file, "--privilege", "admin"]
            with Agent(args.gsensord, lan) as a:
                compare_with_reference(a, facts, "ipmi_sim")
                try:
                    import sushy  # noqa: F401
                    check_with_sushy(a, facts, "ipmi_sim")
                except ImportError:
                    if os.environ.get("CI"):
                        check(False, "python3-sushy is not installed")
                # A write through Redfish is what gsensorctl then reads from the BMC.
                policy = facts["restore_policy"]
                target = "AlwaysOff" if policy == "AlwaysOn" else "AlwaysOn"
                status, _, body = patch(a, "/redfish/v1/Systems/system",
                                        {"PowerRestorePolicy": target})
                now = gsensorctl_facts(run)["restore_policy"]
                if policy is None:
                    check(status >= 400 and now is None, "LAN policy PATCH on a BMC without it")
                else:
                    check(status == 200, "LAN policy PATCH: %d %s" % (status, body))
                    check(now == target, "gsensorctl --lan sees the policy written: %s" % now)
                status, _, _ = patch(a, "/redfish/v1/Systems/system",
                                     {"PowerRestorePolicy": "Never"})
                check(status == 400, "LAN refused policy PATCH")
                check(gsensorctl_facts(run)["restore_policy"] == now,
                      "a refused PATCH left the policy alone")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def case_lan_idle(args):
    for tool in ("ipmi_sim", "ipmitool"):
        if not shutil.which(tool):
            return tool_missing(tool)
    from sim_compare import Simulator
    work = tempfile.mkdtemp(prefix="gsensord-lan-idle-")
    try:
        with Simulator(args.gsensorctl, args.sim_export, args.profile, work) as sim:
            password_file = os.path.join(work, "ipmi-password")
            with open(os.open(password_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write(sim.password + "\n")
            run = gsensorctl_runner([args.gsensorctl, "--lan", "127.0.0.1:%d" % sim.port,
                                     "--user", sim.user, "--privilege", "admin"], env=sim.env())
            facts = gsensorctl_facts(run)
            # FreeIPMI counts a session that heard nothing for its timeout as over:
            # the BMC session is real, so the quiet spells are real waits, each
            # longer than the session timeout and than the agent's reuse of a reading.
            timeout_ms = 800
            lan = ["--lan", "127.0.0.1:%d" % sim.port, "--user", sim.user, "--password-file",
                   password_file, "--privilege", "admin", "--lan-timeout", str(timeout_ms)]
            with Agent(args.gsensord, lan) as a:
                compare_with_reference(a, facts, "ipmi_sim before a quiet spell")
                for spell in (1, 2):
                    time.sleep(timeout_ms / 1000.0 * 1.6)
                    compare_with_reference(a, facts, "ipmi_sim after quiet spell %d" % spell)

            with open(password_file, "w") as f:
                f.write(sim.password + "x\n")
            long_user = list(lan)
            long_user[long_user.index("--user") + 1] = "u" * 17
            for argv, status, words, what in (
                    (lan, 77, "password", "a password the BMC refuses"),
                    (long_user, 78, "16 bytes", "a user name too long for IPMI 2.0")):
                refused = Agent(args.gsensord, argv)
                try:
                    r = subprocess.run(refused.command(), capture_output=True, text=True,
                                       timeout=TIMEOUT_S)
                finally:
                    shutil.rmtree(refused.dir, ignore_errors=True)
                check(r.returncode == status and words in r.stderr and
                      sim.password not in r.stderr,
                      "%s: exit %d, %r" % (what, r.returncode, r.stderr))
    finally:
        shutil.rmtree(work, ignore_errors=True)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gsensord", required=True)
    ap.add_argument("--gsensorctl", required=True)
    ap.add_argument("--sim-export")
    ap.add_argument("--profile")
    ap.add_argument("case", choices=sorted(CASES))
    args = ap.parse_args()
    for name in ("gsensord", "gsensorctl", "sim_export"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    rc = CASES[args.case](args)
    if rc:
        return rc
    if FAILURES:
        print("%d failures" % len(FAILURES), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
