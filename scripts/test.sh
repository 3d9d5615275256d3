#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the test build (warnings are errors) and the
# sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer), runs every test of both, and runs
# each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAGELOT_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DPAGELOT_WERROR=ON -DPAGELOT_SANITIZE=ON \
    -DPAGELOT_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
# Every test again, the end-to-end runs of the real programs included, but the Debian package (the test
# build's package is the one users get; its checks run the programs under strace, where LeakSanitizer
# cannot). The window tests' SDL2 brings libdbus, whose own allocations LeakSanitizer is told to pass
# over (silently: the window tests read standard error).
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" -E '^debian_package$'

if [ -f tests/fuzz/CMakeLists.txt ]; then
    cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAGELOT_FUZZ=ON -DPAGELOT_BENCH=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build build/fuzz -j "$jobs" --target fuzz_all
    ctest --test-dir build/fuzz --output-on-failure -L fuzz -j "$jobs"
fi
