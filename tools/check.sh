#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test; the unit tests run under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded ones under ThreadSanitizer too.
#
# Three build trees, all unity builds (one compiler run per layer and a few
# per test executable, which costs a third of building file by file):
# - main: the optimised program, its end-to-end and display tests, and the
#   benchmarks (built, not run);
# - <main>-sanitizers: the unit tests under ASan and UBSan;
# - <main>-tsan: the threaded unit tests under TSan.
# The three configure and build side by side, sharing one compiler per
# processor; the program is built first, and the end-to-end test that mostly
# waits out the shell's 45 s time-out runs beside the other builds. All other
# tests run once everything is built. With QV_SKIP_SANITIZERS=1 the main tree
# builds and runs everything. Each tree's output is shown once all have ended.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=${QV_BUILD_DIR:-build}
jobs=$(nproc)
sanitizers=$([ "${QV_SKIP_SANITIZERS:-0}" = 1 ] && echo 0 || echo 1)
memory="$build-sanitizers"
threads="$build-tsan"

phase() { printf '\n=== %s: %s\n' "$(date +%T)" "$*"; }

configure() {
  local dir=$1
  shift
  phase "configuring $dir"
  cmake -S . -B "$dir" -G Ninja -DQV_WERROR=ON -DCMAKE_UNITY_BUILD=ON "${launchers[@]}" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

# Line tables are all a failing check needs from debug information, and full
# debug information costs a third of the compile time.
configure_main() {
  configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
}

# sanitized_build DIR SANITIZERS TARGETS...
sanitized_build() {
  local dir=$1 sanitize=$2
  shift 2
  configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQV_SANITIZE="$sanitize"
  phase "building $dir ($*)"
  nice -n 4 cmake --build "$dir" --target "$@"
}

# tests DIR [CTEST OPTIONS...], at the niceness in $niceness (0 when unset)
tests() {
  local dir=$1
  shift
  phase "tests $* in $dir"
  nice -n "${niceness:-0}" ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

everything_in_main() {
  configure_main
  phase "building $build"
  nice -n 4 cmake --build "$build"
  tests "$build"
}

program_build() {
  configure_main
  phase "building $build (the program)"
  QV_JOB_TOKENS="" cmake --build "$build" --target quorvale-desktop-shell
}

rest_of_main_build() {
  phase "building $build (display tests, benchmarks)"
  nice -n 4 cmake --build "$build" --target qv_gui_tests unpack_bench qv_bare_window
}

waiting_tests() { tests "$build" -L waits; }
main_tests() { tests "$build" -L "e2e|gui" -LE waits; }

# The unit tests give way to the end-to-end and display tests, which mostly
# wait on the shell: the sooner those end, the less the shells paint. A tree
# marks that it is built (<tree>.built) before its tests.
memory_tree() {
  sanitized_build "$memory" address,undefined qv_unit_tests qv_threaded_tests
  touch "$memory.built"
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  niceness=10 tests "$memory" -L unit
}

thread_tree() {
  sanitized_build "$threads" thread qv_threaded_tests
  touch "$threads.built"
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  niceness=10 tests "$threads" -L threaded
}

# Every compile and link but the program's takes a token from one pool of one
# per processor (tools/job-token.sh); this shell keeps the FIFO open, so that
# the tokens last while no build holds it.
export QV_JOB_TOKENS="$PWD/$build.job-tokens"
rm -f "$QV_JOB_TOKENS"
mkfifo "$QV_JOB_TOKENS"
exec 9<>"$QV_JOB_TOKENS"
printf '+%.0s' $(seq "$jobs") >&9
launchers=()
for language in C CXX; do
  launchers+=("-DCMAKE_${language}_COMPILER_LAUNCHER=$PWD/tools/job-token.sh"
              "-DCMAKE_${language}_LINKER_LAUNCHER=$PWD/tools/job-token.sh")
done
trap 'kill $(jobs -p) 2>/dev/null || true; rm -f "$QV_JOB_TOKENS"' EXIT

# step LOG FUNCTION: runs FUNCTION in the background, its output added to
# LOG; the step's process is in $!.
declare -A log_of
step() {
  "$2" >>"$1" 2>&1 &
  log_of[$!]=$1
}
# finish PID...: waits for those steps; a failed one fails the check.
status=0
finish() {
  local pid step_status
  for pid in "$@"; do
    step_status=0
    wait "$pid" || step_status=$?
    [ "$step_status" = 0 ] || { echo "*** ${log_of[$pid]%.log}: failed (status $step_status)"; status=$step_status; }
  done
}
logs=("$build.log")
[ "$sanitizers" = 0 ] || logs+=("$build.waiting.log" "$memory.log" "$threads.log")
rm -f "${logs[@]}"
end() {
  cat "${logs[@]}"
  phase "done"
  exit "$status"
}

if [ "$sanitizers" = 0 ]; then
  step "$build.log" everything_in_main
  finish $!
  end
fi

# The builds, side by side. The program comes first of all, outside the token
# pool; the end-to-end tests that mostly wait out a long limit (labelled
# "waits") start as soon as it is built. Each sanitizer tree runs its unit
# tests once it is built, on what the other builds leave; the other
# end-to-end and display tests wait for every build, as tests beside the
# compilers take longer and a shell that lives longer keeps painting.
rm -f "$memory.built" "$threads.built"
step "$build.log" program_build
program=$!
step "$memory.log" memory_tree
memory_step=$!
step "$threads.log" thread_tree
threads_step=$!
finish "$program"
[ "$status" = 0 ] || { finish "$memory_step" "$threads_step"; end; }
step "$build.waiting.log" waiting_tests
waiting=$!
step "$build.log" rest_of_main_build
rest_build=$!
finish "$rest_build"
# A tree whose step has ended without its mark failed to build.
while [ ! -e "$memory.built" ] && kill -0 "$memory_step" 2>/dev/null; do sleep 0.2; done
while [ ! -e "$threads.built" ] && kill -0 "$threads_step" 2>/dev/null; do sleep 0.2; done
if [ "$status" = 0 ] && [ -e "$memory.built" ] && [ -e "$threads.built" ]; then
  step "$build.log" main_tests
  finish $!
fi
finish "$waiting" "$memory_step" "$threads_step"
end
