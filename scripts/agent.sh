#!/usr/bin/env bash
# Builds the web agent gsensord and starts it on the built-in virtual server:
# HTTPS on 127.0.0.1:8443 with a self-signed certificate made at first start.
# Installs the build dependencies first when run as root on Debian. The first
# run asks for the password of an Administrator account "admin". Builds in
# build-run/ (tests off); the state (certificate, key, accounts) goes to
# gsensord's default state directory.
#   bash scripts/agent.sh [gsensord options]   (default: --listen 127.0.0.1:8443)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${GSENSOR_RUN_BUILD:-$root/build-run}
export DEBIAN_FRONTEND=noninteractive

packages=(cmake make g++ pkg-config nlohmann-json3-dev libfreeipmi-dev libmicrohttpd-dev
    libgnutls28-dev libcrypt-dev)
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
cmake --build "$build" -j"$(nproc)" --target gsensord >/dev/null
gsensord=$build/tools/gsensord/gsensord

[ $# -eq 0 ] && set -- --listen 127.0.0.1:8443
# The accounts the agent will read: those of a --state-dir or --accounts given.
files=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
        --state-dir | --accounts) files+=("${args[i]}" "${args[i + 1]:-}") ;;
        --state-dir=* | --accounts=*) files+=("${args[i]}") ;;
    esac
done
if [ -z "$("$gsensord" account list "${files[@]}")" ]; then
    echo "No account yet: the Administrator account 'admin' is made now."
    "$gsensord" account add admin --role Administrator "${files[@]}"
fi
exec "$gsensord" "$@"
