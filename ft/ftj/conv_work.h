// The Japanese engine's way into its dictionaries: one work area per instance
// holding the slot table taken from the image, the dictionary set with one
// frequency window per slot, the current search and the word fetched last,
// and the previously committed word for next-word searches. Texts cross
// between the engine's UTF-16 and the KJ engine's big-endian units here.
#pragma once

#include "ft/ftj/kjx.h"

#include <cstdint>

constexpr int CONV_SLOTS = KJ_SLOTS;
constexpr int CONV_TEXT_UNITS = KJ_BUFFER_UNITS;  // at most 50 units and the terminator

// status bits
constexpr uint8_t CONV_FOUND = 0x01;    // the last search found words
constexpr uint8_t CONV_FETCHED = 0x02;  // a word has been fetched and can be read

struct conv_work {
    const void* dic_handles[CONV_SLOTS];
    uint32_t dic_sizes[CONV_SLOTS];
    uint8_t dic_types[CONV_SLOTS];
    kj_char key[CONV_TEXT_UNITS];
    kj_result result;  // the word fetched last; for a next-word search, the previous word
    kj_search_cursor cursor;
    kj_search_cache search_caches[CONV_SLOTS];
    conv_dic_set dic_set;
    kj_engine_state engine;
    kj_approx_set approx_set;
    kj_char prev_reading[CONV_TEXT_UNITS];
    kj_char prev_word[CONV_TEXT_UNITS];
    uint8_t status;
};

// Operation numbers and kinds of the access layer's codes: -(kind × 256 + operation).
enum conv_operation : int {
    CONV_OP_STRING_TO_KJ = 2,
    CONV_OP_KJ_TO_STRING = 3,
    CONV_OP_CLEAR_PARAMETERS = 5,
    CONV_OP_SET_PARAMETER = 6,
    CONV_OP_SEARCH_WORD = 7,
    CONV_OP_GET_NEXT_WORD = 8,
    CONV_OP_GET_FREQUENCY = 9,
    CONV_OP_GET_LEFT_POS = 11,
    CONV_OP_GET_RIGHT_POS = 12,
    CONV_OP_SET_LEFT_POS = 13,
    CONV_OP_SET_RIGHT_POS = 14,
    CONV_OP_SET_STROKE = 15,
    CONV_OP_SET_CANDIDATE = 16,
    CONV_OP_SELECT_WORD = 17,
    CONV_OP_GET_LEFT_TYPE = 18,
    CONV_OP_GET_RIGHT_TYPE = 19,
    CONV_OP_LEFT_POS_COUNT = 20,
    CONV_OP_RIGHT_POS_COUNT = 21,
};
enum conv_error_kind : int {
    CONV_E_STRING = 1,
    CONV_E_NO_WORK = 3,
    CONV_E_RANGE = 4,
    CONV_E_CONVERSION = 0x62,
    CONV_E_NOTATION_TOO_LONG = 0x73,
    CONV_E_NO_RULE = 0x77,
    CONV_E_READING_TOO_LONG = 0x79,
};
constexpr int conv_error(conv_error_kind kind, conv_operation operation)
{
    return -(int{kind} * 256 + int{operation});
}

// One unit each way (the two bytes swapped on this host).
kj_char convertUTFCharToKjChar(uint16_t c);
uint16_t convertKjCharToUTFChar(kj_char c);
// At most max units, then a terminator; the units converted, or a code.
int convertStringToKjChar(kj_char* dst, const uint16_t* src, int max);
int convertKjCharToString(uint16_t* dst, const kj_char* src, int max);

// Fills the area from the slot table (rule_sizes may be null with
// rule_handles); null for a null area or array, or when the KJ engine
// refuses to start.
conv_work* createConvWork(conv_work* work, const void* const* dic_handles, const void* const* rule_handles,
                          const uint32_t* dic_sizes, const uint8_t* dic_types, const uint32_t* rule_sizes);
int freeConvWork(conv_work* work);
// Empties one entry of a dictionary set (its cache pointer is kept).
void clearDictionaryStructure(conv_dic_entry* entry);
int clearDictionaryParameters(conv_work* work);
// A negative frequency or base above high disables the slot.
int setDictionaryParameter(conv_work* work, int index, int base_freq, int high_freq);
void clearApproxPatterns(conv_work* work);
void clearResult(conv_work* work);
// Operation 0 exact reading, 1 reading prefix, 2 next-word; mode 0 frequency
// order, 1 reading order. 1 found, 0 none, negative error.
int searchWord(conv_work* work, int operation, int mode, const uint16_t* key);
// reading_length 0: any word. Above 0 a word was fetched.
int getNextWord(conv_work* work, int reading_length);
// The caller's 51-unit buffer, or null when no word can be read.
uint16_t* getStroke(conv_work* work, uint16_t* buffer);
uint16_t* getCandidate(conv_work* work, uint16_t* buffer);
int getFrequency(conv_work* work);
int getLeftPartOfSpeech(conv_work* work);
int getRightPartOfSpeech(conv_work* work);
int setLeftPartOfSpeech(conv_work* work, int pos);
int setRightPartOfSpeech(conv_work* work, int pos);
int setStroke(conv_work* work, const uint16_t* reading);
int setCandidate(conv_work* work, const uint16_t* notation);
int selectWord(conv_work* work);
int getLeftPartOfSpeechSpecifiedType(conv_work* work, int type);
int getRightPartOfSpeechSpecifiedType(conv_work* work, int type);
// Non-zero when left part of speech l may follow right part of speech r.
int isConnect(conv_work* work, int r, int l);
int getNumberOfLeftPOS(conv_work* work);
int getNumberOfRightPOS(conv_work* work);

// Approximate patterns: pair k is (from[k], to[k]). Kept as data; nothing loads them.
struct conv_approx_table {
    uint32_t count;
    const kj_char* from;
    const kj_char* to;
};
extern const conv_approx_table approxPatternEnToUpper;
extern const conv_approx_table approxPatternEnToLower;
extern const conv_approx_table approxPatternEnQwertyNear;
extern const conv_approx_table approxPatternEnQwertyNearUpper;
extern const conv_approx_table approxPatternJAJP12keyNormal;
