#!/usr/bin/env python3
"""Runs clang-tidy over the translation units of a compilation database.

    scripts/tidy.py -p BUILD_DIR [-j JOBS] [--cache DIR] [--root DIR] REGEX

REGEX selects the files (a search in the absolute path). A unit's result is
kept in the cache under a key made of everything clang-tidy reads for it: the
clang-tidy version, the repository's .clang-tidy and .clang-format, the compile
command and the unit as clang's preprocessor expands it (every header it
includes, at every line). A unit whose key was seen clean is not run again;
units with findings are always run; results unused for 30 days are removed.
Paths under the repository and the build directory are written as placeholders
before hashing, so that another clone of the same commit in another folder
finds the same keys.

Started by make (a recursive recipe), it takes its job slots from make's
jobserver: at most JOBS clang-tidy runs, each beyond the first holding a token
only while it runs.

Prints every finding once and exits 1 if there is any.
"""

import argparse
import hashlib
import json
import os
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

FINDING = re.compile(r"(warning|error):")


def arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_command(args, source):
    """The unit's compile command turned into clang's preprocessor run to stdout."""
    driver = "clang" if source.endswith(".c") else "clang++"
    out = [driver]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg.startswith("-o"):
            continue
        out.append(arg)
    return out + ["-E", "-Wno-unknown-warning-option", "-o", "-"]


class Slots:
    """Job slots from make's jobserver (MAKEFLAGS --jobserver-auth=R,W or
    fifo:PATH): one slot is ours without a token, the others need one."""

    def __init__(self):
        self.read_fd = self.write_fd = None
        match = re.search(r"--jobserver-auth=(?:(\d+),(\d+)|fifo:(\S+))",
                          os.environ.get("MAKEFLAGS", ""))
        if not match:
            return
        try:
            if match.group(3):
                self.read_fd = self.write_fd = os.open(match.group(3), os.O_RDWR)
            else:
                read_fd, write_fd = int(match.group(1)), int(match.group(2))
                os.fstat(read_fd)
                os.fstat(write_fd)
                self.read_fd, self.write_fd = read_fd, write_fd
        except OSError:
            self.read_fd = self.write_fd = None

    def take(self, wanted):
        """A token, or None once wanted() turns false. Only for the slots beyond
        our own: a worker waits for one before it takes a unit, so that no unit
        waits for a token while our own slot has nothing to do."""
        if self.read_fd is None:
            return b"+" if wanted() else None
        # make keeps the pipe non-blocking: wait until a token is there, then race
        # the other clients for it.
        while wanted():
            ready, _, _ = select.select([self.read_fd], [], [], 0.5)
            if not ready:
                continue
            try:
                token = os.read(self.read_fd, 1)
            except BlockingIOError:
                continue
            if token:
                return token
        return None

    def give(self, token):
        if self.read_fd is not None:
            os.write(self.write_fd, token)


class Runner:
    def __init__(self, options):
        self.options = options
        self.root = os.path.realpath(options.root)
        self.build = os.path.realpath(options.p)
        self.tidy = options.clang_tidy
        version = subprocess.run([self.tidy, "--version"], capture_output=True, text=True,
                                 check=True).stdout
        common = hashlib.sha256(version.encode())
        for name in (".clang-tidy", ".clang-format"):
            path = os.path.join(self.root, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    common.update(name.encode() + b"\0" + f.read() + b"\0")
        self.common = common.hexdigest()
        self.slots = Slots()
        self.cache = options.cache or None
        if self.cache:
            os.makedirs(self.cache, exist_ok=True)

    def normalise(self, data):
        # The build directory lies inside the tree in the usual layout: the longer first.
        for path, mark in sorted(((self.build, b"@BUILD@"), (self.root, b"@ROOT@")),
                                 key=lambda p: -len(p[0])):
            data = data.replace(path.encode(), mark)
        return data

    def key(self, source, commands):
        digest = hashlib.sha256(self.common.encode())
        for entry in commands:
            args = arguments(entry)
            run = subprocess.run(preprocess_command(args, source), cwd=entry["directory"],
                                 capture_output=True)
            if run.returncode != 0:
                return None
            digest.update(self.normalise("\0".join(args + [source, entry["directory"]]).encode()))
            digest.update(b"\0")
            digest.update(self.normalise(run.stdout))
        return digest.hexdigest()

    def check_all(self, units, jobs):
        """check_unit over every unit: one worker on our own slot, up to jobs - 1
        more on the jobserver's tokens."""
        queue = list(units)
        lock = threading.Lock()
        results = []

        def next_unit():
            with lock:
                return queue.pop(0) if queue else None

        def work(own):
            while True:
                token = None
                if not own:
                    token = self.slots.take(lambda: bool(queue))
                    if token is None:
                        return
                try:
                    unit = next_unit()
                    if unit is None:
                        return
                    try:
                        result = self.check_unit(unit)
                    except Exception as error:  # a unit that could not be checked fails
                        result = (unit[0], "%s: error: %s\n" % (unit[0], error), False, False)
                    with lock:
                        results.append(result)
                finally:
                    if token is not None:
                        self.slots.give(token)

        workers = [threading.Thread(target=work, args=(i == 0,)) for i in range(max(1, jobs))]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        return sorted(results)

    def check_unit(self, unit):
        """Returns (file, output, clean, cached) of one file and its compile commands."""
        source, commands = unit
        key = self.key(source, commands) if self.cache else None
        stamp = os.path.join(self.cache, key[:2], key) if key else None
        if stamp and os.path.exists(stamp):
            os.utime(stamp)  # in use: kept by prune()
            return source, "", True, True
        run = subprocess.run([self.tidy, "-p", self.build, "--quiet", source],
                             capture_output=True, text=True)
        output = run.stdout + run.stderr
        clean = run.returncode == 0 and not FINDING.search(output)
        if clean and stamp:
            os.makedirs(os.path.dirname(stamp), exist_ok=True)
            # Written whole, then renamed: a run stopped midway leaves no stamp.
            fd, tmp = tempfile.mkstemp(dir=os.path.dirname(stamp))
            with os.fdopen(fd, "w") as f:
                f.write(source + "\n")
            os.replace(tmp, stamp)
        return source, output, clean, False


def prune(cache, days=30):
    """Removes the results that no run has used for DAYS days."""
    limit = time.time() - days * 86400
    for folder, _, files in os.walk(cache):
        for name in files:
            path = os.path.join(folder, name)
            try:
                if os.path.getmtime(path) < limit:
                    os.remove(path)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-p", required=True, help="build directory with compile_commands.json")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--cache", default="", help="folder of clean results (empty: none)")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--log", help="file for clang-tidy's whole output of the units with findings")
    parser.add_argument("--clang-tidy", default=shutil.which("clang-tidy") or "clang-tidy")
    parser.add_argument("regex")
    options = parser.parse_args()

    with open(os.path.join(options.p, "compile_commands.json")) as f:
        database = json.load(f)
    select = re.compile(options.regex)
    units = {}
    for entry in database:
        if select.search(entry["file"]):
            units.setdefault(entry["file"], []).append(entry)
    missing = [path for path in units if not os.path.exists(path)]
    if missing:
        for path in missing:
            print("tidy.py: %s: not generated (register its generator with "
                  "gsensor_generated_sources)" % path)
        return 1

    runner = Runner(options)
    findings = []
    failed = set()
    cached = 0
    for source, output, clean, hit in runner.check_all(sorted(units.items()), options.j):
        cached += hit
        if not clean:
            failed.add(source)
            findings.append(output)
    if runner.cache:
        prune(runner.cache)
    if options.log:
        with open(options.log, "w") as f:
            f.write("".join(findings))
    seen = set()
    for output in findings:
        for line in output.splitlines():
            if FINDING.search(line) and line not in seen:
                seen.add(line)
                print(line)
    print("clang-tidy: %d units, %d from the cache, %d with findings"
          % (len(units), cached, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
