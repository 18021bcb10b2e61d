// The learning-queue dictionary (type words 0x20002 and 0x80030000): words in
// a ring of fixed-size entries in the order they were learned, so that age
// ranks them; consecutive entries form learned sequences for next-word
// prediction, and a reading index sorted by reading serves the searches.
#include "ft/ftj/kjd.h"

namespace {

// Byte offsets from the start of the image. load reads the ring and index positions as 32-bit
// values, and the counts, the entry size and the entry numbers as 16-bit ones.
constexpr uint32_t kRingAt = 32;
constexpr uint32_t kWordsAt = 38;
constexpr uint32_t kCapacityAt = 42;
constexpr uint32_t kEntrySizeAt = 46;
constexpr uint32_t kOldestAt = 50;
constexpr uint32_t kWriterWordsAt = 52;
constexpr uint32_t kWriterEntryAt = 54;
constexpr uint32_t kIndexAt = 60;
constexpr uint32_t kSecondIndexAt = 64;

// A word's first entry has one flag byte and two packed 16-bit fields, so its text starts at byte
// 5. A continuation entry has only a zero byte in front of its text.
constexpr uint32_t kEntryHeadBytes = 5;
constexpr uint8_t kTypeMask = 0x03;
constexpr uint8_t kKatakana = 0x10;
// Set on the later word of a pair: the flag on an entry says that it followed the word before it,
// so a word's followers are found by looking ahead.
constexpr uint8_t kContinued = 0x40;
constexpr uint8_t kTypeContinuation = 0;
constexpr uint8_t kTypeNoWord = 3;
// Bounds both continue_cnt and que_strcmp_include. Their result plus one goes into the high four
// bits of a span byte, so the largest value stored there is 6.
constexpr int kMaxFollowers = 5;
// get_hindo clamps real frequencies to 0..1000, so this value cannot be mistaken for one.
constexpr int16_t kNotAWord = -10000;  // the age frequency of an entry that is no word

constexpr int16_t kRangeBroken = kj_error(KJ_E_BROKEN, KJ_F_L_SEARCH);
constexpr int16_t kEntryBroken = kj_error(KJ_E_BROKEN, KJ_F_L_ENTRY_CMP);
constexpr int16_t kOverflow = kj_error(KJ_E_CACHE_OVERFLOW, KJ_F_L_SEARCH);
constexpr int16_t kCacheRange = kj_error(KJ_E_CACHE, KJ_F_L_SEARCH);

// The header fields of one image, loaded afresh by each entry point. ring, index and index2 are
// byte offsets into the image, not pointers; an index is an array of 16-bit entry numbers, and
// words is how many of its positions are in use.
struct queue_dic {
    kj_image im;
    uint32_t type;
    uint64_t ring;
    uint32_t words;
    uint32_t capacity;
    uint32_t entry_size;
    uint32_t oldest;
    uint64_t index;
    uint64_t index2;
    uint32_t longest_reading_units;
};

// The unpacked head of a word entry. Both lengths are in bytes, two to a unit, and come from 7-bit
// fields, so neither exceeds 127; fore and rear are 9-bit values.
struct entry_head {
    uint8_t type;
    bool katakana;
    bool continued;
    uint16_t fore, rear;
    uint32_t reading_bytes, notation_bytes;
};

// False only when a header field lies outside the image. The ring and index offsets are not
// compared with the image size here; entry_byte0 and index_entry check each access instead.
bool load(const uint8_t* image, uint32_t size, queue_dic* q)
{
    q->im = kj_image(image, size);
    kj_image& im = q->im;
    q->type = im.u32(KJ_TYPE_AT);
    q->ring = im.u32(kRingAt);
    q->words = im.u16(kWordsAt);
    q->capacity = im.u16(kCapacityAt);
    q->entry_size = im.u16(kEntrySizeAt);
    q->oldest = im.u16(kOldestAt);
    q->index = im.u32(kIndexAt);
    q->index2 = im.u32(kSecondIndexAt);
    // The low 16 bits hold a length in bytes, so it is halved to compare with a reading_len in
    // units: 24 bytes give 12 units.
    q->longest_reading_units = (im.u32(KJ_LONGEST_READING_AT) & 0xFFFF) / 2;
    return !im.broken;
}

uint64_t entry_at(const queue_dic& q, uint32_t e)
{
    // Multiplied in 64 bits, so a large entry number cannot wrap round to an offset inside the
    // image.
    return q.ring + uint64_t{e} * q.entry_size;
}

// The first byte of entry e; false when e is past the ring or outside the image.
bool entry_byte0(queue_dic& q, uint32_t e, uint8_t* b)
{
    if (e >= q.capacity || q.entry_size == 0)
        return false;
    uint64_t at = entry_at(q, e);
    // The whole entry is checked, not just its first byte. text_stream depends on this when it
    // reads the rest of the entry without a check of its own.
    if (!q.im.has(at, q.entry_size))
        return false;
    *b = q.im.data[at];
    return true;
}

// An entry that holds a word (type 1 or 2).
bool read_head(queue_dic& q, uint32_t e, entry_head* h)
{
    uint8_t b0 = 0;
    // An entry shorter than its head would let the two 16-bit reads below run into the next entry.
    if (!entry_byte0(q, e, &b0) || q.entry_size < kEntryHeadBytes)
        return false;
    h->type = b0 & kTypeMask;
    h->katakana = b0 & kKatakana;
    h->continued = b0 & kContinued;
    // A continuation holds only the tail of another word's text, so it has no head to unpack and
    // cannot be read as a word by itself.
    if (h->type == kTypeContinuation || h->type == kTypeNoWord)
        return false;
    uint64_t at = entry_at(q, e);
    // Each field has a 9-bit class above a 7-bit byte length. A first field of 0x0308 gives fore 6
    // and 8 reading bytes, which is 4 units.
    uint32_t a = q.im.u16(at + 1), b = q.im.u16(at + 3);
    h->fore = static_cast<uint16_t>(a >> 7);
    h->reading_bytes = a & 0x7F;
    h->rear = static_cast<uint16_t>(b >> 7);
    h->notation_bytes = b & 0x7F;
    return !q.im.broken;
}

// get_que with get_que_type_and_next, get_que_yomiLen_and_hyoukiLen and
// get_que_allHinsi: entry e into the engine's scratch; false for an entry
// past the ring or one that holds no word.
bool get_que(kj_engine_state* state, queue_dic& q, uint32_t e, entry_head* h)
{
    if (!read_head(q, e, h))
        return false;
    // There is one scratch per engine state, and get_string and get_hyouki also come through here,
    // so it describes the last entry read by any of them. It is left untouched when read_head
    // fails.
    kj_queue_scratch& s = state->que;
    s.entry = static_cast<uint16_t>(e);
    s.type = h->type;
    s.fore = h->fore;
    s.rear = h->rear;
    s.reading_bytes = static_cast<uint8_t>(h->reading_bytes);
    s.notation_bytes = static_cast<uint8_t>(h->notation_bytes);
    s.reading_chars = static_cast<uint8_t>(h->reading_bytes / 2);
    s.notation_chars = static_cast<uint8_t>(h->notation_bytes / 2);
    s.continued = h->continued;
    return true;
}

// The text of an entry and its continuations, byte by byte in ring order.
struct text_stream {
    // The reading comes first and the notation follows directly, with no gap or terminator. With
    // 32-byte entries the first holds 27 text bytes and each continuation 31, so a 20-byte reading
    // with a 10-byte notation puts 7 notation bytes in the first entry and 3 in the next.
    queue_dic& q;
    uint32_t e;
    uint32_t offset = kEntryHeadBytes;
    uint32_t entries = 0;

    bool next(uint8_t* b)
    {
        // Moves on only when another byte is wanted, so text that exactly fills an entry does not
        // need a continuation after it.
        while (offset >= q.entry_size) {
            // A continuation chain never laps the ring.
            if (++entries >= q.capacity)
                return false;
            e = (e + 1) % q.capacity;
            uint8_t b0 = 0;
            // The whole byte must be zero, not just the type bits. Anything else means the chain
            // stopped before the lengths in the head were used up, and the read fails.
            if (!entry_byte0(q, e, &b0) || b0 != 0)
                return false;
            offset = 1;
        }
        *b = q.im.data[entry_at(q, e) + offset++];
        return true;
    }
    bool read(uint8_t* dst, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            if (!next(&dst[i]))
                return false;
        return true;
    }
    bool skip(uint32_t n)
    {
        // Skipped bytes still go through next, because the text to be skipped may cross into
        // continuation entries and the offset cannot simply be added.
        uint8_t b;
        for (uint32_t i = 0; i < n; ++i)
            if (!next(&b))
                return false;
        return true;
    }
};

// The reading of entry e into the string buffer: its units, or -1.
int get_string(kj_engine_state* state, queue_dic& q, uint32_t e)
{
    // The result stays in state->string_buffer, terminated, until the next get_string or
    // get_hyouki overwrites it. Callers that need it longer must copy it.
    entry_head h{};
    // The length is checked before the copy, since it comes from the image and the buffer has a
    // fixed size.
    if (!get_que(state, q, e, &h) || h.reading_bytes > KJ_READING_MAX * 2)
        return -1;
    text_stream t{q, e};
    if (!t.read(reinterpret_cast<uint8_t*>(state->string_buffer), h.reading_bytes))
        return -1;
    state->string_buffer[h.reading_bytes / 2] = 0;
    return static_cast<int>(h.reading_bytes / 2);
}

// The notation of entry e: the stored one, else the reading or its katakana
// form. Answers the units and where they are, or -1.
int get_hyouki(kj_engine_state* state, queue_dic& q, uint32_t e, const kj_char** text)
{
    // The text returned points into one of the state's buffers, so it lasts only until the next
    // call that fills them.
    entry_head h{};
    if (!get_que(state, q, e, &h) || h.notation_bytes > KJ_READING_MAX * 2)
        return -1;
    // A zero notation length means that the word is written as its reading, or in katakana when
    // the entry has that flag. The flag has no effect on a stored notation.
    if (h.notation_bytes == 0) {
        int n = get_string(state, q, e);
        if (n < 0)
            return -1;
        *text = state->string_buffer;
        if (h.katakana) {
            kje_convert_hira_to_kata(state->string_buffer, state->kata_buffer, static_cast<uint16_t>(n));
            *text = state->kata_buffer;
        }
        return n;
    }
    text_stream t{q, e};
    if (!t.skip(h.reading_bytes) || !t.read(reinterpret_cast<uint8_t*>(state->string_buffer), h.notation_bytes))
        return -1;
    state->string_buffer[h.notation_bytes / 2] = 0;
    *text = state->string_buffer;
    return static_cast<int>(h.notation_bytes / 2);
}

// The next entry after e, in ring order, that is not a continuation; -1 none.
int32_t search_next_que(queue_dic& q, uint32_t e)
{
    // The step limit ends the walk in a ring made up of continuations. The last entry tried is e
    // itself, so a lone word is its own successor. Entries of type 3 are returned too, and callers
    // must test for them.
    for (uint32_t step = 0; step < q.capacity; ++step) {
        e = (e + 1) % q.capacity;
        uint8_t b0 = 0;
        if (!entry_byte0(q, e, &b0))
            return -1;
        if ((b0 & kTypeMask) != kTypeContinuation)
            return static_cast<int32_t>(e);
    }
    return -1;
}

// Puts entries in learning order although the ring wraps: a larger key is newer. With capacity 8
// and oldest 3, entries 3 to 7 keep keys 3 to 7 and entries 0 to 2 get 8 to 10.
uint32_t age_key(const queue_dic& q, uint32_t e)
{
    return e < q.oldest ? e + q.capacity : e;
}

// Is the word after e one that followed it? -23977 for an entry that is no word.
int16_t is_continued(queue_dic& q, uint32_t e)
{
    int32_t f = search_next_que(q, e);
    // Reaching the oldest entry means that e is the newest word: the ring has wrapped, and what
    // comes next in position was learned first, not afterwards.
    if (f < 0 || static_cast<uint32_t>(f) == q.oldest)
        return 0;
    uint8_t b0 = 0;
    entry_byte0(q, static_cast<uint32_t>(f), &b0);
    if ((b0 & kTypeMask) == kTypeNoWord)
        return kj_error(KJ_E_BROKEN, KJ_F_L_CONTINUED);
    return (b0 & kContinued) != 0;
}

// The words that follow e while each carries the continued flag, at most five.
int16_t continue_cnt(queue_dic& q, uint32_t e)
{
    // Each step starts from the follower just found. If A is followed by B and C with the flag and
    // then D without it, the count for A is 2, for B 1 and for C 0.
    int16_t count = 0;
    while (count < kMaxFollowers) {
        int32_t f = search_next_que(q, e);
        if (f < 0 || static_cast<uint32_t>(f) == q.oldest)
            break;
        uint8_t b0 = 0;
        entry_byte0(q, static_cast<uint32_t>(f), &b0);
        if ((b0 & kTypeMask) == kTypeNoWord)
            return kj_error(KJ_E_BROKEN, KJ_F_L_CONTINUE_CNT);
        if (!(b0 & kContinued))
            break;
        ++count;
        e = static_cast<uint32_t>(f);
    }
    return count;
}

// Entry number of index position i (first or second index); -1 when it is
// outside the image or past the ring.
int32_t index_entry(queue_dic& q, uint64_t index, uint32_t i)
{
    kj_image& im = q.im;
    uint32_t e = im.u16(index + uint64_t{i} * 2);
    if (im.broken || e >= q.capacity) {
        // The flag stays set once a read has gone outside the image, and read_head fails while it
        // is set. Clearing it keeps one bad index position from spoiling later reads through the
        // same q.
        im.broken = false;
        return -1;
    }
    return static_cast<int32_t>(e);
}

// The entry at position i of the first index and its age key, the order of
// the recency searches (entry may be null); false when the index is broken.
bool entry_at(queue_dic& q, uint32_t i, uint32_t* entry, uint32_t* key)
{
    const int32_t e = index_entry(q, q.index, i);
    if (e < 0)
        return false;
    if (entry != nullptr)
        *entry = static_cast<uint32_t>(e);
    *key = age_key(q, static_cast<uint32_t>(e));
    return true;
}

// The string s of n units against entry e's reading: 1 equal (forward: or
// beginning with s), 0 s sorts before it (exact: or it is longer), 2 s sorts
// after it or it is a proper prefix of s; negative for a bad entry.
int16_t str_que_cmp(queue_dic& q, const kj_char* s, uint16_t n, uint32_t e, bool exact)
{
    entry_head h{};
    if (!read_head(q, e, &h))
        return kEntryBroken;
    // An empty string begins every reading, so a forward comparison matches any entry whose head
    // can be read.
    if (!exact && n == 0)
        return 1;
    text_stream t{q, e};
    const uint8_t* sb = reinterpret_cast<const uint8_t*>(s);
    uint32_t sbytes = n * 2u;
    uint32_t common = sbytes < h.reading_bytes ? sbytes : h.reading_bytes;
    // The order is by stored byte, not by 16-bit unit: the first byte that differs decides.
    for (uint32_t i = 0; i < common; ++i) {
        uint8_t b = 0;
        if (!t.next(&b))
            return kEntryBroken;
        if (sb[i] != b)
            return sb[i] < b ? 0 : 2;
    }
    // All common bytes are equal, so the lengths decide. Two units against a matching reading of
    // three give 0 when exact and 1 when forward; three units against a reading of two give 2, the
    // answer by which get_cand_by_sequential recognises a word that covers only the start of the
    // reading.
    if (sbytes == h.reading_bytes)
        return 1;
    if (sbytes < h.reading_bytes)
        return exact ? 0 : 1;
    return 2;
}

// A word's reading against the string, for the range searches: -1 below, 0
// a match, 1 above; *prefix is set when the word is longer and begins with it.
int compare_word(kj_engine_state* state, queue_dic& q, uint32_t i, uint8_t op, const kj_char* s, uint16_t n,
                 bool* prefix, bool* failed)
{
    int32_t e = index_entry(q, q.index, i);
    // get_string overwrites state->string_buffer, so s must not point there. build_ranges copies
    // its prefix out of that buffer for this reason.
    int len = e < 0 ? -1 : get_string(state, q, static_cast<uint32_t>(e));
    if (len < 0) {
        *failed = true;
        return 0;
    }
    // At most n units are compared, so a zero result means that the word begins with s. Whether a
    // longer word counts as a match then depends on the operation.
    int16_t c = kj_strncmp(state->string_buffer, s, n);
    if (c < 0)
        return -1;
    if (c > 0)
        return 1;
    if (op == KJ_OP_FORWARD || len == n)
        return 0;
    *prefix = true;
    return 1;
}

// search_range_by_yomi and, within [lo, hi], search_range_by_yomi2: the index
// positions whose readings equal s (operations 0 and 2) or begin with it
// (operation 1). 1 found, 0 none, or -24032.
int16_t search_range(kj_engine_state* state, queue_dic& q, uint8_t op, const kj_char* s, uint16_t n, uint32_t lo,
                     uint32_t hi, uint32_t* first, uint32_t* last, bool* prefix)
{
    if (op > KJ_OP_NEXT_WORD)
        return kj_error(KJ_E_OPERATION, KJ_F_L_SEARCH);
    bool failed = false;
    // The interval is half open, so hi itself is searched. Callers pass words - 1 as hi and must
    // rule out an empty dictionary first, or that value would wrap.
    uint32_t a = lo, b = hi + 1;
    while (a < b) {
        uint32_t mid = a + (b - a) / 2;
        int c = compare_word(state, q, mid, op, s, n, prefix, &failed);
        if (failed)
            return kRangeBroken;
        if (c == 0) {
            // The index is sorted by reading, so matches are adjacent and the range grows from the
            // hit one position at a time. A bad entry also compares as 0, hence the test of failed
            // in both loops and again after them.
            uint32_t f = mid, l = mid;
            while (f > lo && compare_word(state, q, f - 1, op, s, n, prefix, &failed) == 0 && !failed)
                --f;
            while (l < hi && compare_word(state, q, l + 1, op, s, n, prefix, &failed) == 0 && !failed)
                ++l;
            if (failed)
                return kRangeBroken;
            *first = f;
            *last = l;
            return 1;
        }
        if (c < 0)
            a = mid + 1;
        else
            b = mid;
    }
    return 0;
}

// The index positions whose readings are prefixes of the reading, character
// by character: the hull of their exact ranges. 1, 0 none, or -23980.
int16_t search_range_by_yomi_multi(queue_dic& q, const kj_char* s, uint16_t n, uint32_t* first, uint32_t* last)
{
    bool any = false;
    // Each length is searched separately and the results are merged into one span. Ranges 4..5 and
    // 9..9 give 4..9, which may take in words that match no prefix, so callers compare every word
    // again.
    for (uint16_t len = 1; len <= n; ++len) {
        uint32_t a = 0, b = q.words;
        while (a < b) {
            uint32_t mid = a + (b - a) / 2;
            int32_t e = index_entry(q, q.index, mid);
            int16_t c = e < 0 ? int16_t{-1} : str_que_cmp(q, s, len, static_cast<uint32_t>(e), true);
            if (c < 0)
                return kj_error(KJ_E_BROKEN, KJ_F_L_MULTI);
            if (c == 1) {
                uint32_t f = mid, l = mid;
                auto equal = [&](uint32_t i) {
                    int32_t x = index_entry(q, q.index, i);
                    // A bad entry next to the range just ends it here; only the binary search
                    // itself reports one as an error.
                    return x >= 0 && str_que_cmp(q, s, len, static_cast<uint32_t>(x), true) == 1;
                };
                while (f > 0 && equal(f - 1))
                    --f;
                while (l + 1 < q.words && equal(l + 1))
                    ++l;
                if (!any || f < *first)
                    *first = f;
                if (!any || l > *last)
                    *last = l;
                any = true;
                break;
            }
            if (c == 2)
                a = mid + 1;
            else
                b = mid;
        }
    }
    return any ? 1 : 0;
}

// Does entry e have exactly the cursor's reading and notation? 1, 0, or -24039.
int16_t que_strcmp_complete_with_hyouki(kj_engine_state* state, queue_dic& q, const kj_search_cursor* cursor,
                                        uint32_t e)
{
    int16_t c = str_que_cmp(q, cursor->reading, cursor->reading_len, e, true);
    if (c < 0)
        return kj_error(KJ_E_BROKEN, KJ_F_L_NOTATION_CMP);
    if (c != 1)
        return 0;
    // Without a notation in the cursor no entry matches, so a next-word search then finds nothing.
    if (cursor->notation == nullptr)
        return 0;
    const kj_char* notation = nullptr;
    if (get_hyouki(state, q, e, &notation) < 0)
        return kj_error(KJ_E_BROKEN, KJ_F_L_NOTATION_CMP);
    return kj_strcmp(notation, cursor->notation) == 0 ? 1 : 0;
}

// get_hindo with calculate_hindo: the age frequency of the word at index
// position i, moved on by `skip` words.
int16_t get_hindo(queue_dic& q, const kj_search_position& p, uint32_t i, uint32_t skip)
{
    int32_t e = index_entry(q, q.index, i);
    // The index position names the first word of a sequence. For a next-word result the frequency
    // must be that of the follower, so the walk goes on by the number of words in the span's low
    // bits.
    for (uint32_t k = 0; e >= 0 && k < skip; ++k)
        e = search_next_que(q, static_cast<uint32_t>(e));
    entry_head h{};
    if (e < 0 || !read_head(q, static_cast<uint32_t>(e), &h))
        return kNotAWord;
    int32_t freq;
    if (q.type == KJ_TYPE_FLAT_QUEUE) {
        freq = p.freq_base;
    } else if (q.capacity < 2) {
        // The division below is by capacity - 1, so a ring of one entry needs a case of its own;
        // its single word gets the high end of the scale.
        freq = p.freq_high;
    } else {
        // Age counts entries from the oldest and is scaled between the two limits. With capacity
        // 5, oldest 2, base 100 and high 500, entry 2 has age 0 and gets 100, while entry 1 has
        // age 4 and gets 500.
        uint32_t age = static_cast<uint32_t>(e) >= q.oldest ? e - q.oldest : e + q.capacity - q.oldest;
        freq = p.freq_base + static_cast<int32_t>(age) * (p.freq_high - p.freq_base) / static_cast<int32_t>(q.capacity - 1);
    }
    return static_cast<int16_t>(freq < 0 ? 0 : freq > 1000 ? 1000 : freq);
}

// The low four bits of span say how many words past index position i the delivered word lies; the
// high four bits count the words of the sequence, the indexed one included. A plain word has 16,
// and a next-word result with two followers has 0x31.
void on_word(queue_dic& q, kj_search_position* p, uint32_t i, uint8_t span)
{
    p->current = i;
    p->span = span;
    kjd_set_state(p, KJ_POS_ON_WORD);
    p->freq = get_hindo(q, *p, i, span & 0x0F);
}

// Returns the "no more words" answer, so that a search can set the final state and leave in one
// statement.
int16_t ended(kj_search_position* p, uint8_t state = KJ_POS_ENDED)
{
    kjd_set_state(p, state);
    return 0;
}

// An entry that cannot be read counts as not admitted, so the search passes over it without an
// error.
bool admits(const kj_search_cursor* cursor, queue_dic& q, uint32_t e)
{
    entry_head h{};
    return read_head(q, e, &h) && kjd_connect_test(cursor, h.fore, h.rear);
}

// Sequential search (operations 0, 1, 2): the range in index order. With the
// flag, an exact search of a type 0x20002 dictionary also takes a word whose
// reading begins the searched one when the words that followed it spell out
// the rest.
int16_t get_cand_by_sequential(kj_engine_state* state, queue_dic& q, kj_search_cursor* cursor,
                               kj_search_position* p, int flag)
{
    const uint8_t op = cursor->operation;
    const bool include = flag != 0 && op == KJ_OP_EXACT && q.type == KJ_TYPE_QUEUE;
    uint32_t i;
    // Only the first call searches the index. The range is kept in top and bottom, and later calls
    // go on from the position after current, so the caller must hand back the same position
    // object.
    if (kjd_state(p->status) == KJ_POS_READY) {
        uint32_t first = 0, last = 0;
        bool prefix = false;
        int16_t r;
        if (include) {
            r = search_range_by_yomi_multi(q, cursor->reading, cursor->reading_len, &first, &last);
        } else {
            r = q.words == 0 ? int16_t{0}
                             : search_range(state, q, op, cursor->reading, cursor->reading_len, 0, q.words - 1,
                                            &first, &last, &prefix);
        }
        if (r < 0)
            return r;
        // An equality search that met a longer word beginning with the reading reports ENDED; with
        // no such word seen, the dictionary is marked not applicable to this reading.
        if (r == 0)
            return ended(p, op != KJ_OP_FORWARD && prefix ? KJ_POS_ENDED : KJ_POS_NOT_APPLICABLE);
        p->top = first;
        p->bottom = last;
        i = first;
    } else {
        i = p->current + 1;
    }
    for (; i <= p->bottom; ++i) {
        int32_t e = index_entry(q, q.index, i);
        if (e < 0)
            return kRangeBroken;
        uint32_t entry = static_cast<uint32_t>(e);
        if (op == KJ_OP_NEXT_WORD) {
            int16_t m = que_strcmp_complete_with_hyouki(state, q, cursor, entry);
            if (m < 0)
                return m;
            if (m == 0)
                continue;
            int16_t count = continue_cnt(q, entry);
            if (count < 0)
                return count;
            // A matching word that nothing followed has no prediction to offer.
            if (count == 0)
                continue;
            // The word delivered is the one that followed.
            on_word(q, p, i, static_cast<uint8_t>(1 | (count + 1) << 4));
            return 1;
        }
        int16_t c = str_que_cmp(q, cursor->reading, cursor->reading_len, entry, op == KJ_OP_EXACT);
        if (c < 0)
            return c;
        uint8_t span = 16;
        // A result of 2 covers both a word that sorts lower and one that is a proper prefix of the
        // reading. que_strcmp_include tells them apart only for the part after the word, which is
        // why the stored reading length is passed as already matched.
        if (c != 1) {
            entry_head h{};
            if (!include || c != 2 || !read_head(q, entry, &h))
                continue;
            int16_t spelled = que_strcmp_include(state, p, static_cast<uint16_t>(entry), cursor->reading,
                                                 static_cast<uint16_t>(h.reading_bytes / 2));
            if (spelled < 0)
                return spelled;
            if (spelled == 0)
                continue;
            // A word completed by two followers gets 0x30: three words in all, and zero low bits
            // because the first word is the one delivered.
            span = static_cast<uint8_t>((spelled + 1) << 4);
        }
        if (!admits(cursor, q, entry))
            continue;
        on_word(q, p, i, span);
        return 1;
    }
    return ended(p);
}

// Recency search: newest first among the range's matching words.
int16_t get_cand_by_evaluate(kj_engine_state* state, queue_dic& q, kj_search_cursor* cursor, kj_search_position* p)
{
    // No result list is kept. Each call scans the whole range for the largest age key below that
    // of the word delivered last, so keys 4, 9 and 7 come out as 9, 7, 4 over three calls.
    const uint8_t op = cursor->operation;
    const bool first_call = kjd_state(p->status) == KJ_POS_READY;
    uint32_t bound = 0;
    if (first_call) {
        uint32_t first = 0, last = 0;
        bool prefix = false;
        int16_t r = 0;
        if (op == KJ_OP_NEXT_WORD)
            r = search_range_by_yomi_multi(q, cursor->reading, cursor->reading_len, &first, &last);
        else if (q.words != 0)
            r = search_range(state, q, op, cursor->reading, cursor->reading_len, 0, q.words - 1, &first, &last,
                             &prefix);
        if (r < 0)
            return r;
        if (r == 0)
            return ended(p);
        p->top = first;
        p->bottom = last;
    } else if (!entry_at(q, p->current, nullptr, &bound)) {
        return kRangeBroken;
    }
    bool found = false;
    uint32_t best = 0, best_key = 0;
    uint8_t best_span = 16;
    for (uint32_t i = p->top; i <= p->bottom; ++i) {
        uint32_t entry = 0, key = 0;
        if (!entry_at(q, i, &entry, &key))
            return kRangeBroken;
        // The strict bound keeps the previous word from being delivered again. Testing the key
        // first also avoids the text comparisons for words that cannot win.
        if ((!first_call && key >= bound) || (found && key <= best_key))
            continue;
        uint8_t span = 16;
        if (op == KJ_OP_NEXT_WORD) {
            int16_t m = que_strcmp_complete_with_hyouki(state, q, cursor, entry);
            if (m < 0)
                return m;
            int16_t count = m == 0 ? int16_t{0} : continue_cnt(q, entry);
            if (count < 0)
                return count;
            if (count == 0)
                continue;
            // The bound on the next call comes from index position i, the word that was matched,
            // so predictions are ordered by the age of that word and not by the follower's.
            span = static_cast<uint8_t>(1 | (count + 1) << 4);
        } else {
            int16_t c = str_que_cmp(q, cursor->reading, cursor->reading_len, entry, false);
            if (c < 0)
                return c;
            if (c != 1 || !admits(cursor, q, entry))
                continue;
        }
        found = true;
        best = i;
        best_key = key;
        best_span = span;
    }
    if (!found)
        return ended(p);
    on_word(q, p, best, best_span);
    return 1;
}

// What the two callbacks in build_ranges share. j is the next free slot in cache->states, and k is
// the reading position whose end is kept in key_end[k + 1].
struct range_builder {
    kj_engine_state* state;
    queue_dic& q;
    kj_search_cache* cache;
    uint16_t j;
    uint16_t k;
};

// Adds the range of words within [lo, hi] whose readings begin with s.
int16_t add_range(range_builder& b, const kj_char* s, uint16_t n, uint32_t lo, uint32_t hi)
{
    uint32_t first = 0, last = 0;
    bool prefix = false;
    int16_t r = search_range(b.state, b.q, KJ_OP_FORWARD, s, n, lo, hi, &first, &last, &prefix);
    // A string that no word begins with adds no state and is not an error, so zero passes through
    // and the next pattern is tried.
    if (r <= 0)
        return r;
    if (b.j >= KJ_CACHE_STATES) {
        b.cache->key_end[b.k + 1] = 0;
        return kOverflow;
    }
    kj_cache_state& st = b.cache->states[b.j++];
    st = kj_cache_state{};
    st.top = first;
    st.bottom = last;
    // The number of units matched so far. It can differ from the position in the reading, since a
    // replacement need not be one unit long, and build_ranges uses it as the prefix length for the
    // next position.
    st.index = n;
    return 1;
}

// The state strings of position k: prefix (the source's matched units, or
// nothing) followed by the reading's unit k or a pattern's replacement.
int16_t add_ranges(range_builder& b, const kj_char* prefix, uint16_t prefix_len, const kj_char* unit,
                   const kj_approx_set* patterns, uint32_t lo, uint32_t hi)
{
    kj_char s[KJ_BUFFER_UNITS];
    kj_memcpy(s, prefix, prefix_len * 2u);
    // The reading's own unit goes first, so its range, when there is one, comes before those of
    // the patterns for the same source.
    s[prefix_len] = unit[0];
    int16_t r = add_range(b, s, static_cast<uint16_t>(prefix_len + 1), lo, hi);
    if (r < 0 || patterns == nullptr)
        return r;
    for (uint16_t i = 0; i < patterns->count && i < KJ_APPROX_PATTERNS; ++i) {
        if (patterns->from[i] == nullptr || patterns->to[i] == nullptr || patterns->from[i][0] != unit[0])
            continue;
        uint16_t n = prefix_len;
        // The replacement takes the place of the single unit: a 2-unit prefix and a 2-unit
        // replacement search for 4 units, although the reading itself has reached only 3.
        for (const kj_char* t = patterns->to[i]; *t != 0 && n < KJ_READING_MAX; ++t)
            s[n++] = *t;
        r = add_range(b, s, n, lo, hi);
        if (r < 0)
            return r;
    }
    return 0;
}

int16_t build_ranges(kj_engine_state* state, queue_dic& q, kj_search_cursor* cursor, kj_search_cache* cache)
{
    uint16_t* key_end = cache->key_end;
    const uint16_t n = cursor->reading_chars;
    // Once the cache has overflowed, the patterns are left out, so each source yields at most one
    // state.
    const bool overflow = cache->flags & KJ_CACHE_OVERFLOW;
    const kj_approx_set* patterns =
        !overflow && cursor->approx != nullptr && cursor->approx->count != 0 ? cursor->approx : nullptr;
    bool rebuilding = false;
    // The value 0xFFFF in the first slot asks for a full rebuild. It is replaced by 0 because
    // key_end[0] is also the start of the first position's states.
    if (key_end[0] == 0xFFFF) {
        key_end[0] = 0;
        rebuilding = true;
    }
    range_builder b{state, q, cache, 0, 0};
    const int16_t built = kjd_build_cache_states(
        b, cache, cursor->reading, n, rebuilding, kCacheRange,
        [&](const kj_char* unit) { return add_ranges(b, unit, 0, unit, patterns, 0, q.words - 1); },
        [&](const kj_cache_state& source, const kj_char* unit) -> int16_t {
            // States can come from an earlier call, so they are checked against the present word
            // count before use. The index limit leaves room for one more unit.
            if (source.top > source.bottom || source.bottom >= q.words || source.index > KJ_READING_MAX - 1)
                return kCacheRange;
            // A state stores no text. Every word in its range begins with the matched units, so
            // the reading of the first one supplies them again.
            int32_t e = index_entry(q, q.index, source.top);
            if (e < 0 || get_string(state, q, static_cast<uint32_t>(e)) < source.index)
                return kRangeBroken;
            // Copied out because the searches in add_ranges reuse string_buffer for each word they
            // compare.
            kj_char prefix[KJ_BUFFER_UNITS];
            kj_memcpy(prefix, state->string_buffer, source.index * 2u);
            return add_ranges(b, prefix, source.index, unit, patterns, source.top, source.bottom);
        });
    if (built < 0)
        return built;
    return 1;
}

// Cached recency search over the states of the reading's last position.
int16_t get_cand_by_evaluate2(kj_engine_state* state, queue_dic& q, kj_search_cursor* cursor, kj_search_position* p,
                              kj_search_cache* cache)
{
    const uint16_t n = cursor->reading_chars;
    if (n == 0 || n > KJ_READING_MAX || q.words == 0)
        return ended(p);
    const bool first_call = kjd_state(p->status) == KJ_POS_READY;
    if (first_call) {
        int16_t r = build_ranges(state, q, cursor, cache);
        if (r < 0) {
            kjd_set_state(p, KJ_POS_ENDED);
            return r;
        }
    }
    // The states for reading position k lie from key_end[k] up to but not including key_end[k +
    // 1], so the last position of an n-unit reading uses n - 1 and n.
    const uint16_t first = cache->key_end[n - 1], end = cache->key_end[n];
    if (end > KJ_CACHE_STATES || first > KJ_CACHE_STATES - 1)
        return kCacheRange;
    if (end <= first)
        return ended(p);
    const bool fresh = cache->flags & KJ_CACHE_FRESH;
    uint32_t bound = 0;
    if (!first_call && !entry_at(q, p->current, nullptr, &bound))
        return kRangeBroken;
    bool found = false;
    uint32_t best = 0, best_key = 0;
    // The first call looks only at the first state; later calls look at all states of the
    // position.
    uint16_t last_state = first_call ? static_cast<uint16_t>(first + 1) : end;
    for (uint16_t s = first; s < last_state; ++s) {
        const kj_cache_state& st = cache->states[s];
        if (st.top > st.bottom || st.bottom >= q.words)
            return kCacheRange;
        for (uint32_t i = st.top; i <= st.bottom; ++i) {
            uint32_t entry = 0, key = 0;
            if (!entry_at(q, i, &entry, &key))
                return kRangeBroken;
            // An equal key is let through, so a word that lies in the ranges of two states merely
            // replaces itself.
            if (found && key < best_key)
                continue;
            // On the call after the first the bound is lifted: the first call saw one state only,
            // and the others may hold words newer than the one it delivered.
            if (!(first_call || fresh || key < bound))
                continue;
            if (!admits(cursor, q, entry))
                continue;
            found = true;
            best = i;
            best_key = key;
        }
    }
    // Marks that only the first call has been made; the next call clears the mark, and from then
    // on the age bound applies.
    if (first_call)
        cache->flags |= KJ_CACHE_FRESH;
    else
        cache->flags &= static_cast<uint8_t>(~KJ_CACHE_FRESH);
    if (!found)
        return ended(p);
    on_word(q, p, best, 16);
    return 1;
}

}  // namespace

int16_t kjd_l_search_word(kj_engine_state* state, kj_search_cursor* cursor, kj_search_position* p, int flag)
{
    queue_dic q{};
    if (!load(p->image, p->size, &q))
        return kRangeBroken;
    uint8_t st = kjd_state(p->status);
    if (st != KJ_POS_READY && st != KJ_POS_ON_WORD)
        return ended(p);
    const uint8_t op = cursor->operation;
    if (q.words == 0)
        return ended(p, KJ_POS_NOT_APPLICABLE);
    // No stored reading is long enough to equal or begin with this one. Next-word searches are not
    // cut short here.
    if (q.type == KJ_TYPE_QUEUE && op <= KJ_OP_FORWARD && cursor->reading_len > q.longest_reading_units)
        return ended(p, KJ_POS_NOT_APPLICABLE);
    if (op == KJ_OP_FORWARD) {
        if (cursor->mode == KJ_MODE_READING)
            return get_cand_by_sequential(state, q, cursor, p, flag);
        int slot = kjd_slot_of(cursor, p);
        if (slot < 0)
            return ended(p);
        if (!kjd_uses_cache(cursor, slot))
            return get_cand_by_evaluate(state, q, cursor, p);
        kj_search_cache* cache = cursor->dic_set->entries[slot].cache;
        int16_t r = get_cand_by_evaluate2(state, q, cursor, p, cache);
        if (r == kOverflow) {
            // Too many states: again, keeping only the newest position's.
            cache->flags |= KJ_CACHE_OVERFLOW;
            // The failed attempt left the position in the ended state. Without this reset the
            // second attempt would count as a later call and skip build_ranges.
            kjd_set_state(p, KJ_POS_READY);
            r = get_cand_by_evaluate2(state, q, cursor, p, cache);
        }
        return r;
    }
    if (op == KJ_OP_NEXT_WORD) {
        if (q.type == KJ_TYPE_FLAT_QUEUE || cursor->mode == KJ_MODE_READING)
            return ended(p, KJ_POS_NOT_APPLICABLE);
        // For predictions the flag picks the order: newest first when set, index order otherwise.
        return flag != 0 ? get_cand_by_evaluate(state, q, cursor, p) : get_cand_by_sequential(state, q, cursor, p, 0);
    }
    if (op == KJ_OP_EXACT) {
        if (cursor->mode == KJ_MODE_READING)
            return ended(p, KJ_POS_NOT_APPLICABLE);
        return get_cand_by_sequential(state, q, cursor, p, flag);
    }
    return kj_error(KJ_E_OPERATION, KJ_F_L_SEARCH);
}

int16_t kjd_l_get_word(kj_engine_state* state, const kj_search_position* p, kj_word* word)
{
    queue_dic q{};
    constexpr int16_t kNoWord = kj_error(KJ_E_QUEUE_ENTRY, KJ_F_L_WORD);
    if (!load(p->image, p->size, &q))
        return kNoWord;
    int32_t e = index_entry(q, q.index, p->current & 0xFFFF);
    // Takes the same steps as get_hindo, so the word fetched here is the one whose frequency is in
    // p->freq.
    for (uint32_t k = 0; e >= 0 && k < (p->span & 0x0Fu); ++k)
        e = search_next_que(q, static_cast<uint32_t>(e));
    entry_head h{};
    if (e < 0 || !get_que(state, q, static_cast<uint32_t>(e), &h))
        return kNoWord;
    word->where = *p;
    // The entry number goes into the high half beside the index position, so the two text
    // functions can go straight to the entry. Entry 5 found at index position 3 gives 0x00050003.
    word->where.current = static_cast<uint32_t>(e) << 16 | (p->current & 0xFFFF);
    word->freq = p->freq;
    // Lengths change from bytes to units here, and a word with no stored notation reports its
    // reading's length, which matches what get_hyouki returns for it.
    uint32_t reading = h.reading_bytes / 2, notation = h.notation_bytes != 0 ? h.notation_bytes / 2 : reading;
    word->fore_info = static_cast<uint16_t>(h.fore << 7 | (reading & 0x7F));
    word->rear_info = static_cast<uint16_t>(h.rear << 7 | (notation & 0x7F));
    return 1;
}

int16_t kjd_l_get_stroke(kj_engine_state* state, const kj_word* word, kj_char* buffer, uint16_t size)
{
    uint32_t length = word->fore_info & 0x7F;
    // size is in bytes and must include the terminator: 4 units need 10 bytes.
    if (size < (length + 1) * 2)
        return kj_error(KJ_E_BUFFER, KJ_F_L_STROKE);
    if (length == 0)
        return kj_error(KJ_E_NO_WORD, KJ_F_L_STROKE);
    queue_dic q{};
    int n = load(word->where.image, word->where.size, &q) ? get_string(state, q, word->where.current >> 16) : -1;
    // The buffer was checked against the length in the word, not against the entry, so a longer
    // text read from the image must be refused before the copy.
    if (n < 0 || static_cast<uint32_t>(n) > length)
        return kj_error(KJ_E_BROKEN, KJ_F_L_STROKE);
    kj_memcpy(buffer, state->string_buffer, static_cast<uint32_t>(n) * 2);
    buffer[n] = 0;
    return static_cast<int16_t>(n);
}

int16_t kjd_l_get_candidate(kj_engine_state* state, const kj_word* word, kj_char* buffer, uint16_t size)
{
    uint32_t length = word->rear_info & 0x7F;
    if (size < (length + 1) * 2)
        return kj_error(KJ_E_BUFFER, KJ_F_L_CANDIDATE);
    queue_dic q{};
    const kj_char* text = nullptr;
    // text may point to either the string buffer or the katakana buffer, so the copy below uses
    // the pointer that get_hyouki sets.
    int n = load(word->where.image, word->where.size, &q) ? get_hyouki(state, q, word->where.current >> 16, &text)
                                                         : -1;
    if (n < 0 || static_cast<uint32_t>(n) > length)
        return kj_error(KJ_E_BROKEN, KJ_F_L_CANDIDATE);
    kj_memcpy(buffer, text, static_cast<uint32_t>(n) * 2);
    buffer[n] = 0;
    return static_cast<int16_t>(n);
}

int16_t kjd_l_check_dic(kj_engine_state* state, const uint8_t* image, uint32_t size)
{
    queue_dic q{};
    // Only the flat queue type is accepted; the other queue type gets the unknown-dictionary
    // error.
    if (!load(image, size, &q) || q.type != KJ_TYPE_FLAT_QUEUE)
        return kj_error(KJ_E_UNKNOWN_DIC, KJ_F_L_CHECK);
    constexpr int16_t kBad = kj_error(KJ_E_BROKEN, KJ_F_L_CHECK);
    kj_image& im = q.im;
    uint32_t writer_words = im.u16(kWriterWordsAt), writer_entry = im.u16(kWriterEntryAt);
    // The word count is stored twice and both copies must agree, and the writer's entry must lie
    // within the ring.
    if (im.broken || q.capacity < q.words || writer_words != q.words || writer_entry >= q.capacity)
        return kBad;
    for (uint32_t i = 0; i < q.words; ++i) {
        int32_t e = index_entry(q, q.index, i);
        if (e < 0 || index_entry(q, q.index2, i) < 0)
            return kBad;
        const kj_char* text = nullptr;
        // Reading the notation also walks the reading in front of it, so this checks the entry's
        // whole chain of text. Positions in the second index are only checked for range.
        if (get_hyouki(state, q, static_cast<uint32_t>(e), &text) < 0)
            return kBad;
    }
    return 0;
}

int16_t que_strcmp_include(kj_engine_state* state, const kj_search_position* position, uint16_t e,
                           const kj_char* reading, uint16_t matched)
{
    constexpr int16_t kBad = kj_error(KJ_E_BROKEN, KJ_F_L_INCLUDE);
    queue_dic q{};
    if (!load(position->image, position->size, &q))
        return kBad;
    const uint16_t total = kj_strlen(reading);
    // Counts the units of the reading spelled so far. With 7 units, 3 of them matched by e,
    // followers of 2 and 2 units move it to 5 and then 7, and the answer is 2.
    uint16_t at = matched;
    int16_t count = 0;
    uint32_t f = e;
    while (at < total) {
        if (count == kMaxFollowers)
            return 0;
        // Asked before moving on, because search_next_que alone would also return a word that did
        // not follow f, or the oldest one after a wrap.
        int16_t c = is_continued(q, f);
        if (c < 0)
            return kBad;
        if (c == 0)
            return 0;
        int32_t next = search_next_que(q, f);
        if (next < 0)
            return kBad;
        f = static_cast<uint32_t>(next);
        int n = get_string(state, q, f);
        if (n < 0)
            return kBad;
        // The followers must end exactly where the reading ends, so one that runs past it is a
        // mismatch. An empty reading is refused because it would use up a step without moving on.
        if (n == 0 || at + n > total || kj_strncmp(state->string_buffer, reading + at, static_cast<uint16_t>(n)) != 0)
            return 0;
        at = static_cast<uint16_t>(at + n);
        ++count;
    }
    return count;
}
