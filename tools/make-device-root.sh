#!/usr/bin/env bash
# Makes a fresh device root: the partitions and the board files the player uses.
# Usage: tools/make-device-root.sh DIR
#        tools/make-device-root.sh --board DIR   (only adds the board's device
#        and sysfs files to an existing root)
set -euo pipefail

# The board's device and sysfs files: the input devices as FIFOs (the player
# reads them, send-input writes them), the LED and backlight files and the
# touch driver's reboot attribute, all empty, and the board's ioctl control
# nodes (empty files; the player's requests are logged in capture/).
board_files() {
  local root="$1"
  mkdir -p "$root"/dev/input "$root"/capture
  : > "$root"/dev/kq_ioctl
  # The screen: 480 x 800 RGB565, all zero (sparse); fb-png shows it.
  [ -f "$root"/dev/fb0 ] || truncate -s 768000 "$root"/dev/fb0
  for n in 1 2 3 4; do
    [ -p "$root/dev/input/event$n" ] || { rm -f "$root/dev/input/event$n"; mkfifo "$root/dev/input/event$n"; }
  done
  local f
  for f in sys/class/leds/lcd-backlight/brightness \
           sys/class/leds/status-led/trigger sys/class/leds/status-led/repeatstate \
           sys/class/leds/status-led1/trigger sys/class/leds/status-led1/repeatstate \
           sys/kq_touch/reboot; do
    mkdir -p "$(dirname "$root/$f")"
    : > "$root/$f"
  done
  device_files "$root"
}

# The battery, charger, SD slot, USB, jack and accelerometer files with the
# values of a device on a desk: on battery and full, no card, no cable,
# headphones in, lying flat. The player keeps the battery files open and
# re-reads them in place, so an event is a rewrite of the file's contents.
device_files() {
  local root="$1"
  set_file() {
    mkdir -p "$(dirname "$root/$1")"
    printf '%s\n' "$2" > "$root/$1"
  }
  set_file sys/class/power_supply/ac/online 0
  set_file sys/class/power_supply/charger/status Discharging
  set_file sys/class/power_supply/battery/capacity 100
  set_file sys/class/power_supply/battery/voltage_now 4200000
  set_file sys/class/mmc_host/mmc1/device/sd_attach 0
  set_file sys/devices/virtual/detect_pin/kq_ioctl/detect 0
  set_file sys/devices/virtual/power_supply/charger/usb_status 0
  set_file sys/class/detect_pin/kq_ioctl/usbdac 0
  mkdir -p "$root"/sys/devices/platform/soc-dwc3.0/dwc3.0/gadget/lun1
  : > "$root"/sys/devices/platform/soc-dwc3.0/dwc3.0/gadget/lun1/file
  set_file sys/class/switch/earphone/state 1
  set_file sys/class/input/input0/enable 0
  # Accelerometer node: its text "X Y" is read at each request.
  set_file dev/sensor "0 0"
  : > "$root"/dev/rtc0
  # The board's unique identifier, made once per root.
  mkdir -p "$root"/proc
  if [ ! -s "$root"/proc/kq_unique_id ]; then
    od -An -tx1 -N16 /dev/urandom | tr -d ' \n' > "$root"/proc/kq_unique_id
    echo >> "$root"/proc/kq_unique_id
  fi
}

usage() {
  cat <<'USAGE'
Usage: make-device-root.sh DIR
       make-device-root.sh --board DIR

Makes DIR a fresh device root for the player (KQ_ROOT=DIR): the internal
storage and card folders, the fonts, settings and partition table, the
album-art image, the board's device and sysfs files, the demo UI movie and
demo tracks. DIR is removed first.
With --board, only adds the board's device and sysfs files to an existing root.

  -h, --help   print this text and exit
USAGE
}

if [ $# -eq 1 ] && { [ "$1" = "--help" ] || [ "$1" = "-h" ]; }; then
  usage
  exit 0
fi
if [ $# -eq 2 ] && [ "$1" = "--board" ]; then
  [ -d "$2" ] || { echo "$0: no device root $2" >&2; exit 2; }
  board_files "$2"
  exit 0
fi
[ $# -eq 1 ] || { echo "usage: $0 DIR | --board DIR (--help tells more)" >&2; exit 2; }
root="$1"
# An option where the folder belongs is a mistake, never a folder to remove.
case "$root" in
  -*) echo "$0: unknown option $root (--help tells the usage)" >&2; exit 2 ;;
  "" | /) echo "$0: refusing to make a device root of '$root'" >&2; exit 2 ;;
esac
rm -rf -- "$root"
mkdir -p "$root"/nand1 "$root"/nand2 "$root"/sd
# The tag database's folder of cached album images.
mkdir -p "$root"/nand2/System/.ALBUMIMG

# A host tool of ours: the program named by the given variable, else the one
# of the normal build when it is newer than its first source, else a copy
# compiled here for this run. Prints its path.
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
host_tool() {
  local given="$1" name="$2" first="$3"
  shift 3
  if [ -n "$given" ]; then
    echo "$given"
  elif [ -x "$here/../build/tools/$name" ] && [ "$here/../build/tools/$name" -nt "$here/$first" ]; then
    echo "$here/../build/tools/$name"
  else
    c++ -std=c++17 -O1 -I"$here/.." -o "$scratch/$name" "$here/$first" "$@"
    echo "$scratch/$name"
  fi
}

# Code-page tables of the display languages, generated from glibc's iconv by
# kq_codepage_tables (KQ_CODEPAGE_TOOL names one).
tool="$(host_tool "${KQ_CODEPAGE_TOOL:-}" kq_codepage_tables codepage_tables.cpp)"
mkdir -p "$root"/nand1/Codepage
"$tool" "$root"/nand1/Codepage

# The system font: Debian's WenQuanYi Micro Hei collection (fonts-wqy-microhei)
# stands in for the device's own; the player selects its first face.
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
if [ -f "$font" ]; then
  cp "$font" "$root"/nand1/Tarsa_Gothic_0707.ttf
else
  echo "$0: $font missing: the player will run without a font" >&2
fi

# Partition table answered by the board's statfs: a 256 GB user partition,
# large enough for the AI features. No card is in the slot; inserting one is
# listing "/sd" (the commented line, a 128 GB card) and writing 1 to sd_attach.
mkdir -p "$root"/proc
cat > "$root"/proc/kq_partitions <<'TABLE'
# mount block_size blocks free_blocks fs_magic
/nand2 4096 62500000 50000000 0x4d44
# /sd 32768 3906250 3000000 0x4d44
TABLE

# The lyrics overlay plane: its device and memory stand-ins, and the memory
# table naming the plane's 480 x 800 x 2 bytes.
mkdir -p "$root"/dev
: > "$root"/dev/overlay1
: > "$root"/dev/mem
cat > "$root"/proc/pmap <<'PMAP'
0x8c000000 0x01000000 fb0
0x8e000000 0x000bb800 overlay1
0x8e100000 0x00200000 vpu
PMAP

# System settings and their copy (32000 bytes, volume trim 100 at byte 0): a root
# without them is in factory mode.
for f in "$root"/nand1/system_setting.cfg "$root"/nand1/system_setting.cfg.bk; do
  { printf '\144\000\000\000'; head -c 31996 /dev/zero; } > "$f"
done

# The image the UI engine is handed for every album-art pseudo file, held
# open by the player from start-up to power-off: a small grey JPEG.
mkdir -p "$root"/nand1/Etc
if command -v cjpeg >/dev/null; then
  { printf 'P5\n16 16\n255\n'; head -c 256 /dev/zero | tr '\0' '\200'; } \
    | cjpeg -grayscale -quality 75 > "$root"/nand1/Etc/NOT_DELETE_ME.jpg
else
  echo "$0: cjpeg missing: no album-art image (libjpeg-turbo-progs)" >&2
fi

# The power-state attribute reads "on" while the board is awake.
mkdir -p "$root"/sys/power
echo on > "$root"/sys/power/state

board_files "$root"

# The demo UI movie "/nand2/ui.swf" for the stand-in engine: its strip counts
# the frames and a label is drawn in the system font; the play key (down)
# calls fscommand2 "KeyAudPlay" and paints a blue panel, its release paints
# the panel orange; the next key browses the folder view to the demo folder,
# plays its first track and, on release, draws that track's album art
# ("0.MU0", the folder's cover.jpg) below the panel (KQ_MKSWF_TOOL names a
# mkswf).
mkswf="$(host_tool "${KQ_MKSWF_TOOL:-}" mkswf swf_write.cpp "$here/mkswf.cpp" "$here/whole_file.cpp" -lz)"
"$mkswf" -z -r 30 -f 300 -b 202040 -o "$root"/nand2/ui.swf <<'SCRIPT'
on start: log demo movie started
on start: rect 40 300 400 200 404040
on start: text 40 240 32 0 FFFFFF "kqplayer demo"
key down 0x2000: fsc2 KeyAudPlay -> $played
key down 0x2000: rect 40 300 400 200 0080FF
key up 0x2000: rect 40 300 400 200 FF8000
key down 0x2500: fsc2 EtcBrwSetCategory 0
key down 0x2500: fsc2 EtcBrwSetNextStage 0 stage
key down 0x2500: fsc2 EtcBrwSetNextStage 0 stage
key down 0x2500: fsc2 EtcBrwSetNextStage 0 stage
key down 0x2500: fsc2 EtcBrwSetNextStage 0 stage
key up 0x2500: image 0.MU0 90 500
every 300 frames: log 300 frames shown
SCRIPT

# Demo tracks: one continuous signal (two gliding tones) cut sample-exactly into
# three tracks at offsets that are no multiple of any frame size, as WAV and
# FLAC, so that a gapless play of all three gives the signal back unbroken.
if command -v sox >/dev/null && command -v flac >/dev/null; then
  demo="$root"/nand2/Music/Demo
  mkdir -p "$demo"
  work="$(mktemp -d)"
  sox -q -D -r 44100 -n -b 16 -c 2 "$work/signal.wav" synth 9 sine 220-660 sine 330-990 vol 0.4
  sox -q "$work/signal.wav" "$demo/01-glide.wav" trim 0s 130001s
  sox -q "$work/signal.wav" "$work/02.wav" trim 130001s 131999s
  sox -q "$work/signal.wav" "$work/03.wav" trim 262000s
  flac -s -f -o "$demo/02-glide.flac" "$work/02.wav"
  flac -s -f -o "$demo/03-glide.flac" "$work/03.wav"
  # The folder's picture, the album art of all three.
  if command -v ffmpeg >/dev/null; then
    ffmpeg -v error -f lavfi -i testsrc2=size=320x320 -frames:v 1 -q:v 3 "$demo/cover.jpg"
  fi
  rm -rf "$work"
else
  echo "$0: sox or flac missing: no demo tracks" >&2
fi
