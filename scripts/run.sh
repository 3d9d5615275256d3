#!/usr/bin/env bash
# The main job: builds everything, then shows a sample document in the installed viewer on a
# stand-in PC of its own, build/main/demo-machine, with the installation disk in drive A:: in a window
# when a display is available, otherwise headless, writing a PNG of the screen and printing its path.
# The machine is made and Pagelot installed into C:\PL with the real installer (a single-user
# installation, driven by a key script) the first time; later runs keep it, with its settings, and
# install again only a viewer that the build has changed (scripts/demo.sh).
#
#   scripts/run.sh [SAMPLE]         show SAMPLE (letter, fax, fine600, landscape, picture)
#   scripts/run.sh fresh [SAMPLE]   the same on a new machine (what earlier runs set is gone)
#   scripts/run.sh install          show the installer itself (in a window when there is a display)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/main -j "$(nproc)"
exec scripts/demo.sh build/main build/main/demo-machine "$@"
