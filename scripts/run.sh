#!/usr/bin/env bash
# Builds gsensorctl and shows the sensors of the built-in virtual server.
# Installs the build dependencies first when run as root on Debian. It builds in
# build-run/ (tests off), apart from the README's build/ with tests on.
#   bash scripts/run.sh [gsensorctl arguments]    (default: sensors)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${GSENSOR_RUN_BUILD:-$root/build-run}
export DEBIAN_FRONTEND=noninteractive

packages=(cmake make g++ pkg-config nlohmann-json3-dev libfreeipmi-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGSENSOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target gsensorctl gsensor-sim-export gsensorctl_manual >/dev/null

[ $# -eq 0 ] && set -- sensors
exec "$build/tools/gsensorctl/gsensorctl" "$@"
