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


def object_costs(path):
    """Instructions (Ir) per object file of a callgrind output, two ways: `own`, the
    object's own code; `charged`, its own code plus the C and C++ runtime (malloc,
    memcpy, printf, ...) that it called, which is work done on its behalf."""
    names = {}            # compressed id -> name
    own = collections.Counter()
    charged = collections.Counter()
    current = None        # object of the function whose cost lines follow
    callee = None         # object of the call whose cost line comes next
    pending_cob = None
    in_call = False
    events = None
    with open(path, encoding='utf-8', errors='replace') as f:
        for raw in f:
            line = raw.rstrip('\n')
            if line.startswith('events:'):
                events = line.split()[1:]
                continue
            m = re.match(r'^(c?ob)=(?:\((\d+)\))? ?(.*)$', line)
            if m:
                kind, ident, name = m.groups()
                if ident is not None and name:
                    names[ident] = name
                resolved = names.get(ident, ident) if ident is not None else name
                if kind == 'ob':
                    current = resolved
                else:
                    pending_cob = resolved
                continue
            if line.startswith('calls='):
                in_call = True
                callee = pending_cob if pending_cob is not None else current
                pending_cob = None
                continue
            if not line or not (line[0].isdigit() or line[0] in '+-*'):
                continue
            fields = line.split()
            if len(fields) < 2 or current is None:
                continue
            ir = int(fields[1])
            if in_call:
                in_call = False
                # A call from our code into the runtime: the runtime's work, ours.
                if not is_runtime(current) and is_runtime(callee):
                    charged[current] += ir
                continue
            own[current] += ir
            if not is_runtime(current):
                charged[current] += ir
    if events is None or events[0] != 'Ir':
        raise SystemExit('instruction_share: no Ir counts in ' + path)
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
