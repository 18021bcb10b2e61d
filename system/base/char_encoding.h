// Text conversion between the local code page of the display language,
// UTF-16LE (the program's own text, one unsigned short per unit) and UTF-8
// (what the UI movie receives), the code-page table they read, the reordering
// of right-to-left text for drawing, and the process-wide scratch buffers of
// their callers. No thread and no lock.
#pragma once

// Scratch buffers shared without a lock: a caller fills and consumes one within
// a single call. UTF8_Buffer is the usual destination of a conversion to UTF-8,
// Unicode_Buffer (150002 bytes) of UTF-16LE text being assembled. Whole files
// are staged in buffers of their own save or load, never in one of these.
//
// Both belong to the UI tick on the main thread, whose runs never overlap:
// the movie's commands (text/screen/ui_string.cpp's labels and their join,
// the settings menus' lists and title, the browser's list words, the music,
// system, effect and etc commands' texts) and the engine's font calls
// (ui_bridge/host/flash_porting_font.cpp). No other thread uses them: the
// decode-process and lyrics threads' "Unknown" (mdp_get_string), the library
// build's M3U titles and paths and the tag scan's words (tdb_get_string)
// are made in bytes of their own thread, and the keypads list their
// candidates in the commands' own buffer.
extern char UTF8_Buffer[150001];
extern unsigned short Unicode_Buffer[75001];

// Loads the table file of a display language from "/nand1/Codepage": 0 when all
// 65536 bytes were read, -1 otherwise (a missing file leaves the table as it
// was, a short one overwrites as much as it holds).
int CHAR_ENCODING_SetCodePage(int language);

// Destinations are sized by the caller: 2 bytes per source byte plus a 2-byte
// terminator for UTF-16LE; 3 bytes per unit plus one for UTF-8. Each result
// counts what was written without the terminator.
int CHAR_ENCODING_LocalToUniCode(unsigned short* dst, const char* src, int n);
int CHAR_ENCODING_LocalToUTF8(char* dst, const char* src, int n);
// At most 10240 source bytes are read.
int CHAR_ENCODING_UTF8ToUnicode(unsigned short* dst, const char* src, int n);
int CHAR_ENCODING_UnicodeToUTF8(char* dst, const unsigned short* src, int units);
// Drops U+000D; a count of 10240 or more reads up to 15360 units. The result
// also counts the terminator when the text ended with a zero unit.
int CHAR_ENCODING_UnicodeToUTF8WithoutCR(char* dst, const unsigned short* src, int units);
// Units before the first zero unit, looking at no more than 15360.
int CHAR_ENCODING_GetUnicodeLength(const unsigned short* text);

// Stores text of n bytes (at most 512, without zero units) in visual order for
// the left-to-right font engine (Hebrew display language).
void vUniCodeArabicReverse(unsigned short* text, int n);
// 1 when the unit at byte offset `offset` is an ASCII letter or digit, else 0.
int Unicode_IsNonArabic(const unsigned short* text, int offset);
