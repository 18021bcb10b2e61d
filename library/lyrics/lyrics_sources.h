// Lyric sources other than LDB frames: an LRC file beside the track, a
// Lyrics3 tag at the end of the file and the ID3v2 lyric frames the metadata
// reader located. Each converts its text to UTF-16LE into the text store and
// either parses time stamps into the synchronised lines or splits the text
// into unsynchronised lines.
#pragma once

// 1 when lyrics were loaded, else 0.
int LRC_Check(const char* path);
int Lyrics3_Check(const char* path);
int ID3v2_Check(const char* path);

// Kinds of time-stamped text.
enum {
    LYRICS_TEXT_LRC = 2,
    LYRICS_TEXT_LYRICS3 = 3,
};

// Parses the text store into synchronised lines; 1 when a text was stored.
int lyrics_common_sync_parse_lyrics(int kind);
// Milliseconds of a stamp's digits; `minute_digits` is the number of digits
// before the stamp's colon (0 when it had none). 0 for fewer than 3 digits.
unsigned lyrics_common_sync_convert_timestamp(const unsigned short* digits, int count, int minute_digits);
// Converts Lyrics3 text into the text store; 1 done, 0 out of memory.
int Lyrics3_ConvertEncoding(const unsigned char* data, int length);
// Decimal value of `count` characters; -1 when one is not a digit; 0 for a
// count of 0 or less.
int Lyrics3_GetBlockSize(const char* text, int count);
