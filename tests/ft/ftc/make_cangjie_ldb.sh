#!/bin/sh
# Makes the cangjie test image (language 137) for the tests:
#   make_cangjie_ldb.sh MAKE-CHINESE-LDB CANGJIE-CODES-PY OUTPUT
# Its codes come from libcangjie2-data's cangjie.db, its stroke tables from
# rime-data-stroke (LGPL-3), so it is made here in the build tree and never
# shipped. Without them it removes OUTPUT and says so; its tests then skip.
set -eu
for f in /usr/share/libcangjie/cangjie.db /usr/share/rime-data/stroke.dict.yaml \
         /usr/share/unicode/Unihan_IRGSources.txt.bz2 /usr/share/unicode/Unihan_Readings.txt.bz2; do
  if [ ! -r "$f" ]; then
    rm -f "$3"
    echo "make_cangjie_ldb: $f is missing; the cangjie test image is not made" >&2
    exit 0
  fi
done
/usr/bin/python3 "$2" "$3.codes"
"$1" --with-lgpl-shape-tables --cangjie "$3.codes" "$3"
rm -f "$3.codes"
