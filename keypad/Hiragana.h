// The romaji-to-kana converter of the Japanese keypad and its tables. The
// movie types one character at a time; latin letters wait in the pending
// string until they spell a romaji syllable, and finished kana move on to the
// engine kana, which the candidate pages query. Characters are 32-bit code
// points, one per UTF-16 unit. There is one converter, program-wide, used
// from the UI tick only.
#pragma once

#include "ft/ftj/kbj_api.h"

#include <map>
#include <string>
#include <vector>

// Latin letters not yet converted, and what waits behind them.
extern std::wstring g_strEn2Jp;
// The engine's query input: it grows only at its end, except by deleting and clearing.
extern std::wstring g_strJp;
// The candidate pages, in display order (emptying keeps their storage).
extern std::vector<kbj_result_info> g_vResultInfo;

// Filled by multi_lang_hiragana_Init, emptied by multi_lang_hiragana_Uninit.
extern std::map<std::wstring, std::wstring> g_en2JanMap;           // romaji to hiragana
extern std::map<wchar_t, wchar_t> g_Hiragana2katakana;             // kana to half-width katakana
extern std::map<wchar_t, std::wstring> g_Hiragana2katakana_special;  // voiced kana to base and mark

// Empties the converter and fills its tables; always 1.
int multi_lang_hiragana_Init();
// Empties the strings, the pages and the tables; always 1.
int multi_lang_hiragana_Uninit();
// Appends the first unit of text (at most 24 are read) and converts; always 1.
int multi_lang_hiragana_QueryAppendUTF16(const uint16_t* text);
// Deletes the last pending character, else the last engine kana, and converts; always 1.
int multi_lang_hiragana_QueryPopBack();
// Starts again from text (at most 24 units) as the pending string, one conversion step; always 1.
int multi_lang_hiragana_QueryUTF16(const uint16_t* text);
// Empties the strings and the pages; the tables stay.
void multi_lang_hiragana_clear_input_string();
// The engine kana and then the pending string as UTF-8: whole characters up to
// size - 1 bytes, then a NUL. 0; -1 (buffer untouched) when both are empty, or
// for a null buffer or size 0.
int multi_lang_hiragana_get_input_string(char* buffer, unsigned size);
// The candidate pages as one "|"-joined UTF-8 text: words written, 0 when
// none, -1 for a null buffer.
int multi_lang_hiragana_GetCands(char* buffer, unsigned size);

// Rebuilds g_vResultInfo for g_strJp; run by every conversion step. The
// first page holds the kana as typed and its katakana forms, then come the
// engine's conversions and its predictions, each word once.
void MatchJp();
// Every page of one engine pass (sentence conversion on or off) appended to
// pages; the candidates received.
int matchJapanese(const uint16_t* kana, std::vector<kbj_result_info>& pages, int sentence);
// Removes the first entry whose word is this one: 1, or 0 when there is none.
int Distinct(std::vector<kbj_result_info>& pages, const uint16_t* word);
// Moves the leading entries of source behind those of destination, up to 10.
void FillResultCands(kbj_result_info& destination, kbj_result_info& source);
// Appends the pages to g_vResultInfo, topping up its last page first.
void Adhesive(std::vector<kbj_result_info>& pages);

// Half-width katakana in place: 1 when anything was replaced.
int Hiragana2katakanaHalf(std::wstring& text);
// Full-width katakana in place (hiragana U+3041..U+309F raised by 0x60): 1
// when anything was raised.
int hiragana_to_katakana_full(std::wstring& text);

// UTF-8 of a converter string: whole characters while they fit in limit bytes.
std::string hiragana_utf8(const std::wstring& text, size_t limit = std::string::npos);
