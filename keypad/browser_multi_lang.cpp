/*
 * Sets up one engine instance for the Japanese or a Chinese keypad, converts text between UTF-8
 * and UTF-16, and searches Chinese candidates. The set-up records the language and input mode in
 * globals that the search later reads, so it has to succeed before a search can run, and a
 * candidate buffer must be registered too. A search turns the typed UTF-8 into UTF-16 keys, maps
 * these to engine key codes, pages through the engine's answers and joins the accepted words in
 * the registered buffer. The search records, the buffer registration and the instance handle are
 * shared without locking.
 */
#include "keypad/browser_multi_lang.h"

#include "ft/ft_wcs.h"
#include "keypad/Hiragana.h"
#include "keypad/keypad_log.h"
#include "keypad/sim_to_tw.h"
#include "ft/ftc/kbc_api.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

static_assert(sizeof(wchar_t) == 4, "the kana converter's characters are 32 bits");

kb_handle MULTI_LANG_task_handle = nullptr;
int MULTI_LANG_currentLang = 0;
int MULTI_LANG_inputMode = 0;
kb_load_info MULTI_LANG_load_info;
alignas(4) uint32_t g_u32KBChineseUDB[MULTI_LANG_CHINESE_UDB_BYTES / 4];

namespace {

bool is_chinese(int language)
{
    return language == MULTI_LANG_CHINESE_SIMPLIFIED || language == MULTI_LANG_CHINESE_TRADITIONAL;
}

bool is_continuation(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0xBF;
}

// Writes the low byte first, one byte at a time, so the destination needs no 2-byte alignment and
// the result is UTF-16LE whatever the machine's byte order.
void put_unit(void* dst, int at, uint16_t unit)
{
    unsigned char* p = static_cast<unsigned char*>(dst) + 2 * at;
    p[0] = static_cast<unsigned char>(unit & 0xFF);
    p[1] = static_cast<unsigned char>(unit >> 8);
}

}  // namespace

int multi_lang_init(int language)
{
    // An unsupported number is refused before any global changes, so the previous keypad keeps
    // working.
    if (language != MULTI_LANG_JAPANESE && !is_chinese(language))
        return -1;
    MULTI_LANG_currentLang = language;
    // The record is reused between set-ups. Clearing it keeps the Chinese user dictionary fields
    // from carrying over into a Japanese load, which sets only the language and the main
    // dictionary.
    std::memset(&MULTI_LANG_load_info, 0, sizeof(MULTI_LANG_load_info));
    if (language == MULTI_LANG_JAPANESE) {
        MULTI_LANG_load_info.language = KB_LANG_JAPANESE;
        // The cast only fits the field's type. The image is placed in .rodata, so nothing may
        // write through this pointer.
        MULTI_LANG_load_info.ldb.data = const_cast<uint8_t*>(g_u8FTJapaneseLDB);
        MULTI_LANG_load_info.ldb.size = g_u8FTJapaneseLDB_bytes;
        MULTI_LANG_inputMode = KB_MODE_KANA;
        multi_lang_hiragana_Init();
    } else {
        // Both Chinese keypads load the simplified dictionary; the traditional
        // characters come from converting its candidates.
        MULTI_LANG_load_info.language = KB_LANG_CHINESE;
        MULTI_LANG_load_info.ldb.data = const_cast<uint32_t*>(g_u32FTChineseLDB);
        MULTI_LANG_load_info.ldb.size = g_u32FTChineseLDB_bytes;
        MULTI_LANG_load_info.udb.data = g_u32KBChineseUDB;
        MULTI_LANG_load_info.udb.size = MULTI_LANG_CHINESE_UDB_BYTES;
        std::memset(g_u32KBChineseUDB, 0, sizeof(g_u32KBChineseUDB));
        MULTI_LANG_inputMode = KB_MODE_PINYIN;
    }

    // Switching language replaces the instance: the old one is unloaded first, because its handle
    // is about to be overwritten and could not be released afterwards.
    if (MULTI_LANG_task_handle != nullptr) {
        iKB_unload(MULTI_LANG_task_handle);
        MULTI_LANG_task_handle = nullptr;
    }

    int ret_temp = iKB_load(&MULTI_LANG_task_handle, &MULTI_LANG_load_info);
    if (ret_temp != KB_OK) {
        MULTI_LANG_ERROR("ret_temp != KB_OK  ret_temp : %d\n", ret_temp);
        return -1;
    }
    if (is_chinese(language)) {
        // Learnt words last only until the next set-up.
        ret_temp = iKB_udb_reset(MULTI_LANG_task_handle);
        if (ret_temp != KB_OK) {
            MULTI_LANG_ERROR("ret_temp != KB_OK ret_temp : %d\n", ret_temp);
            // A half-prepared instance is not kept. With the handle null again, later searches
            // report that there is no instance, and the next set-up does not unload it twice.
            iKB_unload(MULTI_LANG_task_handle);
            MULTI_LANG_task_handle = nullptr;
            return -1;
        }
    }
    return language;
}

// The kana converter is emptied even when no engine is loaded. The handle is cleared whatever code
// the unload gives, so a second call returns 0.
int multi_lang_deinit()
{
    multi_lang_hiragana_Uninit();
    if (MULTI_LANG_task_handle == nullptr)
        return 0;
    int ret = iKB_unload(MULTI_LANG_task_handle);
    MULTI_LANG_task_handle = nullptr;
    return ret;
}

// Each unit is widened on its own; a surrogate pair stays two characters and is not joined into
// one code point.
wchar_t* UTF162wchar(wchar_t* dst, const uint16_t* src)
{
    return ft_copy_through(dst, src, [](uint16_t unit) { return static_cast<wchar_t>(unit); });
}

// Only the low 16 bits survive: U+3042 is kept, while 0x1F600 would become 0xF600. This suits
// strings holding one UTF-16 unit per character.
uint16_t* wchar2UTF16(uint16_t* dst, const wchar_t* src)
{
    return ft_copy_through(dst, src, [](wchar_t c) { return static_cast<uint16_t>(c & 0xFFFF); });
}

uint16_t* strcpyUTF16(uint16_t* dst, const uint16_t* src)
{
    return ft_wcscpy(dst, src);
}

int strlenUTF16(const uint16_t* s)
{
    return static_cast<int>(ft_wcslen(s));
}

uint16_t* strchrUTF16(const uint16_t* s, int c)
{
    for (; *s != 0; ++s)
        if (static_cast<int>(*s) == c)
            return const_cast<uint16_t*>(s);
    return nullptr;
}

int strcmpUTF16(const uint16_t* a, const uint16_t* b)
{
    int d = ft_wcscmp(a, b);
    // Reduces a difference of any size to its sign: -5 gives 0 - 1 = -1, and 7 gives 1 - 0 = 1.
    return (d > 0) - (d < 0);
}

// The length is in bytes and there is no check on the output, so the caller must provide up to
// three bytes for each two-byte unit read.
int multi_lang_UTF16_to_UTF8(const void* src, int length, char* dst)
{
    const unsigned char* in = static_cast<const unsigned char*>(src);
    unsigned char* out = reinterpret_cast<unsigned char*>(dst);
    int written = 0;
    // Whole units only: an odd last byte is no unit.
    for (int read = 0; read + 2 <= length; read += 2) {
        unsigned unit = in[read] | (in[read + 1] << 8);
        if (unit == 0)
            break;
        if (unit <= 0x7F) {
            out[written++] = static_cast<unsigned char>(unit);
        } else if (unit <= 0x7FF) {
            out[written++] = static_cast<unsigned char>(0xC0 | (unit >> 6));
            out[written++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        } else {
            // Three bytes carry 4, 6 and 6 bits. For 0x3042 these are 0x3, 0x01 and 0x02, giving
            // E3 81 82. Surrogates take this branch as well, each unit separately.
            out[written++] = static_cast<unsigned char>(0xE0 | (unit >> 12));
            out[written++] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        }
    }
    return written;
}

// Each input byte yields at most one unit, so a destination of 2 * length bytes is enough. A
// four-byte sequence yields nothing: its lead matches no branch, and its continuation bytes are
// then stepped over one by one.
int multi_lang_UTF8_to_UTF16(const char* src, int length, void* dst)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
    int units = 0;
    int i = 0;
    while (i < length) {
        unsigned char lead = in[i];
        if (lead < 0x80) {
            put_unit(dst, units++, lead);
            i += 1;
        } else if (lead >= 0xC0 && lead <= 0xDF && i + 1 < length && is_continuation(in[i + 1])) {
            put_unit(dst, units++, static_cast<uint16_t>(((lead & 0x1F) << 6) + (in[i + 1] & 0x3F)));
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && i + 2 < length && is_continuation(in[i + 1]) &&
                   is_continuation(in[i + 2])) {
            // The mask drops the lead's marker bits, which the shift has moved above bit 15. For
            // E3 81 82: 0xE3000 becomes 0x3000, then 0x40 and 0x02 are added, giving 0x3042.
            put_unit(dst, units++,
                     static_cast<uint16_t>(((lead << 12) & 0xFFFF) + ((in[i + 1] & 0x3F) << 6) + (in[i + 2] & 0x3F)));
            i += 3;
        } else {
            // No sequence begins here: step over this byte alone, writing nothing.
            i += 1;
        }
    }
    return 2 * units;
}

// The three wrappers use the handle they are given, not the global instance, and pass the engine's
// code back unchanged.
int multi_lang_wrapper_iKB_get_config(kb_handle handle, uint32_t* config)
{
    return iKB_get_config(handle, config);
}

int multi_lang_wrapper_iKB_set_config(kb_handle handle, uint32_t config)
{
    return iKB_set_config(handle, config);
}

int multi_lang_wrapper_iKBJ_query(kb_handle handle, kbj_query_info* query, kbj_result_info* result)
{
    return iKBJ_query(handle, query, result);
}

// --- The Chinese candidate search ---

namespace {

// The caller's buffer the candidates are listed in, as "word|word|...".
struct CandidateText {
    // Null and zero until a buffer is registered, which is how a search knows to refuse.
    char* buffer = nullptr;
    unsigned size = 0;
};
CandidateText candidate_text;

constexpr int kKeyUnits = 24;     // of the movie's key string
constexpr int kWordBytes = 20;    // longest candidate listed, in UTF-8
constexpr uint32_t kSimplifiedClass = 8;
constexpr uint32_t kTraditionalClass = 2;

// Typed units that go to the engine as key codes.
struct key_row {
    uint16_t first, last;
    uint16_t add;      // modulo 0x10000
    bool letter_flag;  // only when the keymap asks for letters as keys
};
constexpr key_row kKeyRows[] = {
    {u'0', u'9', 0xE000, false},
    {u'!', u'!', 0xE000, false},
    {u'@', u'@', 0xE000, false},
    {u'#', u'#', 0xE000, false},
    {u'$', u'$', 0xE000, false},
    {u'%', u'%', 0xE000, false},
    {u'a', u'z', 0xE000, true},
    {0x3131, 0x3163, 0xAF00, true},
};

// The ranges do not overlap, so at most one row applies. '5' (0x35) becomes 0xE035. 'a' (0x61)
// becomes 0xE061 with the flag and stays 0x61 without it, as does any unit outside the table.
uint16_t mapped(uint16_t unit, bool letter_flag)
{
    for (const key_row& r : kKeyRows)
        if (unit >= r.first && unit <= r.last && (!r.letter_flag || letter_flag))
            return static_cast<uint16_t>(unit + r.add);
    return unit;
}

// The working records of one search, kept between searches so that a
// keystroke allocates nothing (the keypad runs on the UI thread only).
struct search_state {
    kbc_query_info query;
    kbc_result_info page;
    kb_keymap keymap;
    char word[4 * 32];
    unsigned at;  // byte position of the next word
    int words;
};
// Allocated at the first search and kept for the life of the program. Plain new leaves members
// such as the position and word count unset, so prepare must run before they are read.
search_state& state()
{
    static search_state* s = new search_state;
    return *s;
}

// Reads the configuration first so that only the class bits change. The setting stays in the
// instance after the search, hence each pass selects its own classes.
int set_class(uint32_t bits)
{
    uint32_t config = 0;
    int ret_temp = iKB_get_config(MULTI_LANG_task_handle, &config);
    if (ret_temp == KB_OK)
        ret_temp = iKB_set_config(MULTI_LANG_task_handle, (config & ~uint32_t{FTC_CFG_CLASS_MASK}) | bits);
    return ret_temp;
}

// Steps 1-3 of both searches: the cleared output and the query of the mapped keys.
void prepare(search_state& s, const uint16_t* keys)
{
    std::memset(s.word, 0, sizeof(s.word));
    // Clears the required minimum, not the registered size, so the size check must come before
    // this. The zeros also keep the growing list terminated for the duplicate test.
    std::memset(candidate_text.buffer, 0, MULTI_LANG_COMMON_BUFFER_BYTES);
    s.at = 0;
    s.words = 0;
    std::memset(&s.query, 0, sizeof(s.query));
    std::memset(&s.page, 0, sizeof(s.page));
    s.query.mode = MULTI_LANG_inputMode;
    s.query.count = KBC_PAGE_CANDS;
    // The keymap's flags are read only if the engine filled them in; on failure letters go through
    // unmapped.
    bool letter_flag = iKB_get_keymap(MULTI_LANG_task_handle, MULTI_LANG_inputMode, &s.keymap) == KB_OK &&
                       (s.keymap.flags & 1) != 0;
    for (int i = 0; i < kKeyUnits && keys[i] != 0; ++i)
        s.query.input[i] = mapped(keys[i], letter_flag);
}

// Converts the engine's candidate in place when asked, then appends it with a bar. A word that is
// refused leaves the position and count as they were.
void add_word(search_state& s, uint16_t* text, bool convert, bool dedupe)
{
    if (convert)
        multi_lang_sim_to_tw(text);
    // The converter writes no terminator, so the zeros left here end the word for the string
    // search below.
    std::memset(s.word, 0, sizeof(s.word));
    int n = multi_lang_UTF16_to_UTF8(text, static_cast<int>(sizeof(s.page.cands[0].text)), s.word);
    // Six three-byte characters (18 bytes) are listed; seven (21 bytes) are dropped whole, never
    // cut.
    if (n > kWordBytes)
        return;
    if (dedupe && std::strstr(candidate_text.buffer, s.word) != nullptr)
        return;
    // Two passes of 400 words of 21 bytes fit; a smaller buffer only stops listing.
    if (s.at + static_cast<unsigned>(n) + 2 > candidate_text.size)
        return;
    std::memcpy(candidate_text.buffer + s.at, s.word, static_cast<size_t>(n));
    // Words of 3 and 6 bytes move the position from 0 to 4 and then to 11, always just past the
    // last bar.
    candidate_text.buffer[s.at + n] = '|';
    s.at += static_cast<unsigned>(n) + 1;
    ++s.words;
}

// One pass over every page: the first query's code.
int collect(search_state& s, bool convert, bool dedupe)
{
    int ret_temp = iKBC_query(MULTI_LANG_task_handle, &s.query, &s.page);
    if (ret_temp != KB_OK)
        return ret_temp;
    for (;;) {
        for (uint32_t i = 0; i < s.page.count; ++i)
            add_word(s, s.page.cands[i].text, convert, dedupe);
        if (s.page.more != 1)
            return KB_OK;
        // The next page begins after the candidates received so far, so the caller must reset the
        // start before reusing the query for another pass.
        s.query.start += s.page.count;
        if (iKBC_query(MULTI_LANG_task_handle, &s.query, &s.page) != KB_OK)
            return KB_OK;
    }
}

// Turns the last bar into the terminator; in the 3 and 6 byte case that is byte 10. Without words
// the caller's pointer is left untouched, so the count must be checked before using it.
int finish(search_state& s, char** out)
{
    if (s.words > 0) {
        candidate_text.buffer[s.at - 1] = '\0';
        *out = candidate_text.buffer;
    }
    return s.words;
}

// Why a search cannot run, or null.
const char* not_ready()
{
    if (candidate_text.buffer == nullptr || candidate_text.size < MULTI_LANG_COMMON_BUFFER_BYTES)
        return "no common buffer of 32000 bytes is registered";
    if (MULTI_LANG_task_handle == nullptr)
        return "no instance";
    return nullptr;
}

// The checks and the preparation of both searches, with the first pass's
// classes; false, with the message, when the search cannot run.
bool begin_search(search_state& s, const uint16_t* keys, uint32_t classes, const char* caller)
{
    // This has to precede the preparation, which writes into the registered buffer without testing
    // it.
    if (const char* why = not_ready()) {
        MULTI_LANG_ERROR_IN(caller, "%s\n", why);
        return false;
    }
    prepare(s, keys);
    int ret_temp = set_class(classes);
    if (ret_temp != KB_OK) {
        MULTI_LANG_ERROR_IN(caller, "ret_temp != KB_OK ret_temp : %d\n", ret_temp);
        return false;
    }
    return true;
}

}  // namespace

// Keeps the pointer without copying or owning it. The memory must outlive every search that uses
// it, and a result list is valid only until the next search clears it.
void multi_lang_set_common_buffer(char* buffer, unsigned size)
{
    candidate_text.buffer = buffer;
    candidate_text.size = size;
}

int multi_lang_match_chn_sim(const uint16_t* keys, char** out)
{
    search_state& s = state();
    if (!begin_search(s, keys, kSimplifiedClass, __func__))
        return -1;
    // A failed first query counts as no candidates, unlike the -1 for a search that could not
    // start.
    if (collect(s, false, false) != KB_OK)
        return 0;
    return finish(s, out);
}

// Lists the traditional class first, then appends the simplified class. Position and count carry
// over between the passes, while the query goes back to the first page. A failing query in either
// pass is tolerated, but failing to select the second class returns -1 even if words were already
// found.
int multi_lang_match_chn_tra(const uint16_t* keys, char** out)
{
    search_state& s = state();
    if (!begin_search(s, keys, kTraditionalClass, __func__))
        return -1;
    int ret_temp = collect(s, true, false);
    if (ret_temp != KB_OK)
        std::printf("## iKBC_query Failure ## ret_temp : %d\n", ret_temp);
    // The second pass: the simplified classes, converted, without what is listed already.
    s.query.start = 0;
    ret_temp = set_class(kSimplifiedClass);
    if (ret_temp != KB_OK) {
        MULTI_LANG_ERROR("ret_temp != KB_OK ret_temp : %d\n", ret_temp);
        return -1;
    }
    std::memset(&s.page, 0, sizeof(s.page));
    std::memset(&s.query.selects, 0, sizeof(s.query.selects));
    collect(s, true, true);
    return finish(s, out);
}

int multi_lang_match_chn(const char* utf8_keys, char** out)
{
    // The movie's string cut at 24 units: converted piece by piece (no more
    // units than bytes, no piece ending inside a sequence) so that nothing is
    // allocated whatever its length.
    uint16_t keys[kKeyUnits + 1] = {};
    // A piece is at most 72 bytes and so at most 72 units, which fits. That is also the room for
    // 24 three-byte characters.
    uint16_t piece[3 * kKeyUnits];
    size_t length = std::strlen(utf8_keys);
    int units = 0;
    for (size_t at = 0; at < length && units < kKeyUnits;) {
        size_t end = std::min(length, at + sizeof(piece) / sizeof(piece[0]));
        // Backs up to the start of a sequence: with a three-byte character starting at byte 71,
        // the cut moves from 72 to 71 and the next piece begins with it. Stopping at one byte
        // ensures progress even through a run of stray continuation bytes.
        while (end > at + 1 && end < length && (static_cast<unsigned char>(utf8_keys[end]) & 0xC0) == 0x80)
            --end;
        int n = multi_lang_UTF8_to_UTF16(utf8_keys + at, static_cast<int>(end - at), piece) / 2;
        // The limit leaves the 25th element at its initial zero, which terminates the keys.
        for (int i = 0; i < n && units < kKeyUnits; ++i)
            keys[units++] = piece[i];
        at = end;
    }
    if (MULTI_LANG_currentLang == MULTI_LANG_CHINESE_SIMPLIFIED)
        return multi_lang_match_chn_sim(keys, out);
    if (MULTI_LANG_currentLang == MULTI_LANG_CHINESE_TRADITIONAL)
        return multi_lang_match_chn_tra(keys, out);
    MULTI_LANG_ERROR("lang is not chn \n");
    return 0;
}
