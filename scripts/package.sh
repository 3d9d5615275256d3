#!/usr/bin/env bash
# Makes the Debian package of Pagelot: builds build/main as a release and runs CPack over it.
# The package lands in build/main/package/pagelot_VERSION-1_ARCH.deb; install it with
#   sudo apt install ./build/main/package/pagelot_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/main -j "$(nproc)"
rm -rf build/main/package
cpack --config build/main/CPackConfig.cmake -B build/main/package >/dev/null
rm -rf build/main/package/_CPack_Packages
ls build/main/package/pagelot_*.deb
