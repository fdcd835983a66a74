#!/usr/bin/env bash
# Installs everything, builds the project with warnings as errors and runs every test, runs the
# capture suites again on PipeWire, then builds the core and the application again under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the core's tests and the application's
# headless ones (label app-headless: a session bus, Qt offscreen, no X server; and the stores).
# Each phase prints the time taken so far and the load. SORVEL_TEST_JOBS overrides how many test
# processes run at once.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
phase() {
    local elapsed=$((SECONDS - started))
    printf '== %s (at %d min %02d s; load %s)\n' "$*" $((elapsed / 60)) $((elapsed % 60)) \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
}

phase "installing the dependencies"
bash scripts/install-deps.sh

cores=$(nproc)
# One test process more than there are cores: the cases are mostly busy, but each also waits
# for its private session bus, X server and sound server to start.
test_jobs=${SORVEL_TEST_JOBS:-$((cores + 1))}
# Generated fixtures (speech-model checkpoints) are made once and shared by both builds' tests.
export SORVEL_TEST_CACHE_DIR=$PWD/build/test-cache

# No debug information: even line tables cost a fifth of the compile time of the many test
# programs, and a failing case names its file and line itself. The sanitizer build below keeps
# line tables, where the reports need them.
phase "building"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEL_WERROR=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG"
cmake --build build -j "$cores"

phase "running every test"
(cd build && ctest --output-on-failure -j "$test_jobs" --timeout 900)
# The capture suites again on PipeWire, the sound server most desktops run.
phase "running the capture suites on PipeWire"
(cd build && SORVEL_TEST_SOUND_SERVER=pipewire ctest --output-on-failure -j "$test_jobs" \
    --timeout 900 -R '^Core(CaptureEngine\.|Platform\.PulseAudio)')

phase "building the core and the application under the sanitizers"
# Only the product's code is compiled again: the test code, which the sanitizers do not watch,
# is linked from the first build. Line tables are all the sanitizers' reports need.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORVEL_WERROR=ON \
    -DSORVEL_SANITIZE=ON -DSORVEL_BUILD_APP=ON -DSORVEL_BUILD_BENCH=OFF \
    -DSORVEL_TEST_CODE_FROM="$PWD/build" \
    -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1"
cmake --build build-sanitize -j "$cores"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$PWD/scripts/asan-suppressions.txt
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
phase "running the core's and the application's headless tests under the sanitizers"
(cd build-sanitize && ctest --output-on-failure -j "$test_jobs" --timeout 1800 \
    -L '^(core|app-headless)$' -E NoSanitize)
phase "done"
