/*
 * Drives the KJ dictionary engine through one conv_work: text is turned into KJ byte order,
 * searched for, and the words found are read back one at a time. createConvWork records the
 * dictionaries, setDictionaryParameter puts slots into use, searchWord starts a search,
 * getNextWord fetches each word, and the getters read the fetched one. Two status flags,
 * CONV_FOUND and CONV_FETCHED, carry this order, and changing slots or clearing patterns resets
 * them. The part-of-speech functions consult the rule dictionary, and the approximate pattern
 * tables are computed at compile time.
 */
#include "ft/ftj/conv_work.h"

#include "ft/ftj/kjd.h"

#include <cstring>

namespace {

constexpr int kMaxUnits = CONV_TEXT_UNITS - 1;

// Stops at limit, so callers pass kMaxUnits + 1: a result above kMaxUnits proves the text too long
// without reading on to its terminator.
int units_of(const uint16_t* s, int limit)
{
    int n = 0;
    while (n < limit && s[n] != 0)
        ++n;
    return n;
}

// The rule dictionary's special parts of speech by type, -1 where a side has none.
constexpr int kLeftEntry[10] = {15, 0, 16, -1, 4, -1, 6, 8, 10, 12};
constexpr int kRightEntry[10] = {-1, -1, -1, 3, 5, 14, 7, 9, 11, 13};

// Entry 0 is a valid index, which is why -1 marks a missing side. Type 3 has no left entry and
// returns 0, while its right entry is 3; type 1 is the reverse, with left entry 0. Bad arguments
// return an error code instead.
int pos_of_type(conv_work* work, int type, const int (&entries)[10], conv_operation op)
{
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, op);
    if (type < 0 || type > 9)
        return conv_error(CONV_E_RANGE, op);
    if (entries[type] < 0)
        return 0;
    return kjd_r_get_hinsi(work->dic_set.rule, work->dic_set.rule_size, static_cast<uint16_t>(entries[type]));
}

// The rule dictionary's count of left (fore) or right (rear) parts of speech.
int pos_count(conv_work* work, bool left)
{
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, left ? CONV_OP_LEFT_POS_COUNT : CONV_OP_RIGHT_POS_COUNT);
    // Starting from 0 means that a count kjd_r_get_count does not write stays 0, and set_pos and
    // isConnect then turn every position away.
    uint16_t fore = 0, rear = 0;
    kjd_r_get_count(work->dic_set.rule, work->dic_set.rule_size, &fore, &rear);
    return left ? fore : rear;
}

int set_pos(conv_work* work, int pos, bool left)
{
    conv_operation op = left ? CONV_OP_SET_LEFT_POS : CONV_OP_SET_RIGHT_POS;
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, op);
    if (work->dic_set.rule == nullptr)
        return conv_error(CONV_E_NO_RULE, op);
    int count = left ? getNumberOfLeftPOS(work) : getNumberOfRightPOS(work);
    if (pos < 1 || pos > count)
        return conv_error(CONV_E_RANGE, op);
    uint16_t& info = left ? work->result.word.fore_info : work->result.word.rear_info;
    // The part of speech sits above the low seven bits, which getNextWord reads as a length and
    // which must survive. Position 3 over an old value of 0x85 gives 0x180 | 0x05 = 0x185.
    info = static_cast<uint16_t>(pos << 7 | (info & 0x7F));
    return 0;
}

int set_text(conv_work* work, const uint16_t* text, bool reading)
{
    conv_operation op = reading ? CONV_OP_SET_STROKE : CONV_OP_SET_CANDIDATE;
    if (text == nullptr)
        return conv_error(CONV_E_RANGE, op);
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, op);
    // Checked before converting, because convertStringToKjChar would cut a long text at kMaxUnits
    // and report success. An empty text is accepted.
    if (units_of(text, kMaxUnits + 1) > kMaxUnits)
        return conv_error(reading ? CONV_E_READING_TOO_LONG : CONV_E_NOTATION_TOO_LONG, op);
    kj_char* dst = reading ? work->prev_reading : work->prev_word;
    if (convertStringToKjChar(dst, text, kMaxUnits) < 0)
        return conv_error(CONV_E_CONVERSION, op);
    return 0;
}

// Up to max units of src, each through convert, then a terminator; the count.
int convert_units(uint16_t* dst, const uint16_t* src, int max, uint16_t (*convert)(uint16_t))
{
    // dst needs max + 1 units, as the terminator follows even a full copy. Text beyond max is
    // dropped without an error.
    int n = 0;
    for (; n < max && src[n] != 0; ++n)
        dst[n] = convert(src[n]);
    dst[n] = 0;
    return n;
}

// The fetched word's reading or notation through a 51-unit KJ buffer.
uint16_t* read_text(conv_work* work, uint16_t* buffer, bool reading)
{
    if (work == nullptr)
        return nullptr;
    if (buffer == nullptr)
        return nullptr;
    // Without a fetched word the result may hold leftovers, so the buffer is emptied and null
    // returned. buffer must hold CONV_TEXT_UNITS units.
    if ((work->status & CONV_FETCHED) == 0) {
        buffer[0] = 0;
        return nullptr;
    }
    kj_char text[CONV_TEXT_UNITS] = {};
    int16_t r = reading ? kjx_get_stroke(&work->engine, &work->result, text, CONV_TEXT_UNITS)
                        : kjx_get_candidate(&work->engine, &work->result, text, CONV_TEXT_UNITS);
    if (r < 0) {
        buffer[0] = 0;
        return nullptr;
    }
    // Forces an end on the text whatever the engine wrote. An empty text makes the conversion
    // return an error, so the caller gets null and an empty buffer.
    text[kMaxUnits] = 0;
    if (convertKjCharToString(buffer, text, kMaxUnits) <= 0)
        return nullptr;
    return buffer;
}

// The approximate pattern tables, laid out in KJ form at compile time.
template <size_t N>
struct approx_pairs {
    // The two arrays pair up by index, and a source with several targets is repeated in from. The
    // extra element stays zero and closes each array.
    kj_char from[N + 1] = {};
    kj_char to[N + 1] = {};
};

// Stores a unit with its high byte first in memory, so a little-endian build swaps the bytes:
// 0x3042 becomes 0x4230.
constexpr kj_char kj_const(uint32_t value)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<kj_char>((value & 0xFF) << 8 | (value >> 8 & 0xFF));
#else
    return static_cast<kj_char>(value);
#endif
}

constexpr approx_pairs<26> letter_case(char from_first, char to_first)
{
    approx_pairs<26> t;
    for (int i = 0; i < 26; ++i) {
        t.from[i] = kj_const(static_cast<uint32_t>(from_first + i));
        t.to[i] = kj_const(static_cast<uint32_t>(to_first + i));
    }
    return t;
}

// Each letter of a QWERTY keyboard to its neighbours, in table order.
constexpr const char kQwertyNear[] =
    "a:qwsz b:vghn c:xdfv d:erfcxs e:rdsw f:rtgvcd g:tyhbvf h:yujnbg i:okju j:uikmnh k:iolmj l:kop m:njk n:bhjm "
    "o:plki p:lo q:wa r:tfde s:edxzaw t:ygfr u:ijhy v:cfgb w:esaq x:zsdc y:uhgt z:asx";

// A letter followed by a colon becomes the source, and each letter after it makes one pair: a:qwsz
// gives a-q, a-w, a-s and a-z. upper changes the targets only. 110 is the total of all neighbour
// lists, so a changed list needs this size, the two constants and the exported counts changed with
// it.
constexpr approx_pairs<110> qwerty_near(bool upper)
{
    approx_pairs<110> t;
    int n = 0;
    char source = 0;
    for (int i = 0; kQwertyNear[i] != 0; ++i) {
        char c = kQwertyNear[i];
        if (c == ' ')
            continue;
        if (kQwertyNear[i + 1] == ':') {
            source = c;
            ++i;
            continue;
        }
        t.from[n] = kj_const(static_cast<uint32_t>(source));
        t.to[n] = kj_const(static_cast<uint32_t>(upper ? c - 'a' + 'A' : c));
        ++n;
    }
    return t;
}

constexpr approx_pairs<37> twelve_key_kana()
{
    approx_pairs<37> t;
    int n = 0;
    auto pair = [&t, &n](uint32_t from, uint32_t to) {
        t.from[n] = kj_const(from);
        t.to[n] = kj_const(to);
        ++n;
    };
    for (uint32_t c = 0x3042; c <= 0x304A; c += 2)
        pair(c, c - 1);  // vowels to their small forms
    for (uint32_t c = 0x304B; c <= 0x3061; c += 2)
        pair(c, c + 1);  // か..ち voiced
    // The step of two breaks after ち, because small っ stands between ぢ and つ in the code order. つ
    // therefore gets both its small and its voiced form by hand, and て and と follow with their
    // voiced ones.
    pair(0x3064, 0x3063);
    pair(0x3064, 0x3065);
    pair(0x3066, 0x3067);
    pair(0x3068, 0x3069);
    constexpr uint32_t kHa[] = {0x306F, 0x3072, 0x3075, 0x3078, 0x307B};
    for (uint32_t c : kHa)
        pair(c, c + 1);
    // Each kana of the は row is followed by its voiced and then its half-voiced form, so + 1 gives
    // ば and + 2 gives ぱ. The second pass brings the row to ten pairs.
    for (uint32_t c : kHa)
        pair(c, c + 2);
    pair(0x3084, 0x3083);
    pair(0x3086, 0x3085);
    pair(0x3088, 0x3087);
    pair(0x308F, 0x308E);
    pair(0x309B, 0x309C);
    pair(0x309C, 0x309B);
    return t;
}

constexpr approx_pairs<26> kToUpper = letter_case('a', 'A');
constexpr approx_pairs<26> kToLower = letter_case('A', 'a');
constexpr approx_pairs<110> kNear = qwerty_near(false);
constexpr approx_pairs<110> kNearUpper = qwerty_near(true);
constexpr approx_pairs<37> kTwelveKey = twelve_key_kana();

}  // namespace

const conv_approx_table approxPatternEnToUpper = {26, kToUpper.from, kToUpper.to};
const conv_approx_table approxPatternEnToLower = {26, kToLower.from, kToLower.to};
const conv_approx_table approxPatternEnQwertyNear = {110, kNear.from, kNear.to};
const conv_approx_table approxPatternEnQwertyNearUpper = {110, kNearUpper.from, kNearUpper.to};
const conv_approx_table approxPatternJAJP12keyNormal = {37, kTwelveKey.from, kTwelveKey.to};

kj_char convertUTFCharToKjChar(uint16_t c)
{
    return kj_unit(c);
}

uint16_t convertKjCharToUTFChar(kj_char c)
{
    return kj_value(c);
}

int convertStringToKjChar(kj_char* dst, const uint16_t* src, int max)
{
    if (src == nullptr || dst == nullptr)
        return conv_error(CONV_E_STRING, CONV_OP_STRING_TO_KJ);
    return convert_units(dst, src, max, convertUTFCharToKjChar);
}

// Unlike the opposite direction, an empty text counts as an error here, though dst is still
// terminated.
int convertKjCharToString(uint16_t* dst, const kj_char* src, int max)
{
    if (src == nullptr || dst == nullptr)
        return conv_error(CONV_E_STRING, CONV_OP_KJ_TO_STRING);
    const int n = convert_units(dst, src, max, convertKjCharToUTFChar);
    return n != 0 ? n : conv_error(CONV_E_STRING, CONV_OP_KJ_TO_STRING);
}

// Works in memory the caller owns and clears it even when it then fails. Only the dictionary
// pointers are copied, so the images must outlive the work. No slot takes part in a search until
// setDictionaryParameter enables it. The rule dictionary is optional, and only the first one is
// used.
conv_work* createConvWork(conv_work* work, const void* const* dic_handles, const void* const* rule_handles,
                          const uint32_t* dic_sizes, const uint8_t* dic_types, const uint32_t* rule_sizes)
{
    if (work == nullptr)
        return nullptr;
    std::memset(work, 0, sizeof(*work));
    if (dic_sizes == nullptr || dic_types == nullptr || dic_handles == nullptr)
        return nullptr;
    for (int i = 0; i < CONV_SLOTS; ++i) {
        work->dic_handles[i] = dic_handles[i];
        work->dic_sizes[i] = dic_sizes[i];
        work->dic_types[i] = dic_types[i];
    }
    if (rule_handles != nullptr) {
        work->dic_set.rule = rule_handles[0];
        work->dic_set.rule_size = rule_sizes != nullptr ? rule_sizes[0] : 0;
    }
    // These pointers lead into the work itself, as do those searchWord puts in the cursor, so a
    // work must not be moved or copied to another address.
    for (int i = 0; i < CONV_SLOTS; ++i)
        work->dic_set.entries[i].cache = &work->search_caches[i];
    if (kjx_init(&work->engine) < 0)
        return nullptr;
    return work;
}

// Releases nothing, as the memory stays with the caller; the result only tells whether there was a
// work.
int freeConvWork(conv_work* work)
{
    return work != nullptr ? 1 : 0;
}

// A null handle is what takes a slot out of the search. The cache pointer is left in place, since
// it belongs to the slot and not to the dictionary.
void clearDictionaryStructure(conv_dic_entry* entry)
{
    entry->type = 0;
    entry->handle = nullptr;
    entry->size = 0;
    entry->base_freq = 0;
    entry->high_freq = 0;
}

int clearDictionaryParameters(conv_work* work)
{
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, CONV_OP_CLEAR_PARAMETERS);
    for (conv_dic_entry& e : work->dic_set.entries)
        clearDictionaryStructure(&e);
    work->status = 0;
    std::memset(work->dic_set.prev_key, 0, sizeof(work->dic_set.prev_key));
    return 0;
}

int setDictionaryParameter(conv_work* work, int index, int base_freq, int high_freq)
{
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, CONV_OP_SET_PARAMETER);
    if (index < 0 || index >= CONV_SLOTS || base_freq < -1 || base_freq > 1000 || high_freq < -1 ||
        high_freq > 1000)
        return conv_error(CONV_E_RANGE, CONV_OP_SET_PARAMETER);
    conv_dic_entry& e = work->dic_set.entries[index];
    // A frequency of -1, or a base above the high one, switches the slot off and still returns 0.
    // So 0 and 500 load the slot, while 600 and 500 clear it.
    if (base_freq < 0 || high_freq < 0 || base_freq > high_freq) {
        clearDictionaryStructure(&e);
    } else {
        e.type = work->dic_types[index];
        e.handle = work->dic_handles[index];
        e.size = work->dic_sizes[index];
        e.base_freq = static_cast<int16_t>(base_freq);
        e.high_freq = static_cast<int16_t>(high_freq);
        e.cache = &work->search_caches[index];
    }
    // The old search no longer fits the changed slots: with both flags gone, getNextWord returns 0
    // until searchWord runs again.
    work->status = 0;
    return 0;
}

void clearApproxPatterns(conv_work* work)
{
    if (work == nullptr)
        return;
    work->status = 0;
    work->approx_set.count = 0;
    for (int i = 0; i < KJ_APPROX_PATTERNS; ++i) {
        work->approx_set.from[i] = nullptr;
        work->approx_set.to[i] = nullptr;
    }
    std::memset(work->dic_set.prev_key, 0, sizeof(work->dic_set.prev_key));
}

// Leaves the status flags as they are, so a search under way can still be continued with
// getNextWord.
void clearResult(conv_work* work)
{
    if (work == nullptr)
        return;
    std::memset(&work->result, 0, sizeof(work->result));
    std::memset(work->prev_reading, 0, sizeof(work->prev_reading));
    std::memset(work->prev_word, 0, sizeof(work->prev_word));
}

int searchWord(conv_work* work, int operation, int mode, const uint16_t* key)
{
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, CONV_OP_SEARCH_WORD);
    if (operation < KJ_OP_EXACT || operation > KJ_OP_NEXT_WORD || mode < KJ_MODE_FREQUENCY ||
        mode > KJ_MODE_READING || key == nullptr)
        return conv_error(CONV_E_RANGE, CONV_OP_SEARCH_WORD);
    // A key too long for the buffer counts as finding nothing, not as an error, and the flags are
    // dropped so that an earlier search cannot be read as this one's.
    if (units_of(key, kMaxUnits + 1) > kMaxUnits) {
        work->status &= static_cast<uint8_t>(~(CONV_FOUND | CONV_FETCHED));
        return 0;
    }
    if (convertStringToKjChar(work->key, key, kMaxUnits) < 0)
        return conv_error(CONV_E_CONVERSION, CONV_OP_SEARCH_WORD);
    // With no slot taking part the KJ search can find nothing: it is not run.
    // An image without the slots a lookup enables (the header-only image the
    // keypad has until its dictionary is generated) makes the clause and
    // sentence conversions ask for thousands of such searches a keystroke.
    bool any = false;
    for (const conv_dic_entry& e : work->dic_set.entries)
        any = any || e.handle != nullptr;
    if (!any) {
        work->status &= static_cast<uint8_t>(~(CONV_FOUND | CONV_FETCHED));
        return 0;
    }
    kj_search_cursor& c = work->cursor;
    std::memset(&c, 0, sizeof(c));
    c.operation = static_cast<uint8_t>(operation);
    c.mode = static_cast<uint8_t>(mode);
    c.dic_set = &work->dic_set;
    c.reading = work->key;
    c.approx = &work->approx_set;
    // A next-word search takes its reading and notation from setStroke and setCandidate, so these
    // must be called first. The key is then not searched for, yet it must still be non-null and
    // within the length limit.
    if (operation == KJ_OP_NEXT_WORD) {
        c.reading = work->prev_reading;
        c.notation = work->prev_word;
    }
    // The engine has its own copy of the dictionary set, refreshed here so that slot changes since
    // the last call take effect.
    work->engine.dic_set_copy = work->dic_set;
    int16_t r = kjx_search_word(&work->engine, &c);
    if (r == 1)
        work->status |= CONV_FOUND;
    else
        work->status &= static_cast<uint8_t>(~CONV_FOUND);
    // Even a successful search has fetched no word yet, so the getters must wait for getNextWord.
    work->status &= static_cast<uint8_t>(~CONV_FETCHED);
    return r;
}

int getNextWord(conv_work* work, int reading_length)
{
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, CONV_OP_GET_NEXT_WORD);
    if ((work->status & CONV_FOUND) == 0)
        return 0;
    int16_t r = 0;
    for (;;) {
        r = kjx_get_word(&work->engine, &work->cursor, &work->result);
        if (reading_length <= 0 || r <= 0)
            break;
        // A reading's length is the sum of the low seven bits of fore_info and extra. With 3 and 2
        // the word passes for a reading_length of 5; others are skipped until one fits or the
        // engine runs out. A reading_length of 0 or less takes the next word as it comes.
        const kj_word& w = work->result.word;
        if ((w.fore_info & 0x7F) + (w.extra & 0x7F) == reading_length)
            break;
    }
    if (r > 0)
        work->status |= CONV_FETCHED;
    else
        work->status &= static_cast<uint8_t>(~CONV_FETCHED);
    return r;
}

uint16_t* getStroke(conv_work* work, uint16_t* buffer)
{
    return read_text(work, buffer, true);
}

uint16_t* getCandidate(conv_work* work, uint16_t* buffer)
{
    return read_text(work, buffer, false);
}

int getFrequency(conv_work* work)
{
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, CONV_OP_GET_FREQUENCY);
    return (work->status & CONV_FETCHED) ? work->result.word.freq : 0;
}

// Reads the result whatever the flags say, so it also returns a position stored by
// setLeftPartOfSpeech; after clearResult it is 0.
int getLeftPartOfSpeech(conv_work* work)
{
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, CONV_OP_GET_LEFT_POS);
    return work->result.word.fore_info >> 7;
}

int getRightPartOfSpeech(conv_work* work)
{
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, CONV_OP_GET_RIGHT_POS);
    return work->result.word.rear_info >> 7;
}

int setLeftPartOfSpeech(conv_work* work, int pos)
{
    return set_pos(work, pos, true);
}

int setRightPartOfSpeech(conv_work* work, int pos)
{
    return set_pos(work, pos, false);
}

int setStroke(conv_work* work, const uint16_t* reading)
{
    return set_text(work, reading, true);
}

int setCandidate(conv_work* work, const uint16_t* notation)
{
    return set_text(work, notation, false);
}

// Hands the engine the current result, so the wanted word must still be the last one fetched.
int selectWord(conv_work* work)
{
    if (work == nullptr)
        return conv_error(CONV_E_NO_WORK, CONV_OP_SELECT_WORD);
    work->engine.dic_set_copy = work->dic_set;
    return kjx_select(&work->engine, &work->result);
}

int getLeftPartOfSpeechSpecifiedType(conv_work* work, int type)
{
    return pos_of_type(work, type, kLeftEntry, CONV_OP_GET_LEFT_TYPE);
}

int getRightPartOfSpeechSpecifiedType(conv_work* work, int type)
{
    return pos_of_type(work, type, kRightEntry, CONV_OP_GET_RIGHT_TYPE);
}

// Parts of speech count from 1, with the right one given first. Bad arguments give 0 and not an
// error code, since a negative value would read as a connection.
int isConnect(conv_work* work, int r, int l)
{
    if (work == nullptr || work->dic_set.rule == nullptr)
        return 0;
    if (l < 1 || l > getNumberOfLeftPOS(work) || r < 1 || r > getNumberOfRightPOS(work))
        return 0;
    const uint8_t* row = nullptr;
    kjd_r_get_connect(work->dic_set.rule, work->dic_set.rule_size, static_cast<uint16_t>(l), 1, &row);
    if (row == nullptr)
        return 0;
    // The row holds one bit per right part of speech, highest bit first. For r 11 that is byte 1
    // and mask 0x20, so a connection returns a nonzero value that need not be 1.
    return row[(r - 1) / 8] & (0x80 >> ((r - 1) % 8));
}

int getNumberOfLeftPOS(conv_work* work) { return pos_count(work, true); }

int getNumberOfRightPOS(conv_work* work) { return pos_count(work, false); }
