#!/bin/sh
# Makes the Chinese image with the shape tables for the tests:
#   make_shape_ldb.sh MAKE-CHINESE-LDB OUTPUT
# The stroke and wubi tables are LGPL-3 data (rime-data-stroke, rime-data-wubi;
# the radicals are placed by Unihan's kRSUnicode of unicode-data),
# so this image is made here in the build tree and never shipped. Without the
# tables it removes OUTPUT and says so; the tests that need the image then skip.
set -eu
for f in /usr/share/rime-data/stroke.dict.yaml /usr/share/rime-data/wubi86.dict.yaml \
         /usr/share/unicode/Unihan_IRGSources.txt.bz2; do
  if [ ! -r "$f" ]; then
    rm -f "$2"
    echo "make_shape_ldb: $f is missing; the image with shape tables is not made" >&2
    exit 0
  fi
done
exec "$1" --with-lgpl-shape-tables "$2"
