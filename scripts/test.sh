#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and runs every
# test: the plain build (core, page and window tests) and the
# AddressSanitizer/UndefinedBehaviorSanitizer build (core tests), and the
# fuzz targets' smoke runs when clang is there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"

jobs=$(nproc)
build() {  # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  ninja -C "$dir" -j "$jobs"
}
mkdir -p build
build build/test
build build/asan -DSURVANE_SANITIZE=ON -DSURVANE_APP=OFF -DSURVANE_UI_TESTS=OFF

status=0
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 900 || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" -L core --output-on-failure --timeout 900 || status=1

if [ -f "$top/fuzz/CMakeLists.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top/fuzz" -B build/fuzz -G Ninja >build/fuzz.configure.log 2>&1 \
    || { cat build/fuzz.configure.log; exit 1; }
  ninja -C build/fuzz -j "$jobs"
  ctest --test-dir build/fuzz -j "$jobs" --output-on-failure || status=1
fi
exit $status
