#!/usr/bin/env bash
# Makes a fresh device root: the partitions and the board files the player uses.
# Usage: tools/make-device-root.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
root="$1"
rm -rf "$root"
mkdir -p "$root"/nand1 "$root"/nand2 "$root"/sd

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
