// Fixtures of the lyrics tests: UTF-8 / UTF-16 helpers, the synchronised list
// as (time, text) rows, python's own parse of an LRC text, LDB frames built
// from their layout, and a reset of the lyric stores between cases.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using LyricRows = std::vector<std::pair<uint32_t, std::string>>;

std::string lyrics_utf8(const unsigned short* units, int count);
std::u16string lyrics_utf16(const std::string& utf8);
// Every text of the synchronised list, in list and slot order.
LyricRows lyrics_sync_rows(bool strip_line_ends = false);
// The unsynchronised lines as UTF-8.
std::vector<std::string> lyrics_unsync_lines();
// python3's parse of an LRC text with the stamp pattern
// \[(\d{1,3}):(\d\d)(?:\.(\d+))?\], grouped by time in file order, texts less
// their line ends; three-digit fractions as d1 d2 × 10 ms.
LyricRows python_lrc_rows(const std::string& lrc_utf8);
// Frees every store, resets the layout to its defaults and the LDB reader.
void lyrics_reset_stores();

// LDB frame pieces (the 64-byte header, one line record).
std::string ldb_header(uint32_t time_base_bits, int total_lines, int org_lines);
// The time base that ldb_header(bits, ...) gives.
uint32_t ldb_time_base(uint32_t time_base_bits);
// `raw_time` is the line's time in 10 ms plus the frame's time base.
std::string ldb_record(int type, uint32_t raw_time, const std::string& text_bytes);
std::string ldb_utf16le(const std::string& utf8);

// Files for seeds and fixtures, made by the real tools.
// Runs argv (its "{file}" replaced by a temporary host file holding `bytes`)
// and returns the file's bytes afterwards; "" when the tool failed.
std::string lyrics_tool_edit(const std::string& bytes, const std::vector<std::string>& argv);
// A small lame MP3 without tags.
std::string lyrics_plain_mp3();
// An LRC text with title tags, several stamps a line, blank lines, LF and CR LF.
const char* lyrics_sample_lrc();
std::string lyrics_iconv(const std::string& utf8, const char* codepage);
// A Lyrics3 version 2 block with IND flags `ind` and an LYR field.
std::string lyrics3_v2_block(const std::string& ind, const std::string& lyrics);
// The plain MP3 with `tail` appended and ID3v1 added by id3v2.
std::string lyrics_mp3_with_tail(const std::string& tail);
// The plain MP3 with a SYLT frame written by mutagen (v2.3, text encoding `enc`).
std::string lyrics_sylt_mp3(int enc);
