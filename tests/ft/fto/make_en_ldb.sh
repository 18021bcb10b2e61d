#!/bin/sh
# Makes the English test image from wamerican's word list:
#   make_en_ldb.sh MAKE-ALPHA-LDB OUTPUT
# Language 1, case bits, the apostrophe as punctuation, and a telephone keypad:
# U+E031 the apostrophe, U+E032..U+E039 the letter groups, each followed by
# the accented letters of its base letters. Without the word list it removes
# OUTPUT and says so; the tests that need the image then skip.
set -eu
words=/usr/share/dict/american-english
if [ ! -r "$words" ]; then
  rm -f "$2"
  echo "make_en_ldb: $words is missing (package wamerican); the English image is not made" >&2
  exit 0
fi
exec "$1" --language 1 --punctuation "'" \
  --key "E031='" \
  --key "E032=abcáâäåç" \
  --key "E033=defèéê" \
  --key "E034=ghií" \
  --key "E035=jkl" \
  --key "E036=mnoñóôö" \
  --key "E037=pqrs" \
  --key "E038=tuvûü" \
  --key "E039=wxyz" \
  "$words" "$2"
