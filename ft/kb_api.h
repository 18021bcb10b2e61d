// The input-method engine library's public face: the handle, the load record,
// the result codes and the operations common to every engine. A caller loads
// one instance from a dictionary image it lends, configures it, queries it
// through the engine's own query function and unloads it.
#pragma once

#include <cstdint>

// Opaque and pointer-sized: the address of the instance.
typedef void* kb_handle;

// One image block lent by the caller.
struct kb_db_info {
    void* data;
    uint32_t size;
};

// The load record; the instance keeps its own copy.
struct kb_load_info {
    int32_t language;
    kb_db_info ldb;   // main dictionary, read in place while the instance lives
    kb_db_info udb;   // user dictionary, written in place; null data or zero size: none
    void* eldb;       // extended dictionary; must be null
    uint8_t reserved[128];
};

struct kb_version {
    int32_t major;
    int32_t minor;
    int32_t patch;
};

// The library's version, also the newest image version it accepts.
constexpr int32_t KB_VERSION_MAJOR = 2;
constexpr int32_t KB_VERSION_MINOR = 12;
constexpr int32_t KB_VERSION_PATCH = 2;

// Language ids with an engine of their own; every other id goes to the
// alphabetic engine, whose image must carry the same id.
enum : int32_t {
    KB_LANG_JAPANESE = 53,
    KB_LANG_CHINESE = 135,  // the embedded Chinese dictionary's id
    KB_LANG_CHINESE_137 = 137,
    KB_LANG_CHINESE_138 = 138,
};

// The input modes the player's keypads query.
enum : int32_t {
    KB_MODE_PINYIN = 1,
    KB_MODE_KANA = 14,
};

enum : int {
    KB_OK = 0,
    KB_ERR_FAIL = -1,
    KB_ERR_NOT_LOADED = -2,
    KB_ERR_NO_MEMORY = -3,
    KB_ERR_BAD_LDB = -5,
    KB_ERR_BAD_UDB = -6,
    KB_ERR_BAD_ARG = -8,
    KB_ERR_UNSUPPORTED = -9,
    KB_ERR_BAD_HANDLE = -10,
    KB_ERR_NO_UDB = -11,
    KB_ERR_BAD_INPUT = -12,
    KB_ERR_NO_KEYMAP = -13,
    KB_ERR_NOT_FOUND = -14,
    KB_ERR_TABLE_FULL = -15,
    KB_ERR_NOT_SYLLABLE = -16,
    KB_ERR_IN_LDB = -17,
    KB_ERR_IN_UDB = -18,
};

// Keys are the private-use characters U+E000 + k, k = 0..255.
constexpr uint16_t KB_KEY_FIRST = 0xE000;
constexpr uint16_t KB_KEY_LAST = 0xE0FF;
constexpr int KB_KEYMAP_MAX_KEYS = 128;
constexpr int KB_KEY_MAX_SYMBOLS = 39;

struct kb_keymap_key {
    uint16_t key;
    uint16_t symbols[KB_KEY_MAX_SYMBOLS];  // zero-terminated when shorter
    uint8_t primary;                       // leading symbols that are primary; 0 reads as 1
};

// A keymap as the caller sees it.
struct kb_keymap {
    uint32_t flags;
    uint32_t mode;
    uint32_t count;
    kb_keymap_key keys[KB_KEYMAP_MAX_KEYS];
};

// Every operation answers KB_OK or one of the negative codes above.
int iKB_get_version(kb_version* version);
int iKB_load(kb_handle* handle, const kb_load_info* info);
int iKB_unload(kb_handle handle);
int iKB_get_config(kb_handle handle, uint32_t* config);
int iKB_set_config(kb_handle handle, uint32_t config);
int iKB_get_keymap(kb_handle handle, int mode, kb_keymap* keymap);
int iKB_set_keymap(kb_handle handle, int mode, const kb_keymap* keymap);
int iKB_reset_keymap(kb_handle handle, int mode);
int iKB_custom_match(kb_handle handle, int a, int b, int c);
int iKB_udb_commit(kb_handle handle, const uint16_t* word);
int iKB_udb_commit_ex(kb_handle handle, const uint16_t* word, uint32_t flags);
int iKB_udb_delete(kb_handle handle, const uint16_t* word);
int iKB_udb_reset(kb_handle handle);
int iKB_udb_sync(kb_handle handle, const kb_db_info* info);
int iKB_udb_use_rate(kb_handle handle);
int iKB_udb_expand(kb_handle handle, const kb_db_info* info);
