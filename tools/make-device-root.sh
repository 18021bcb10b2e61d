#!/usr/bin/env bash
# Makes a fresh device root: the partitions and the board files the player uses.
# Usage: tools/make-device-root.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
root="$1"
rm -rf "$root"
mkdir -p "$root"/nand1 "$root"/nand2 "$root"/sd
# The power-state attribute reads "on" while the board is awake.
mkdir -p "$root"/sys/power
echo on > "$root"/sys/power/state
