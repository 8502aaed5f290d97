#!/usr/bin/env bash
# Runs the libFuzzer targets, each for the given number of seconds, over their
# seed corpora (tests/fuzz/corpus); new inputs and any crash land under the
# build directory. Builds them first with clang, ASan and UBSan.
#
#   scripts/fuzz.sh SECONDS [target ...]    (targets: bmc_answers sdr_repository
#                                            handler_args profile; default: all)
# GSENSOR_BUILD_ROOT chooses where the build directory goes (default: the tree),
# GSENSOR_JOBS how many build jobs run at once.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${GSENSOR_BUILD_ROOT:-$root}
dir="$build_root/build-fuzz"
jobs=${GSENSOR_JOBS:-$(nproc 2>/dev/null || echo 2)}

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/fuzz.sh SECONDS [target ...]" >&2
    exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(bmc_answers sdr_repository handler_args profile)

mkdir -p "$dir"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DGSENSOR_SANITIZE=ON -DGSENSOR_BUILD_FUZZ=ON \
    -DGSENSOR_BUILD_BENCH=OFF >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j"$jobs" --target "${targets[@]/#/fuzz_}" >"$dir.build.log" 2>&1 ||
    { tail -50 "$dir.build.log"; exit 1; }

status=0
for target in "${targets[@]}"; do
    work="$dir/tests/fuzz/corpus_$target"
    artifacts="$dir/tests/fuzz/artifacts_$target/"
    mkdir -p "$work" "$artifacts"
    echo "=== $target: $seconds s"
    if ! "$dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 \
        -artifact_prefix="$artifacts" -print_final_stats=1 \
        "$work" "$root/tests/fuzz/corpus/$target" 2>"$dir/tests/fuzz/$target.log"; then
        tail -40 "$dir/tests/fuzz/$target.log"
        echo "=== $target: FAILED (inputs in $artifacts)"
        status=1
    else
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$dir/tests/fuzz/$target.log" || true
    fi
done
exit $status
