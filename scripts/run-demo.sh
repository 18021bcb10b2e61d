#!/usr/bin/env bash
# Installs what is missing, builds build/player and build/tools/play, makes a
# demo device root in build/demo-root, plays its demo tracks gaplessly to
# "kqout" (the paced device: in real time, or KQ_ALSA_SPEED times faster) and
# saves what reached the device as a WAV file beside the demo root
# (build/demo-capture.wav), outside its music folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
tools/make-device-root.sh build/demo-root
export KQ_ROOT="$PWD/build/demo-root"
echo "device root: $KQ_ROOT"

tracks=(/nand2/Music/Demo/01-glide.wav /nand2/Music/Demo/02-glide.flac /nand2/Music/Demo/03-glide.flac)
status=0
build/tools/play "${tracks[@]}" 2>"$KQ_ROOT/play.log" || status=$?
echo "play exited with status $status (its diagnostics: $KQ_ROOT/play.log)"

# The capture is raw, in the format the device was last configured for.
params="$(grep '^hw_params' "$KQ_ROOT/capture/kqout.log" | tail -n 1)"
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$params"; }
case "$(field format)" in
  S16_LE) bits=16 ;;
  S32_LE) bits=32 ;;
  *) echo "unknown capture format in $KQ_ROOT/capture/kqout.log" >&2; exit 1 ;;
esac
wav="$(dirname "$KQ_ROOT")/demo-capture.wav"
sox -q -t raw -e signed-integer -L -b "$bits" -c "$(field channels)" -r "$(field rate)" \
  "$KQ_ROOT/capture/kqout.raw" "$wav"
echo "what reached \"kqout\": $wav"
exit "$status"
