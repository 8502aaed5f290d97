#!/usr/bin/env bash
# Builds gsensor and runs the whole test suite several ways, each in its own
# build directory:
#   host   RelWithDebInfo, native compiler
#   asan   Debug with AddressSanitizer and UndefinedBehaviorSanitizer
#   armhf  Release cross build for 32-bit ARM, tests run under qemu-arm
#   lint   clang-format --dry-run --Werror over the tree, clang-tidy (.clang-tidy)
#          over every compiled source; any finding fails
#   tsan   Debug with ThreadSanitizer (the concurrency stress runs here)
#   clang  clang with AddressSanitizer and UndefinedBehaviorSanitizer, the
#          libFuzzer targets built and each run for a fixed number of inputs
# Exits non-zero if any configure, build or test fails.
#
#   scripts/check.sh [host|asan|armhf|lint|tsan|clang ...]
#       (default: lint host asan armhf tsan clang)
# GSENSOR_BUILD_ROOT chooses where the build directories go (default: the tree),
# GSENSOR_JOBS how many build and test jobs run at once (default: nproc).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${GSENSOR_BUILD_ROOT:-$root}
jobs=${GSENSOR_JOBS:-$(nproc 2>/dev/null || echo 2)}
configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(lint host asan armhf tsan clang)

total_passed=0
total_failed=0
summary=()

run_lint() {
    local dir="$build_root/build-check-lint"
    local start=$SECONDS failed=0
    echo "=== lint: clang-format"
    local -a files
    mapfile -t files < <(cd "$root" && git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
    if ! (cd "$root" && clang-format --dry-run --Werror "${files[@]}"); then
        failed=1
    fi
    echo "=== lint: clang-tidy"
    mkdir -p "$dir"
    if ! cmake -S "$root" -B "$dir" -DGSENSOR_BUILD_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"
        failed=1
    else
        # Generated sources (the compiled-in profile) need their build step first.
        cmake --build "$dir" -j"$jobs" >"$dir/build.log" 2>&1 || true
        if ! run-clang-tidy -p "$dir" -quiet -j "$jobs" \
            "$root/(src|vplatform|tools|tests|bench)/" >"$dir/tidy.log" 2>&1 ||
            grep -q 'warning:\|error:' "$dir/tidy.log"; then
            grep -E 'warning:|error:' "$dir/tidy.log" | sort -u | head -100
            failed=1
        fi
    fi
    if [ "$failed" -ne 0 ]; then
        summary+=("lint: FAILED ($((SECONDS - start)) s)")
        total_failed=$((total_failed + 1))
        return 1
    fi
    summary+=("lint: passed ($((SECONDS - start)) s)")
    total_passed=$((total_passed + 1))
}

run_config() {
    local name=$1
    if [ "$name" = lint ]; then
        run_lint
        return
    fi
    local dir="$build_root/build-check-$name"
    local log="$dir/ctest.log"
    local -a options env_vars=()
    case $name in
        host) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
        asan)
            options=(-DCMAKE_BUILD_TYPE=Debug -DGSENSOR_SANITIZE=ON)
            env_vars=(
                "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
                "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
            )
            ;;
        armhf)
            options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake"
                -DGSENSOR_FREEIPMI=OFF)
            ;;
        tsan)
            options=(-DCMAKE_BUILD_TYPE=Debug -DGSENSOR_SANITIZE_THREAD=ON)
            env_vars=("TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
            ;;
        clang)
            options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                -DGSENSOR_SANITIZE=ON -DGSENSOR_BUILD_FUZZ=ON)
            env_vars=(
                "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1"
                "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
            )
            ;;
        *)
            echo "check.sh: unknown configuration '$name' (host, asan, armhf, lint, tsan, clang)" >&2
            return 2
            ;;
    esac

    echo "=== $name: configure"
    local start=$SECONDS
    mkdir -p "$dir"
    if ! cmake -S "$root" -B "$dir" -DGSENSOR_BUILD_BENCH=OFF "${options[@]}" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"
        summary+=("$name: configure FAILED")
        total_failed=$((total_failed + 1))
        return 1
    fi
    echo "=== $name: build"
    if ! cmake --build "$dir" -j"$jobs" >"$dir/build.log" 2>&1; then
        grep -E -B2 -A12 'error|Error' "$dir/build.log" | head -150
        summary+=("$name: build FAILED (see $dir/build.log)")
        total_failed=$((total_failed + 1))
        return 1
    fi
    echo "=== $name: test"
    local rc=0
    (cd "$dir" && env "${env_vars[@]}" ctest --output-on-failure -j"$jobs") 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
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
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    local verdict=passed
    [ "$rc" -ne 0 ] && verdict=FAILED
    summary+=("$name: $verdict, $passed of $count tests passed ($((SECONDS - start)) s)")
    return "$rc"
}

status=0
for config in "${configs[@]}"; do
    run_config "$config" || status=1
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "check: $total_passed passed, $total_failed failed"
exit $status
