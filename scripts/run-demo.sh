#!/usr/bin/env bash
# Installs what is missing, builds build/player, makes a demo device root in
# build/demo-root and runs the player on it in the foreground until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
tools/make-device-root.sh build/demo-root
export KQ_ROOT="$PWD/build/demo-root"
echo "device root: $KQ_ROOT"
exec build/player /nand2/ui.swf
