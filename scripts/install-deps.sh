#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the player need.
# Safe to run again: it does nothing when all of them are present.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ccache
  # the cue-sheet scanner and grammar
  flex bison
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libasound2-dev libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libvorbisidec-dev
  # fuzzing: clang and its runtimes, which hold libFuzzer
  clang libclang-rt-14-dev
  # every tree links with lld when it is there: a third of the link time
  lld
  # run and test: the ALSA tools, real encoders and reference decoders for the test media
  python3 alsa-utils ffmpeg sox libsox-fmt-all flac lame vorbis-tools
  python3-mutagen id3v2
  # the file-database tests watch the library tool's opens, reads and writes
  strace
  atomicparsley
  # the tag database: SQLite 3, and its command-line shell for the tests' checks
  libsqlite3-dev sqlite3
  # album art: JPEG and PNG decoding, and djpeg as the tests' reference decoder
  libjpeg62-turbo-dev libpng-dev libjpeg-turbo-progs
  # the WavPack reader's library, and its encoder and reference decoder for the tests
  libwavpack-dev wavpack
  # the DSD conversion reference of the tests (tests/support/dsd_reference.py)
  python3-numpy
  # the Chinese dictionary's source, and the peers its checks compare with
  rime-data-pinyin-simp unicode-data python3-crcmod rime-data-double-pinyin python3-jieba elpa-pyim-basedict
  # the stroke, wubi and cangjie tables of the test images made at test time (never shipped)
  rime-data-stroke rime-data-wubi libcangjie2-data
  # make-chinese-ldb reads Unihan's compressed files for the radicals and tones
  libbz2-dev
  # NAIST-jdic's words: the Japanese dictionary image and the engine's
  # real-data test images; MeCab and the Japanese manual pages for the image's
  # word frequencies and its checks; JUMAN's basic vocabulary, which the
  # image's values weigh
  mecab-naist-jdic-eucjp mecab manpages-ja manpages-ja-dev juman-dic
  # Debian's guides in Japanese, which the image's counts also read and whose
  # held-out documents the prose check converts; IPAdic, the check's second cut
  maint-guide-ja developers-reference-ja debian-policy-ja aptitude-doc-ja debian-edu-doc-ja mecab-ipadic
  # the alphabetic engine's English test image and its look oracle
  wamerican bsdextrautils
  # the traditional keypad's table (opencc_dict, OpenCC's data) and the peers of
  # the keypads' checks
  opencc libopencc-data kakasi manpages-zh
  # the UI engine: compressed movies (zlib), and the real movies and the SWF
  # parser its container checks compare with
  zlib1g-dev haxe python3-yaswfp
  # the font engine: FreeType, the device-like test fonts, and the reference
  # and face builders of its checks
  libfreetype-dev fonts-wqy-microhei fonts-wqy-zenhei fonts-dejavu-core
  python3-freetype python3-fonttools fonttools fontconfig
  # the tag scan's peer: mpd run headless, and its client
  mpd mpc
  # the system screens' peer: imagemagick composes the expected screens
  imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# Refresh the package lists when they are missing or older than a day.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mtime -1 2>/dev/null | head -1)" ]; then
  $sudo apt-get update -q
fi
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
