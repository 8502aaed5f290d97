#!/usr/bin/env bash
# Static footprint of libgsensor.so: section sizes, the largest data objects and
# the deepest stack frames (GCC -fstack-usage).
#
#   scripts/footprint.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-check-armhf when it exists, else build-footprint,
# which is configured as an armhf Release build. The build directory is
# (re)configured with GSENSOR_STACK_USAGE=ON and only the gsensor target is built.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
top=15

if [ $# -gt 0 ]; then
    build=$1
elif [ -d "$root/build-check-armhf" ]; then
    build=$root/build-check-armhf
else
    build=$root/build-footprint
fi

if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DGSENSOR_STACK_USAGE=ON >/dev/null
else
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" -DGSENSOR_FREEIPMI=OFF \
        -DGSENSOR_BUILD_TESTS=OFF -DGSENSOR_BUILD_TOOLS=OFF -DGSENSOR_STACK_USAGE=ON >/dev/null
fi
cmake --build "$build" -j"$jobs" --target gsensor >/dev/null

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n1
}

# The binutils of the build's own toolchain (arm-linux-gnueabihf-nm -> ...-size).
nm=$(cache_value CMAKE_NM)
nm=${nm:-nm}
readelf=$(cache_value CMAKE_READELF)
readelf=${readelf:-readelf}
size=${nm%nm}size
command -v "$size" >/dev/null || size=size

lib=$(readlink -f "$build/src/libgsensor.so")
[ -f "$lib" ] || { echo "footprint: $build/src/libgsensor.so not found" >&2; exit 1; }

echo "== libgsensor footprint"
echo "library:    $lib"
compiler_file=$(find "$build/CMakeFiles" -maxdepth 2 -name CMakeCXXCompiler.cmake | head -n1)
compiler_field() {
    sed -n "s/^set($1 \"\(.*\)\")$/\1/p" "$compiler_file" | head -n1
}
build_type=$(cache_value CMAKE_BUILD_TYPE)
flags_var=CMAKE_CXX_FLAGS_$(echo "$build_type" | tr '[:lower:]' '[:upper:]')
echo "compiler:   $(compiler_field CMAKE_CXX_COMPILER) $(compiler_field CMAKE_CXX_COMPILER_VERSION)"
echo "build type: $build_type ($(cache_value "$flags_var"))"
echo "machine:    $("$readelf" -h "$lib" | sed -n 's/^ *Machine: *//p')"
echo "file size:  $(stat -c %s "$lib") bytes"
echo

echo "== sections (bytes)"
"$size" -A "$lib" | awk '
    $1 ~ /^\.(text|rodata|data|data\.rel\.ro|bss)$/ { printf "%-14s %10d\n", $1, $2; want[$1] = 1 }
    $1 == ".text" || $1 == ".rodata" || $1 == ".data" || $1 == ".data.rel.ro" { image += $2 }
    $1 == ".bss" { bss = $2 }
    END {
        printf "%-14s %10d\n", "code+data", image
        printf "%-14s %10d\n", "+bss (RAM)", image + bss
    }'
echo

echo "== largest data objects (top $top; upper-case type = exported)"
printf "%10s  %s  %s\n" bytes type symbol
"$nm" -S -C --size-sort --defined-only "$lib" |
    while read -r _ hex type name; do
        case $type in
            [BbDdRrVv]) printf "%10d  %s     %s\n" "$((16#$hex))" "$type" "$name" ;;
        esac
    done | sort -k1,1nr | head -n "$top"
echo

echo "== deepest stack frames (top $top, bytes, from -fstack-usage)"
mapfile -t su_files < <(find "$build/src" -name '*.su' | sort)
if [ ${#su_files[@]} -eq 0 ]; then
    echo "no .su files under $build/src" >&2
    exit 1
fi
# Lines read "file:line:col:function<TAB>bytes<TAB>static|dynamic|dynamic,bounded".
cat "${su_files[@]}" |
    awk -F'\t' -v src="$root/" '{ loc = $1; sub(src, "", loc); printf "%8d  %-16s %s\n", $2, $3, loc }' |
    sort -k1,1nr | head -n "$top"
dynamic=$(cat "${su_files[@]}" | awk -F'\t' '$3 != "static"' | wc -l)
echo "functions: $(cat "${su_files[@]}" | wc -l), not static: $dynamic"
