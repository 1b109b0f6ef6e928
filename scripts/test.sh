#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and runs every
# test: the plain build (core, page and window tests), the
# AddressSanitizer/UndefinedBehaviorSanitizer build and the ThreadSanitizer
# build (core and namespace tests), and the fuzz targets' short runs. The
# four builds run side by side, and the sanitizer test groups run beside the
# plain ones.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"

# SURVANE_JOBS=N caps the build and test jobs (default: every core).
jobs=${SURVANE_JOBS:-$(nproc)}
half=$(( jobs > 3 ? jobs / 2 : 2 ))
mkdir -p build
configure() {  # folder, source, extra cmake arguments...
  local dir=$1 src=$2; shift 2
  cmake -S "$src" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
}
build() {  # folder, source, extra cmake arguments...
  local dir=$1
  configure "$@" && ninja -C "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || { tail -n 80 "$dir.build.log"; return 1; }
}
fuzz=0
command -v clang++-19 >/dev/null && [ -f "$top/fuzz/CMakeLists.txt" ] && fuzz=1

pids=()
build build/test "$top" & pids+=($!)
build build/asan "$top" -DSURVANE_SANITIZE=ON -DSURVANE_APP=OFF -DSURVANE_UI_TESTS=OFF & pids+=($!)
build build/tsan "$top" -DSURVANE_SANITIZE=thread -DSURVANE_APP=OFF -DSURVANE_UI_TESTS=OFF & pids+=($!)
[ $fuzz = 1 ] && { CC=clang-19 CXX=clang++-19 build build/fuzz "$top/fuzz" & pids+=($!); }
for p in "${pids[@]}"; do wait "$p" || exit 1; done

status=0
# The sanitizer groups, one after the other, beside the plain tests.
sanitized() {
  local s=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan -j "$half" -L core --output-on-failure --timeout 900 >build/asan.test.log 2>&1 || s=1
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp" \
    ctest --test-dir build/tsan -j "$half" -L core --output-on-failure --timeout 900 >build/tsan.test.log 2>&1 || s=1
  return $s
}
sanitized & san=$!
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 900 || status=1
wait $san || status=1
cat build/asan.test.log build/tsan.test.log

if [ $fuzz = 1 ]; then
  ctest --test-dir build/fuzz -j "$jobs" --output-on-failure --timeout 300 || status=1
fi
exit $status
