// Text encodings of lyrics: the UTF-8 test (the library also uses it to pick
// the encoding of cue sheets and M3U lists), UTF-8 to UTF-16LE, and text in
// the code page of the display language to UTF-16LE.
#pragma once

// 1 when the bytes hold at least one well-formed multi-byte UTF-8 sequence and
// no malformed one; 0 for pure 7-bit text, a malformed sequence, a null
// pointer or a length of 0 or less.
int check_utf(const unsigned char* bytes, int length);

// Converts at most `length` bytes of UTF-8 (up to a 0 byte) into UTF-16LE
// units; bytes written (0 for a null argument, a length of 0 or less, or an
// empty text). `out` holds at least `length` units.
int convert_utf2uni(const unsigned char* utf8, unsigned short* out, int length);

// Converts `length` bytes in the code page of the display language into
// UTF-16LE, writing at most 2 × length bytes; -1 for failure or a null
// argument, else 0 or more.
int convert_ansi2uni(const char* text, unsigned short* out, int length);

// The code page convert_ansi2uni reads for a display language.
const char* lyrics_codepage_of_language(int language);
