#!/usr/bin/env bash
# Installs everything, builds the project with warnings as errors, runs every test, then builds
# the core again under AddressSanitizer and UndefinedBehaviorSanitizer and runs its tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEL_WERROR=ON
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 900)
# The capture suites again on PipeWire, the sound server most desktops run.
(cd build && SORVEL_TEST_SOUND_SERVER=pipewire ctest --output-on-failure -j "$jobs" --timeout 900 \
    -R '^Core(CaptureEngine\.|Platform\.PulseAudio)')

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORVEL_WERROR=ON \
    -DSORVEL_SANITIZE=ON -DSORVEL_BUILD_APP=OFF -DSORVEL_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-sanitize && ctest --output-on-failure -j "$jobs" --timeout 1800 -L core -E NoSanitize)
