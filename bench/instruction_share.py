#!/usr/bin/env python3
"""Share of the instructions of a query spent in libgsensor.

Runs a command under valgrind's callgrind with collection switched on only
inside FUNCTION (the query's entry point, everything it calls included), then
sums the instructions (Ir) that each object file executed there:

    bench/instruction_share.py [--function GetSensorsWithAlarm] -- COMMAND ARGS...

The report lists every object with its share and ends with the line
"libgsensor share: NN.N%".
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile


RUNTIME = ('libc.so', 'libstdc++.so', 'libm.so', 'libgcc_s.so', 'ld-linux', 'libpthread.so')


def is_runtime(name):
    return os.path.basename(name).startswith(RUNTIME)


def read_costs(path):
    """Yields ('own', object, function, Ir) for each cost line of a callgrind output
    and ('call', caller object, caller function, callee object, callee function,
    inclusive Ir) for each call."""
    names = {}  # compressed id -> name, per kind of name
    ob = fn = None
    pending_ob = pending_fn = None
    call = None
    with open(path, encoding='utf-8', errors='replace') as f:
        for raw in f:
            line = raw.rstrip('\n')
            m = re.match(r'^(ob|fn|cob|cfn|cfi|cfl|fl|fi|fe)=(?:\((\d+)\))? ?(.*)$', line)
            if m:
                kind, ident, name = m.groups()
                key = ('ob' if kind in ('ob', 'cob') else 'fn' if kind in ('fn', 'cfn') else 'fl')
                if ident is not None and name:
                    names[(key, ident)] = name
                resolved = names.get((key, ident), ident) if ident is not None else name
                if kind == 'ob':
                    ob = resolved
                elif kind == 'fn':
                    fn = resolved
                elif kind == 'cob':
                    pending_ob = resolved
                elif kind == 'cfn':
                    pending_fn = resolved
                continue
            if line.startswith('events:'):
                if line.split()[1:2] != ['Ir']:
                    raise SystemExit('instruction_share: no Ir counts in ' + path)
                continue
            if line.startswith('calls='):
                call = (pending_ob if pending_ob is not None else ob, pending_fn)
                pending_ob = pending_fn = None
                continue
            if not line or not (line[0].isdigit() or line[0] in '+-*'):
                continue
            fields = line.split()
            if len(fields) < 2 or ob is None:
                continue
            if call is not None:
                yield ('call', ob, fn, call[0], call[1], int(fields[1]))
                call = None
            else:
                yield ('own', ob, fn, int(fields[1]))


def object_costs(path):
    """Instructions (Ir) per object file, two ways: `own`, the object's own code;
    `charged`, its own code plus the C and C++ runtime (malloc, memcpy, printf, ...)
    that it called, which is work done on its behalf. Runtime functions that call
    back into our code (the program's start) are not charged to their caller."""
    records = list(read_costs(path))
    calls_back = set()
    for r in records:
        if r[0] == 'call' and is_runtime(r[1]) and not is_runtime(r[3]):
            calls_back.add((r[1], r[2]))
        # The program's start runs everything; callgrind files it under both objects.
        if r[0] == 'call' and (r[4] or '').startswith(('(below main)', '__libc_start')):
            calls_back.add((r[3], r[4]))
    own = collections.Counter()
    charged = collections.Counter()
    for r in records:
        if r[0] == 'own':
            own[r[1]] += r[3]
            if not is_runtime(r[1]):
                charged[r[1]] += r[3]
        elif not is_runtime(r[1]) and is_runtime(r[3]) and (r[3], r[4]) not in calls_back:
            charged[r[1]] += r[5]
    return own, charged


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--function', default='GetSensorsWithAlarm',
                        help='collect inside this function only')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    if not command:
        parser.error('no command to run')
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'callgrind.out')
        run = ['valgrind', '--tool=callgrind', '--callgrind-out-file=' + out,
               '--toggle-collect=' + args.function, '--compress-strings=yes',
               '--compress-pos=no'] + command
        result = subprocess.run(run, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        if result.returncode != 0:
            sys.stderr.write(result.stderr)
            raise SystemExit('instruction_share: the command failed under valgrind')
        own, charged = object_costs(out)
    total = sum(own.values())
    if total == 0:
        raise SystemExit('instruction_share: nothing collected inside ' + args.function)
    print(f'instructions inside {args.function}: {total}')
    print('  own code                      with the runtime it called')
    for name, ir in own.most_common():
        line = f'  {100.0 * ir / total:5.1f}% {ir:>12}  '
        if not is_runtime(name):
            line += f'{100.0 * charged[name] / total:5.1f}% {charged[name]:>12}  '
        else:
            line += ' ' * 21
        print(line + os.path.basename(name))

    def share(costs):
        library = sum(ir for name, ir in costs.items()
                      if os.path.basename(name).startswith('libgsensor.so'))
        return 100.0 * library / total

    print(f'libgsensor share (own code): {share(own):.1f}%')
    print(f'libgsensor share: {share(charged):.1f}%')


if __name__ == '__main__':
    main()
