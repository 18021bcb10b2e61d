// The Chinese engine's public records and entry points: one query answers a
// page of candidates for a key input (or, with an empty input, for the
// continuation of the candidates already chosen), the user dictionary's
// commit, delete and walk, a character's input codes, and the fuzzy syllables.
#pragma once

#include "ft/kb_api.h"

#include <cstdint>

// With this magic in a result, its records go to the caller's ext_cands.
constexpr uint32_t KBC_EXT_CANDS_MAGIC = 0x20110407;
constexpr uint32_t KBC_PAGE_CANDS = 31;
constexpr uint32_t KBC_MAX_RESULTS = 400;
constexpr uint32_t KBC_MAX_ASSISTS = 32;

struct kbc_cand_info {
    uint16_t text[32];         // NUL-terminated, at most 31 units
    uint8_t key_counts[32];    // input positions each character consumed
    uint16_t encode[32];       // the input code it matched, NUL-terminated
    uint32_t flags;            // KBC_FLAG_ bits
    uint16_t word_indexes[32];
};

enum : uint32_t {
    KBC_FLAG_FUZZY = 0x01,      // matched through a reading other than its own
    KBC_FLAG_UDB = 0x08,        // user dictionary (sources 4 and 6)
    KBC_FLAG_ELDB = 0x20,       // extended dictionary (source 3)
    KBC_FLAG_UDB_ONLY = 0x40,   // a user word of its own (source 5)
};

struct kbc_cands_info {
    uint32_t count;
    uint32_t magic;
    kbc_cand_info cands[KBC_PAGE_CANDS];
    kbc_cand_info* ext_cands;
};

struct kbc_query_info {
    int32_t mode;
    uint16_t input[32];      // keys U+E000..U+E0FF and the mode's symbols, NUL-terminated
    kbc_cands_info selects;  // the candidates already chosen, in input order
    uint32_t start;          // first candidate of the page
    uint32_t count;          // candidates wanted
};

struct kbc_assist_info {
    uint16_t kind;
    uint16_t reserved;
    uint16_t text[8];
};

struct kbc_result_info {
    uint32_t count;  // written
    uint32_t magic;  // set by the caller
    kbc_cand_info cands[KBC_PAGE_CANDS];
    kbc_cand_info* ext_cands;
    uint32_t assist_count;
    kbc_assist_info assists[KBC_MAX_ASSISTS];
    uint32_t more;  // 1 when candidates remain after the page
};

// Candidate ids: the source in bits 29-31, an index in bits 0-28.
enum : uint32_t {
    FTC_SRC_WORD = 1,
    FTC_SRC_PHRASE = 2,
    FTC_SRC_ELDB = 3,
    FTC_SRC_UDB_SHARED = 4,
    FTC_SRC_UDB = 5,
    FTC_SRC_UDB_WORD = 6,
};
constexpr uint32_t FTC_ID_SOURCE_SHIFT = 29;
constexpr uint32_t FTC_ID_INDEX_MASK = 0x1FFFFFFF;

// The instance's configuration bits.
enum : uint32_t {
    FTC_CFG_CLASS_MASK = 0x1F,
    FTC_CFG_WORD_EXACT = 0x100,
    FTC_CFG_PHRASE = 0x200,
    FTC_CFG_SENTENCE = 0x400,
    FTC_CFG_UDB = 0x800,
    FTC_CFG_LINK_FREQ = 0x1000,
    FTC_CFG_PHRASE_PREDICT = 0x2000,
    FTC_CFG_PHRASE_PARTIAL = 0x4000,
    FTC_CFG_PHRASE_EXACT = 0x8000,
    FTC_CFG_CANGJIE_QUICK = 0x10000,
    FTC_CFG_TONE_LOOSE = 0x40000,
    FTC_CFG_WORD = 0x80000,
};

// Two spellings a user declares alike.
struct kbc_fuzzy_pair {
    uint32_t kind;  // 0 the engine decides (written back), 1 initials, 2 finals, 3 whole syllables
    uint16_t first[8];
    uint16_t second[8];
};

enum : uint32_t {
    KBC_FUZZY_DECIDE = 0,
    KBC_FUZZY_INITIAL = 1,
    KBC_FUZZY_FINAL = 2,
    KBC_FUZZY_WHOLE = 3,
};

// One word handed to the user dictionary's walk.
struct udb_word_info {
    uint16_t text[32];
    uint16_t spelling[64];
    uint8_t new_word;
    uint8_t freq_level;
};
typedef int (*kbc_udb_iterate_callback)(udb_word_info* word);

int iKBC_query(kb_handle handle, kbc_query_info* query, kbc_result_info* result);
int iKBC_udb_commit(kb_handle handle, int mode, kbc_cands_info* chosen);
int iKBC_udb_delete(kb_handle handle, int mode, const uint16_t* word);
int iKBC_udb_iterate(kb_handle handle, kbc_udb_iterate_callback callback);
// The distinct input codes of a character in a mode; *n is the room in and
// the number found out. 0 when some were found, else -1.
int iKBC_get_encodes(kb_handle handle, int mode, uint16_t character, uint16_t (*out)[32], int* n);
int iKBC_set_syllable_ft(kb_handle handle, kbc_fuzzy_pair* pairs, int count);
