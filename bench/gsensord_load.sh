#!/usr/bin/env bash
# Load benchmark of the web agent (not a test): gsensord on the built-in
# server, pinned to two cores, and wrk with 8 connections on two other cores,
# all on loopback. Reports the expanded sensor collection at median and 99th
# percentile, single-sensor GETs per second, the agent's resident memory
# (VmRSS, VmHWM) after the load, and the stripped size of the armhf build.
#
#   bench/gsensord_load.sh [BUILD_DIR [ARMHF_BUILD_DIR]]
#       BUILD_DIR        host build with gsensord (default: build)
#       ARMHF_BUILD_DIR  armhf build with gsensord (default: build-armhf); made
#                        (target gsensord only) when missing and the cross
#                        compiler is installed
# DURATION (seconds per run, default 10) and SCHEME (http or https, default
# both) change the runs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
armhf=${2:-$root/build-armhf}
duration=${DURATION:-10}
schemes=${SCHEME:-http https}
gsensord=$build/tools/gsensord/gsensord
[ -x "$gsensord" ] || { echo "no $gsensord: build the target gsensord first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }
ncpu=$(nproc)
if [ "$ncpu" -ge 4 ]; then
    agent_cpus=0,1
    client_cpus=2,3
else
    agent_cpus=0
    client_cpus=1
    echo "note: fewer than 4 cores: the agent and wrk share the machine" >&2
fi

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

password=bench-password-1
printf '%s\n' "$password" |
    "$gsensord" account add bench --role ReadOnly --accounts "$work/accounts" >/dev/null

start_agent() {  # $1: http or https
    local extra=()
    [ "$1" = http ] && extra=(--http)
    taskset -c "$agent_cpus" "$gsensord" --listen 127.0.0.1:0 --state-dir "$work/state" \
        --accounts "$work/accounts" --quiet --threads 2 "${extra[@]}" 2>"$work/agent.log" &
    pid=$!
    for _ in $(seq 100); do
        port=$(sed -n 's|.*serving https\{0,1\}://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/agent.log")
        [ -n "$port" ] && return 0
        sleep 0.1
    done
    echo "gsensord did not start:" >&2
    cat "$work/agent.log" >&2
    exit 1
}

stop_agent() {
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
}

curl_agent() {
    curl -sS --cacert "$work/state/server.crt" "$@"
}

# wrk's "Latency Distribution" value for a percentile, in milliseconds.
percentile_ms() {  # $1: wrk output file, $2: "50%" or "99%"
    awk -v p="$2" '$1 == p {
        v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
        if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000
        printf "%.2f", v }' "$1"
}

requests_per_second() {
    awk '$1 == "Requests/sec:" { printf "%.0f", $2 }' "$1"
}

echo "gsensord load: agent on CPUs $agent_cpus, wrk (2 threads, 8 connections) on CPUs $client_cpus," \
    "${duration} s a run"
for scheme in $schemes; do
    start_agent "$scheme"
    base="$scheme://127.0.0.1:$port"
    token=$(curl_agent -D - -o /dev/null -H 'Content-Type: application/json' \
        -d "{\"UserName\":\"bench\",\"Password\":\"$password\"}" \
        "$base/redfish/v1/SessionService/Sessions" | tr -d '\r' |
        awk -F': ' 'tolower($1) == "x-auth-token" { print $2 }')
    [ -n "$token" ] || { echo "login failed" >&2; exit 1; }
    collection="$base/redfish/v1/Chassis/chassis/Sensors?\$expand=.(\$levels=1)"
    members=$(curl_agent -H "X-Auth-Token: $token" "$collection" |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["Members@odata.count"])')
    bytes=$(curl_agent -H "X-Auth-Token: $token" "$collection" | wc -c)
    sensor=$(curl_agent -H "X-Auth-Token: $token" "$base/redfish/v1/Chassis/chassis/Sensors" |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["Members"][0]["@odata.id"])')

    taskset -c "$client_cpus" wrk -t2 -c8 -d"${duration}s" --latency \
        -H "X-Auth-Token: $token" "$collection" >"$work/collection.txt"
    taskset -c "$client_cpus" wrk -t2 -c8 -d"${duration}s" --latency \
        -H "X-Auth-Token: $token" "$base$sensor" >"$work/sensor.txt"
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
    errors=$(cat "$work/collection.txt" "$work/sensor.txt" | grep -c "Non-2xx\|Socket errors" || true)
    echo "[$scheme] expanded collection ($members sensors, $bytes bytes):" \
        "median $(percentile_ms "$work/collection.txt" 50%) ms," \
        "p99 $(percentile_ms "$work/collection.txt" 99%) ms," \
        "$(requests_per_second "$work/collection.txt") requests/s"
    echo "[$scheme] single sensor ($sensor): $(requests_per_second "$work/sensor.txt") GET/s," \
        "median $(percentile_ms "$work/sensor.txt" 50%) ms, p99 $(percentile_ms "$work/sensor.txt" 99%) ms"
    echo "[$scheme] resident memory after the load: VmRSS $((rss / 1024)).$(((rss % 1024) * 10 / 1024)) MiB," \
        "VmHWM $((hwm / 1024)).$(((hwm % 1024) * 10 / 1024)) MiB"
    [ "$errors" -eq 0 ] || { echo "[$scheme] wrk reported errors:"; cat "$work/collection.txt" "$work/sensor.txt"; }
    stop_agent
done

# Size on the target: the armhf build of gsensord, stripped (binutils' strip
# for ARM, or LLVM's, which strips any target).
strip_tool=
for tool in arm-linux-gnueabihf-strip llvm-strip llvm-strip-14; do
    command -v "$tool" >/dev/null && { strip_tool=$tool; break; }
done
if [ ! -x "$armhf/tools/gsensord/gsensord" ] && command -v arm-linux-gnueabihf-g++ >/dev/null; then
    echo "building gsensord for armhf in $armhf ..."
    cmake -S "$root" -B "$armhf" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DGSENSOR_BUILD_TESTS=OFF >"$work/armhf.log" 2>&1 &&
        cmake --build "$armhf" -j"${GSENSOR_JOBS:-4}" --target gsensord >>"$work/armhf.log" 2>&1 ||
        { echo "armhf build failed:"; tail -20 "$work/armhf.log"; }
fi
if [ -x "$armhf/tools/gsensord/gsensord" ] && [ -n "$strip_tool" ]; then
    "$strip_tool" -o "$work/gsensord.armhf" "$armhf/tools/gsensord/gsensord"
    size=$(stat -c %s "$work/gsensord.armhf")
    echo "stripped armhf gsensord: $size bytes ($((size / 1024)) KiB), beside its shared libraries:"
    readelf -d "$work/gsensord.armhf" | awk '/NEEDED/ { print "  " $5 }' | tr -d '[]'
    file -b "$armhf/tools/gsensord/gsensord" | cut -d, -f1-2
else
    echo "stripped armhf gsensord: not measured (no armhf build, no cross compiler, or no strip for ARM)"
fi
strip -o "$work/gsensord.host" "$gsensord"
echo "stripped host gsensord ($(uname -m), for comparison): $(stat -c %s "$work/gsensord.host") bytes"
