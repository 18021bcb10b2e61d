#!/usr/bin/env bash
# Makes a fresh device root: the partitions and the board files the player uses.
# Usage: tools/make-device-root.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
root="$1"
rm -rf "$root"
mkdir -p "$root"/nand1 "$root"/nand2 "$root"/sd

# Code-page tables of the display languages, generated from glibc's iconv by
# kq_codepage_tables: the program named by KQ_CODEPAGE_TOOL, else the one of the
# normal build, else a copy compiled here for this run.
here="$(cd "$(dirname "$0")" && pwd)"
tool="${KQ_CODEPAGE_TOOL:-}"
if [ -z "$tool" ] && [ -x "$here/../build/tools/kq_codepage_tables" ] \
   && [ "$here/../build/tools/kq_codepage_tables" -nt "$here/codepage_tables.cpp" ]; then
  tool="$here/../build/tools/kq_codepage_tables"
fi
if [ -z "$tool" ]; then
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  c++ -std=c++17 -O1 -o "$scratch/kq_codepage_tables" "$here/codepage_tables.cpp"
  tool="$scratch/kq_codepage_tables"
fi
mkdir -p "$root"/nand1/Codepage
"$tool" "$root"/nand1/Codepage

# Partition table answered by the board's statfs: a 256 GB user partition and a
# 128 GB card, large enough for the AI features.
mkdir -p "$root"/proc
cat > "$root"/proc/kq_partitions <<'TABLE'
# mount block_size blocks free_blocks fs_magic
/nand2 4096 62500000 50000000 0x4d44
/sd 32768 3906250 3000000 0x4d44
TABLE

# System settings and their copy (32000 bytes, volume trim 100 at byte 0): a root
# without them is in factory mode.
for f in "$root"/nand1/system_setting.cfg "$root"/nand1/system_setting.cfg.bk; do
  { printf '\144\000\000\000'; head -c 31996 /dev/zero; } > "$f"
done

# The power-state attribute reads "on" while the board is awake.
mkdir -p "$root"/sys/power
echo on > "$root"/sys/power/state
