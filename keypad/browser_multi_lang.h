// The keypad's language set-up, its one engine instance, and the text helpers
// between the movie's UTF-8 and the engines' UTF-16.
#pragma once

#include "ft/ftj/kbj_api.h"
#include "ft/kb_api.h"

#include <cstdint>

// Keypad languages (the display-language numbers of the settings).
enum : int {
    MULTI_LANG_JAPANESE = 8,
    MULTI_LANG_CHINESE_SIMPLIFIED = 11,
    MULTI_LANG_CHINESE_TRADITIONAL = 12,
};

constexpr uint32_t MULTI_LANG_CHINESE_UDB_BYTES = 32768;

extern kb_handle MULTI_LANG_task_handle;  // 0 when there is no instance
extern int MULTI_LANG_currentLang;
extern int MULTI_LANG_inputMode;
extern kb_load_info MULTI_LANG_load_info;
// Lent to the Chinese engine as its user dictionary, zeroed at every Chinese set-up.
extern uint32_t g_u32KBChineseUDB[MULTI_LANG_CHINESE_UDB_BYTES / 4];

// The dictionary images in read-only data, read in place.
extern "C" const uint32_t g_u32FTChineseLDB[];
extern "C" const uint32_t g_u32FTChineseLDB_bytes;
extern "C" const uint8_t g_u8FTJapaneseLDB[];
extern "C" const uint32_t g_u8FTJapaneseLDB_bytes;

// The language number, or -1 for another number or any failure.
int multi_lang_init(int language);
// The unload's code, or 0 without an instance.
int multi_lang_deinit();

wchar_t* UTF162wchar(wchar_t* dst, const uint16_t* src);
uint16_t* wchar2UTF16(uint16_t* dst, const wchar_t* src);
uint16_t* strcpyUTF16(uint16_t* dst, const uint16_t* src);
int strlenUTF16(const uint16_t* s);
// Null when absent; a zero character is never found.
uint16_t* strchrUTF16(const uint16_t* s, int c);
// -1, 0 or 1 by the first differing unit, unsigned.
int strcmpUTF16(const uint16_t* a, const uint16_t* b);

// UTF-16LE bytes to UTF-8, up to the first zero unit; the bytes written, no terminator.
int multi_lang_UTF16_to_UTF8(const void* src, int length, char* dst);
// UTF-8 bytes to UTF-16 units; the bytes written (2 per unit), no terminator.
int multi_lang_UTF8_to_UTF16(const char* src, int length, void* dst);

// The buffer where the Chinese search writes its list, registered by its
// user (at least MULTI_LANG_COMMON_BUFFER_BYTES; NULL, 0 withdraws it): the
// player's keypad command registers one of its own for each search.
constexpr unsigned MULTI_LANG_COMMON_BUFFER_BYTES = 32000;
void multi_lang_set_common_buffer(char* buffer, unsigned size);

// The Chinese candidates of a UTF-8 key string (digits are the 12-key pad's
// keys) as one "|"-joined UTF-8 list in the common buffer: the number of
// words, with *out set to the buffer when there is any; 0 for a keypad
// language that is not Chinese; -1 without a buffer or instance, or when the
// configuration cannot be read or set.
int multi_lang_match_chn(const char* utf8_keys, char** out);
// The simplified and the traditional keypad's searches of a key string of at
// most 24 units, zero-terminated.
int multi_lang_match_chn_sim(const uint16_t* keys, char** out);
int multi_lang_match_chn_tra(const uint16_t* keys, char** out);

int multi_lang_wrapper_iKB_get_config(kb_handle handle, uint32_t* config);
int multi_lang_wrapper_iKB_set_config(kb_handle handle, uint32_t config);
int multi_lang_wrapper_iKBJ_query(kb_handle handle, kbj_query_info* query, kbj_result_info* result);
