#!/usr/bin/env bash
# Builds gsensor and runs the whole test suite several ways, each in its own
# build directory:
#   host   RelWithDebInfo, native compiler
#   asan   Debug with AddressSanitizer and UndefinedBehaviorSanitizer
#   armhf  Release cross build for 32-bit ARM, tests run under qemu-arm
#   lint   clang-format --dry-run --Werror over the tree, clang-tidy (.clang-tidy)
#          over every source that the host configuration compiles; any finding
#          fails. It reads the host configuration's compile commands and builds
#          only the generated sources (target gsensor_generated), not the tree.
#   tsan   Debug with ThreadSanitizer (the concurrency stress runs here)
#   clang  clang with AddressSanitizer and UndefinedBehaviorSanitizer, the
#          libFuzzer targets built and each run for a fixed number of inputs
# Exits non-zero if any configure, build or test fails.
#
#   scripts/check.sh [host|asan|armhf|lint|tsan|clang ...]
#       (default: lint host asan armhf tsan clang)
#
# Configurations run side by side and share GSENSOR_JOBS (default: nproc) job
# slots through one make jobserver: at most that many compilers and clang-tidy
# runs in all, a configuration taking the slots that the others leave free, so
# that none stays idle while one is still compiling. The log of each lands in
# its build directory (check.log) and is printed at the end.
#
# Compiler cache: with ccache on PATH every compile goes through it (GSENSOR_CCACHE=0
# turns it off), with paths taken relative to the tree so that a clone in another
# folder hits the same entries. The cache is ccache's own (CCACHE_DIR, by default
# ~/.cache/ccache). clang-tidy's clean results are kept beside it
# (GSENSOR_TIDY_CACHE, default ~/.cache/gsensor-tidy; empty: off).
# GSENSOR_BUILD_ROOT chooses where the build directories go (default: the tree).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${GSENSOR_BUILD_ROOT:-$root}
jobs=${GSENSOR_JOBS:-$(nproc 2>/dev/null || echo 2)}
# check.sh --run NAME: one configuration, started by the jobserver below.
inner=0
if [ "${1:-}" = --run ]; then
    inner=1
    shift
fi
configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(lint host asan armhf tsan clang)

for config in "${configs[@]}"; do
    case $config in
        host | asan | armhf | lint | tsan | clang) ;;
        *)
            echo "check.sh: unknown configuration '$config' (host, asan, armhf, lint, tsan, clang)" >&2
            exit 2
            ;;
    esac
done

cache_dir=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}
launcher=()
stats_log=
if [ "${GSENSOR_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths below the tree enter the hash relative to the build directory, and
    # the working directory not at all: every clone shares the entries.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    # A miss costs the compile alone: the headers come from the compiler's -MD
    # list, not from a preprocessor run of ccache's own.
    export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
    # This run's compiles, counted apart from the cache's other users.
    if [ "$inner" -eq 0 ]; then
        stats_log=$(mktemp)
        export CCACHE_STATSLOG=$stats_log
    fi
fi
tidy_cache=${GSENSOR_TIDY_CACHE-$cache_dir/gsensor-tidy}

# Options and sanitizer settings of each configuration.
# Unity builds (cmake/unity.cmake): the Debug configurations, whose code is not
# optimised across functions, build everything but libgsensor in batches; armhf
# batches only its tests, so that the libraries and programs it builds are the
# shipped ones. host builds every source on its own, as a user's build does, and
# the lint reads its compile commands a file at a time.
# Debug information is line tables only (-g1): what a sanitizer's report and a
# backtrace show, at a quarter less compile time than -g (-g never changes the
# code that is built or tested).
config_options() {
    local release=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
    local debug=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
    case $1 in
        host | lint) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "${release[@]}") ;;
        asan) options=("${debug[@]}" -DGSENSOR_UNITY=all -DGSENSOR_SANITIZE=ON) ;;
        armhf)
            options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake"
                -DGSENSOR_FREEIPMI=OFF -DGSENSOR_UNITY=tests)
            ;;
        tsan) options=("${debug[@]}" -DGSENSOR_UNITY=all -DGSENSOR_SANITIZE_THREAD=ON) ;;
        clang)
            options=("${debug[@]}" -DGSENSOR_UNITY=all -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                -DGSENSOR_SANITIZE=ON -DGSENSOR_BUILD_FUZZ=ON)
            ;;
    esac
    env_vars=()
    case $1 in
        asan)
            env_vars=(
                "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
                "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
            )
            ;;
        tsan) env_vars=("TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1") ;;
        clang)
            env_vars=(
                "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1"
                "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
            )
            ;;
    esac
}

# configure NAME DIR: configures DIR for configuration NAME.
configure() {
    local -a options env_vars
    config_options "$1"
    mkdir -p "$2"
    cmake -S "$root" -B "$2" -DGSENSOR_BUILD_BENCH=OFF "${launcher[@]}" "${options[@]}" \
        >"$2/configure.log" 2>&1 || {
        cat "$2/configure.log"
        return 1
    }
}

# Each run writes one line to $dir/check.result:
#   VERDICT PASSED FAILED COUNT SUMMARY...
result() {
    printf '%s %s %s %s %s\n' "$2" "$3" "$4" "$5" "$6" >"$1/check.result"
}

run_lint() {
    local jobs=$1 host_dir="$build_root/build-check-host" dir="$build_root/build-check-lint"
    local start=$SECONDS failed=0 tidy_state
    mkdir -p "$dir"
    echo "=== lint: clang-format"
    local -a files
    mapfile -t files < <(cd "$root" && git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
    if ! (cd "$root" && clang-format --dry-run --Werror "${files[@]}"); then
        failed=1
    fi
    local format_seconds=$((SECONDS - start))
    echo "=== lint: clang-tidy over the host configuration's compile commands"
    # The host directory was configured and its generated sources built before
    # the configurations started (see prepare_host).
    tidy_state=(--cache "$tidy_cache")
    [ -z "$tidy_cache" ] && tidy_state=()
    # tidy.py takes its slots from the jobserver: up to $jobs at once.
    if ! python3 "$root/scripts/tidy.py" -p "$host_dir" -j "$jobs" --root "$root" "${tidy_state[@]}" \
        --log "$dir/tidy.log" "^$root/(src|vplatform|tools|tests|bench)/"; then
        echo "(clang-tidy's whole output: $dir/tidy.log)"
        failed=1
    fi
    local seconds=$((SECONDS - start))
    if [ "$failed" -ne 0 ]; then
        result "$dir" FAILED 0 1 1 "lint: FAILED ($seconds s: clang-format $format_seconds s, clang-tidy $((seconds - format_seconds)) s)"
        return 1
    fi
    result "$dir" passed 1 0 1 "lint: passed ($seconds s: clang-format $format_seconds s, clang-tidy $((seconds - format_seconds)) s)"
}

# run_config NAME JOBS: configure (the host directory is configured already),
# build, test; the outcome goes to check.result.
run_config() {
    local name=$1 jobs=$2
    if [ "$name" = lint ]; then
        run_lint "$jobs"
        return
    fi
    local dir="$build_root/build-check-$name"
    local log="$dir/ctest.log"
    local -a options env_vars
    config_options "$name"

    local start=$SECONDS
    mkdir -p "$dir"
    if [ "$name" != host ]; then
        echo "=== $name: configure"
        if ! configure "$name" "$dir"; then
            result "$dir" FAILED 0 1 0 "$name: configure FAILED"
            return 1
        fi
    fi
    local configured=$SECONDS
    echo "=== $name: build"
    # No -j: make takes its job slots from the jobserver in MAKEFLAGS.
    if ! cmake --build "$dir" >"$dir/build.log" 2>&1; then
        grep -E -B2 -A12 'error|Error' "$dir/build.log" | head -150
        result "$dir" FAILED 0 1 0 "$name: build FAILED (see $dir/build.log)"
        return 1
    fi
    local built=$SECONDS
    echo "=== $name: test"
    local rc=0
    # ctest knows no jobserver: it runs twice a configuration's share of the
    # slots, the simulator and client tests waiting on each other over loopback
    # much of their time.
    (cd "$dir" && env "${env_vars[@]}" ctest --output-on-failure -j"$test_jobs") >"$log" 2>&1
    rc=$?
    cat "$log"
    local line passed=0 failed=0 count=0
    line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
    if [ -n "$line" ]; then
        failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
        count=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
        passed=$((count - failed))
    elif [ "$rc" -ne 0 ]; then
        failed=1
    fi
    if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
        failed=1
    fi
    local verdict=passed
    [ "$rc" -ne 0 ] && verdict=FAILED
    local times="configure $((configured - start)) s, build $((built - configured)) s, test $((SECONDS - built)) s"
    result "$dir" "$verdict" "$passed" "$failed" "$count" \
        "$name: $verdict, $passed of $count tests passed ($((SECONDS - start)) s: $times)"
    return "$rc"
}

# The lint reads the host directory's compile commands, so the host directory is
# configured first, and its generated sources made, before anything runs beside it.
prepare_host() {
    local dir="$build_root/build-check-host" start=$SECONDS
    echo "=== host: configure"
    configure host "$dir" || return 1
    if [[ " ${configs[*]} " == *" lint "* ]]; then
        echo "=== host: generated sources"
        cmake --build "$dir" --target gsensor_generated >"$dir/generated.log" 2>&1 || {
            cat "$dir/generated.log"
            return 1
        }
    fi
    echo "=== host: configured in $((SECONDS - start)) s"
}

if [ "$inner" -eq 1 ]; then
    test_jobs=${GSENSOR_TEST_JOBS:-2}
    dir="$build_root/build-check-${configs[0]}"
    mkdir -p "$dir"
    rm -f "$dir/check.result"
    start=$SECONDS
    run_config "${configs[0]}" "$jobs" >"$dir/check.log" 2>&1
    rc=$?
    # The processor time of the configuration's compilers, tools and tests
    # (user + system), which a machine busy with other work changes less than
    # the wall time.
    times >"$dir/check.times"
    cpu=$(tail -1 "$dir/check.times" | awk '{
        t = 0
        for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
        printf "%d", t }')
    [ -f "$dir/check.result" ] && sed -i "s/\$/, cpu $cpu s/" "$dir/check.result"
    echo "=== ${configs[0]}: finished ($(cut -d' ' -f1 "$dir/check.result" 2>/dev/null || echo FAILED), $((SECONDS - start)) s)"
    exit "$rc"
fi

total_start=$SECONDS
status=0
summary=()
total_passed=0
total_failed=0

# Longest first, so that the short ones fill in at the end.
order=()
for config in lint asan host armhf tsan clang; do
    [[ " ${configs[*]} " == *" $config "* ]] && order+=("$config")
done

host_ready=1
if [[ " ${configs[*]} " == *" host "* || " ${configs[*]} " == *" lint "* ]]; then
    if ! prepare_host; then
        host_ready=0
        status=1
        for config in host lint; do
            if [[ " ${configs[*]} " == *" $config "* ]]; then
                summary+=("$config: FAILED (the host configuration did not configure)")
                total_failed=$((total_failed + 1))
            fi
        done
        mapfile -t order < <(printf '%s\n' "${order[@]}" | grep -vx 'host\|lint')
    fi
fi

# The jobserver: make runs each configuration as a recursive recipe, which
# hands its job slots on to the configuration's own make and to tidy.py.
running=${#order[@]}
[ "$running" -gt "$jobs" ] && running=$jobs
[ "$running" -lt 1 ] && running=1
export GSENSOR_TEST_JOBS=$(((2 * jobs + running - 1) / running))
[ "$GSENSOR_TEST_JOBS" -lt 2 ] && export GSENSOR_TEST_JOBS=2
export GSENSOR_JOBS=$jobs
export GSENSOR_CHECK_SCRIPT="$root/scripts/check.sh"
if [ ${#order[@]} -gt 0 ]; then
    jobfile=$(mktemp)
    {
        echo "all: ${order[*]}"
        for config in "${order[@]}"; do
            printf '%s:\n\t+@echo "=== %s: started"; bash "$$GSENSOR_CHECK_SCRIPT" --run %s || true\n' \
                "$config" "$config" "$config"
        done
        echo ".PHONY: all ${order[*]}"
    } >"$jobfile"
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -j"$jobs" -f "$jobfile" all
    rm -f "$jobfile"
fi

for config in "${order[@]}"; do
    dir="$build_root/build-check-$config"
    echo
    cat "$dir/check.log" 2>/dev/null
    if read -r verdict passed failed count text <"$dir/check.result" 2>/dev/null; then
        summary+=("$text")
        total_passed=$((total_passed + passed))
        total_failed=$((total_failed + failed))
        [ "$verdict" = passed ] || status=1
    else
        summary+=("$config: FAILED (no result)")
        total_failed=$((total_failed + 1))
        status=1
    fi
done

echo
echo "=== summary (GSENSOR_JOBS=$jobs, $((SECONDS - total_start)) s in all)"
[ -n "${GSENSOR_INSTALL_SECONDS:-}" ] && echo "installs (.ci/run): $GSENSOR_INSTALL_SECONDS s"
if [ -n "$stats_log" ]; then
    counts=$(ccache --show-log-stats 2>/dev/null | grep -iE '^ *(hits|misses)' | tr -s ' ' | sed 's/^ //' | paste -sd, -)
    echo "ccache: ${counts:-no compiles}"
    rm -f "$stats_log"
fi
printf '%s\n' "${summary[@]}"
echo "check: $total_passed passed, $total_failed failed"
exit $status
