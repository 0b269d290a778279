#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test; then runs the unit tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded ones under ThreadSanitizer.
#
# The sanitizer trees build only the test executables they run (and the
# libraries beneath them). On four cores or more they compile while the main
# tree's tests run, as those mostly wait on the shell under Xvfb; on fewer
# cores they follow, so that the end-to-end tests keep the processor.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=${QV_BUILD_DIR:-build}
jobs=$(nproc)
sanitizers=$([ "${QV_SKIP_SANITIZERS:-0}" = 1 ] && echo 0 || echo 1)
overlap=$([ "$jobs" -ge 4 ] && echo 1 || echo 0)
memory="$build-sanitizers"
threads="$build-tsan"

# Gives a process and everything it started the usual priority again (as far
# as this user may raise it).
renice_tree() {
  renice -n 0 -p "$1" >/dev/null 2>&1 || true
  local child
  for child in $(pgrep -P "$1"); do renice_tree "$child"; done
}

phase() { printf '\n=== %s: %s\n' "$(date +%T)" "$*"; }

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQV_WERROR=ON "$@"
}

build_sanitized() {
  phase "building under AddressSanitizer and UndefinedBehaviorSanitizer"
  configure "$memory" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined
  cmake --build "$memory" --target qv_unit_tests qv_threaded_tests
  phase "building under ThreadSanitizer"
  configure "$threads" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread
  cmake --build "$threads" --target qv_threaded_tests
}

phase "configuring"
# Line tables are all a failing check needs from debug information, and full
# debug information costs a third of the compile time.
configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
phase "building"
cmake --build "$build"

background=""
if [ "$sanitizers" = 1 ] && [ "$overlap" = 1 ]; then
  sanitized_log="$build/sanitized-build.log"
  (
    renice -n 10 -p "$BASHPID" >/dev/null
    build_sanitized
  ) >"$sanitized_log" 2>&1 &
  background=$!
fi
phase "testing"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
if [ -n "$background" ]; then
  renice_tree "$background"
  built=0
  wait "$background" || built=$?
  cat "$sanitized_log"
  [ "$built" = 0 ] || exit "$built"
fi
[ "$status" = 0 ] || exit "$status"

if [ "$sanitizers" = 1 ]; then
  [ -n "$background" ] || build_sanitized
  phase "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$memory" --output-on-failure --no-tests=error -j "$jobs" -L unit
  phase "threaded unit tests under ThreadSanitizer"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$threads" --output-on-failure --no-tests=error -j "$jobs" -L threaded
fi
phase "done"
