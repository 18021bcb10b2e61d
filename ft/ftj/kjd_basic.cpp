// The basic dictionary (type words 0 to 5): a trie of readings over
// bit-packed word records (stems), searched by exact reading and forward.
#include "ft/ftj/kjd_basic.h"

namespace {

// Header fields, from the image start.
constexpr uint32_t kFlagsAt = 28;
constexpr uint32_t kPosTableAt = 29;
constexpr uint32_t kForeEntriesAt = 33;
constexpr uint32_t kPosEntrySizeAt = 37;
constexpr uint32_t kFreqTableAt = 38;
constexpr uint32_t kStemsAt = 43;
constexpr uint32_t kNotationBitsAt = 47;
constexpr uint32_t kForeBitsAt = 48;
constexpr uint32_t kRearBitsAt = 49;
constexpr uint32_t kFreqBitsAt = 50;
constexpr uint32_t kFlagBitsAt = 51;
constexpr uint32_t kReadingBitsAt = 53;
constexpr uint32_t kReadingTableAt = 66;
constexpr uint32_t kReadingCountAt = 70;
constexpr uint32_t kReadingEntryAt = 71;
constexpr uint32_t kTrieAt = 72;
constexpr uint32_t kStemOffsetBitsAt = 76;
constexpr uint32_t kChildOffsetBitsAt = 77;
constexpr uint32_t kRoot2At = 78;
constexpr uint32_t kStemEndAt = 82;

// With this flag terminal stems carry their reading. Forward search is refused without it, because
// the words it finds can have readings longer than the one searched for.
constexpr uint8_t kReadingsInStems = 0x80;
// Either bit set adds one bit to the head of every stem and makes stem_end come from the header
// instead of being summed from the sizes.
constexpr uint8_t kExtraStemBit = 0x03;

// Stem and trie fields come through 16- and 32-bit windows.
constexpr unsigned kStemWindow = 16;
// A field can start at bit 7 of its byte, so 25 bits is the widest that fits this window at every
// offset; for the stem window it is 9 bits.
constexpr unsigned kTrieWindow = 32;

// Both this and ended() answer 0, no word; the state left in the position is what tells them
// apart.
int16_t not_applicable(kj_search_position* p)
{
    kjd_set_state(p, KJ_POS_NOT_APPLICABLE);
    return 0;
}

int16_t ended(kj_search_position* p)
{
    kjd_set_state(p, KJ_POS_ENDED);
    return 0;
}

// The mask keeps 9 bits, which is what fits above the 7-bit length in fore_info and rear_info.
// Rear entries follow the fore entries in the same table, so callers add fore_entries to a rear
// index.
uint32_t pos_entry(basic_dic& d, uint64_t index)
{
    uint64_t at = d.pos_table + index * d.pos_entry_size;
    return (d.pos_entry_size == 1 ? d.im.u8(at) : d.im.u16(at)) & 0x1FF;
}

// Decoded reading of a terminal stem: units written, -1 when the buffer of
// `size` bytes cannot hold it and a terminator, -2 broken.
int get_stem_yomi_string(basic_dic& d, const stem_data& s, kj_char* buffer, uint32_t size)
{
    // Without a reading table the stem holds the units themselves, already high byte first, so a
    // plain copy will do. The 2 extra bytes are the terminator: 6 reading bytes need a buffer of
    // 8.
    if (d.reading_count == 0) {
        if (s.reading_bytes + 2 > size)
            return -1;
        if (!d.im.copy(buffer, s.reading_at, s.reading_bytes))
            return -2;
        buffer[s.reading_bytes / 2] = 0;
        return static_cast<int>(s.reading_bytes / 2);
    }
    uint32_t i = 0;
    for (; i < s.reading_bytes; ++i) {
        if ((i + 2) * 2 > size)
            return -1;
        uint32_t position = d.im.u8(s.reading_at + i);
        // Positions count from 1; 0 or one past the table is no character.
        if (position == 0 || position > d.reading_count) {
            d.im.broken = true;
            return -2;
        }
        if (!d.im.copy(&buffer[i], d.reading_table + (position - 1) * 2u, 2))
            return -2;
    }
    buffer[i] = 0;
    return static_cast<int>(i);
}

// Units of a group's decoded reading.
uint32_t get_stem_yomi_size(basic_dic& d, const stem_data& terminal)
{
    return d.reading_count != 0 ? terminal.reading_bytes : terminal.reading_bytes / 2;
}

// The trie search. Exact: the found node's words; forward: the range of
// every word under it, standing on the first word of the mode's order.
int16_t search_node(basic_dic& d, kj_search_cursor* cursor, kj_search_position* p)
{
    const bool forward = cursor->operation == KJ_OP_FORWARD;
    trie_node found{};
    // With no reading the range is the whole dictionary and starts at the first root run, at
    // d.trie. A search by reading enters at root2 and lets find_code fall back to that run.
    if (forward && cursor->reading_len == 0) {
        if (!read_node(d, d.trie, &found))
            return kBrokenTree;
    } else {
        uint8_t codes[KJ_MAX_CODES];
        int count = 0;
        if (!reading_codes(d, cursor->reading, cursor->reading_len, codes, &count))
            return d.im.broken ? kBrokenTree : not_applicable(p);
        if (count == 0)
            return not_applicable(p);  // an empty exact reading names no node
        trie_node n{};
        if (!read_node(d, d.root2, &n))
            return kBrokenTree;
        uint32_t index = 0;
        bool switched = false;
        for (int k = 0; k < count; ++k) {
            // find_code may move n along to a sibling, so n afterwards is the node that matched.
            // It also returns 0 on a failed read, which is why broken is tested before r.
            int r = find_code(d, n, index, codes[k], switched);
            if (d.im.broken)
                return kBrokenTree;
            if (r == 0)
                return not_applicable(p);
            bool reading_ends = k == count - 1;
            // A node can hold several codes in a row, and index walks them before any child is
            // read. For a node with codes 5, 7 and the reading 5, 7, the first pass matches 5 and
            // moves index to 1; the second matches 7, the last code, and takes the node.
            if (index + 1 < n.count) {
                if (reading_ends) {
                    if (!forward)
                        return ended(p);  // the reading ends inside a node: no word has it
                    found = n;
                    break;
                }
                ++index;
                continue;
            }
            if (reading_ends) {
                found = n;
                break;
            }
            if (!n.has_child)
                return not_applicable(p);
            if (!read_node(d, n.child, &n))
                return kBrokenTree;
            index = 0;
        }
    }

    if (!forward) {
        if (!found.has_stem)
            return ended(p);
        p->top = found.stem;
        p->current = 0;
        return 1;
    }

    // The range starts at the first words under the node, in trie order.
    trie_node first = found;
    // A node's own words precede those of its children, so the first node with a stem on this path
    // holds the first words. Child distances are above 0, so the descent moves forward and ends.
    while (!first.has_stem) {
        if (!first.has_child)
            return ended(p);
        if (!read_node(d, first.child, &first))
            return kBrokenTree;
    }
    p->top = first.stem;

    uint32_t last_stem = 0;
    // A childless node's own group is the last one. That does not hold for an empty reading, where
    // found is just the first root node and the last group must be sought from root2, the later
    // root run.
    if (cursor->reading_len != 0 && !found.has_child) {
        last_stem = p->top;
    } else if (!last_group_under(d, cursor->reading_len == 0 ? d.root2 : found.child, &last_stem)) {
        return kBrokenTree;
    }
    uint64_t terminal = 0;
    stem_data s{};
    if (!group_terminal(d, last_stem, &terminal, &s))
        return kBrokenTree;
    // bottom is the offset where the last word starts, not where it ends, so later walks stop only
    // when they are past it.
    p->bottom = static_cast<uint32_t>(terminal);

    uint32_t offset = 0;
    int16_t freq = 0;
    if (cursor->mode == KJ_MODE_FREQUENCY) {
        if (!best_stem(d, *p, p->top, p->bottom, &offset, &freq))
            return kBrokenTree;
    } else {
        freq = stem_freq(d, *p, p->top);
        if (d.im.broken)
            return kBrokenTree;
    }
    p->current = offset;
    p->freq = freq;
    return 1;
}

// The next word of an exact match: the group's stems in stored order.
int16_t bdic_search_data(basic_dic& d, kj_search_position* p, bool first)
{
    if (!first) {
        stem_data s{};
        if (!read_stem(d, uint64_t{p->top} + p->current, &s))
            return kBrokenTree;
        if (s.terminal)
            return ended(p);
        p->current += s.size;
    }
    // Tested before the read, since read_stem would call a position at stem_end broken, not
    // finished.
    if (d.stems + p->top + p->current >= d.stem_end)
        return ended(p);
    int16_t freq = stem_freq(d, *p, uint64_t{p->top} + p->current);
    if (d.im.broken)
        return kBrokenTree;
    kjd_set_state(p, KJ_POS_ON_WORD);
    p->freq = freq;
    return 1;
}

// The next word of a forward match: reading order (mode 1), or descending
// scaled frequency then stem order, one level at a time (mode 0).
int16_t bdic_search_fore_data(basic_dic& d, const kj_search_cursor* cursor, kj_search_position* p)
{
    // search_node has already placed the position on the first word, so the first call only
    // reports it; stepping here would lose that word.
    if (kjd_state(p->status) == KJ_POS_READY) {
        kjd_set_state(p, KJ_POS_ON_WORD);
        p->span = 16;
        return 1;
    }
    stem_data s{};
    if (!read_stem(d, uint64_t{p->top} + p->current, &s))
        return kBrokenTree;
    if (cursor->mode == KJ_MODE_READING) {
        uint64_t offset = uint64_t{p->current} + s.size;
        if (p->top + offset > p->bottom)
            return ended(p);
        int16_t freq = stem_freq(d, *p, p->top + offset);
        if (d.im.broken)
            return kBrokenTree;
        p->current = static_cast<uint32_t>(offset);
        p->freq = freq;
        kjd_set_state(p, KJ_POS_ON_WORD);
        p->span = 16;
        return 1;
    }

    // Between calls the walk is held in current and freq. The scan looks after start for another
    // stem of the same level, noting the best lower one as candidate, then wraps once. With levels
    // 5, 9, 5 at offsets 0, 4, 8, the walk starts at 4. It notes 8, wraps, prefers 0 as the
    // earlier 5, and takes it on returning to 4. The next call finds 8 at the same level; the one
    // after finds nothing lower and ends.
    const uint64_t start = p->current;
    int32_t level = p->freq;
    bool wrapped = false;
    bool have_candidate = false;
    uint64_t candidate = 0;
    int16_t candidate_freq = 0;
    uint64_t offset = start + s.size;
    for (;;) {
        // Past bottom first: the last range of the dictionary ends where the
        // stem area does, and must still wrap to its earlier stems.
        if (p->top + offset > p->bottom) {
            // Level 0 has nothing below it, and a second pass over bottom means the full circle
            // gave no word. Otherwise the stems before start are compared with the next level
            // down, since those of the old level there were already reported.
            if (level == 0 || wrapped)
                return ended(p);
            --level;
            wrapped = true;
            offset = 0;
            continue;
        }
        if (d.stems + p->top + offset >= d.stem_end)
            return ended(p);
        if (wrapped && offset == start && have_candidate) {
            p->current = static_cast<uint32_t>(candidate);
            p->freq = candidate_freq;
            break;
        }
        stem_data t{};
        if (!read_stem(d, p->top + offset, &t))
            return kBrokenTree;
        int16_t f = kjd_scale_freq(*p, stem_value(d, t));
        if (d.im.broken)
            return kBrokenTree;
        if (f == level) {
            p->current = static_cast<uint32_t>(offset);
            p->freq = f;
            break;
        }
        // Equal levels go to the smaller offset, because stems before start are seen last yet come
        // first in stem order.
        if (f < level && (!have_candidate || f > candidate_freq || (f == candidate_freq && offset < candidate))) {
            have_candidate = true;
            candidate = offset;
            candidate_freq = f;
        }
        offset += t.size;
    }
    kjd_set_state(p, KJ_POS_ON_WORD);
    p->span = 16;
    return 1;
}

}  // namespace

// The fields are read without checks in between: a read outside the image gives 0 and broken stays
// set, so the one test at the end covers them all.
bool basic_load(const kj_search_position& p, basic_dic* d)
{
    kj_image& im = d->im;
    im = kj_image(p);
    d->type = im.u32(KJ_TYPE_AT);
    d->flags = static_cast<uint8_t>(im.u8(kFlagsAt));
    d->pos_table = im.u32(kPosTableAt);
    d->fore_entries = im.u16(kForeEntriesAt);
    d->pos_entry_size = im.u8(kPosEntrySizeAt);
    d->freq_table = im.u32(kFreqTableAt);
    d->stems = im.u32(kStemsAt);
    d->w_notation = im.u8(kNotationBitsAt);
    d->w_fore = im.u8(kForeBitsAt);
    d->w_rear = im.u8(kRearBitsAt);
    d->w_freq = im.u8(kFreqBitsAt);
    d->w_flag = im.u8(kFlagBitsAt);
    d->w_reading = im.u8(kReadingBitsAt);
    d->reading_table = im.u32(kReadingTableAt);
    d->reading_count = im.u8(kReadingCountAt);
    d->reading_entry_size = im.u8(kReadingEntryAt);
    d->trie = im.u32(kTrieAt);
    d->w_stem_offset = im.u8(kStemOffsetBitsAt);
    d->w_child_offset = im.u8(kChildOffsetBitsAt);
    d->root2 = d->trie + im.u32(kRoot2At);
    d->longest_reading_units = (im.u32(KJ_LONGEST_READING_AT) & 0xFFFF) / 2;
    if (d->flags & kExtraStemBit)
        d->stem_end = im.u32(kStemEndAt);
    else
        d->stem_end = uint64_t{im.u32(KJ_DATA_SIZE_AT)} + im.u32(KJ_TAIL_SIZE_AT) + 24;
    return !im.broken;
}

// Unpacks one node: four flag bits, then for a multi-code node a 4-bit count less 2, then the
// child distance, the stem offset and the codes. A first byte of 0x93 is a last node with no child
// or stem and 3 + 2 = 5 codes. The offset is passed by value, so callers may give n.child and &n
// together.
KJ_HOT bool read_node(basic_dic& d, uint64_t at, trie_node* n)
{
    // Nodes lie between the trie's start and the stem area.
    if (at < d.trie || at >= d.stems) {
        d.im.broken = true;
        return false;
    }
    uint32_t b0 = d.im.u8(at);
    n->at = at;
    n->last = b0 & 0x80;
    n->has_child = b0 & 0x40;
    n->has_stem = b0 & 0x20;
    bool multi = b0 & 0x10;
    n->count = multi ? (b0 & 0x0F) + 2 : 1;
    uint64_t bit = at * 8 + (multi ? 8 : 4);
    n->child = 0;
    n->stem = 0;
    if (n->has_child) {
        uint32_t distance = d.im.bits(bit, d.w_child_offset, kTrieWindow);
        bit += d.w_child_offset;
        // A child lies after its node: a distance of 0 would walk in place.
        if (distance == 0)
            d.im.broken = true;
        n->child = at + distance;
    }
    if (n->has_stem) {
        n->stem = d.im.bits(bit, d.w_stem_offset, kTrieWindow);
        bit += d.w_stem_offset;
    }
    n->code_bit = bit;
    bit += uint64_t{8} * n->count;
    n->next = (bit + 7) / 8;
    if (!d.im.has(at, n->next - at))
        d.im.broken = true;
    return !d.im.broken;
}

KJ_HOT uint32_t node_code(basic_dic& d, const trie_node& n, uint32_t index)
{
    return d.im.bits(n.code_bit + uint64_t{8} * index, 8, kStemWindow);
}

// Unpacks the word record at an offset from the stem area; bit fields come first, then whole bytes
// of notation and reading. An offset at or past stem_end counts as a broken image, so callers that
// may run off the end test for it first.
KJ_HOT bool read_stem(basic_dic& d, uint64_t offset, stem_data* s)
{
    uint64_t at = d.stems + offset;
    if (at >= d.stem_end) {
        d.im.broken = true;
        return false;
    }
    uint64_t bit = at * 8;
    uint32_t b0 = d.im.u8(at);
    s->terminal = b0 & 0x80;
    s->katakana = b0 & 0x40;
    bit += 1;
    if (d.flags & kExtraStemBit)
        bit += 1;
    auto field = [&](uint32_t width) {
        uint32_t v = d.im.bits(bit, width, kStemWindow);
        bit += width;
        return v;
    };
    field(d.w_flag);
    s->freq_index = field(d.w_freq);
    s->fore_index = field(d.w_fore);
    s->rear_index = field(d.w_rear);
    s->notation_bytes = field(d.w_notation);
    // Words with the same reading form a group, and just the last one, the terminal, stores it.
    // Getting another word's reading means going through group_terminal.
    s->reading_bytes = s->terminal && (d.flags & kReadingsInStems) ? field(d.w_reading) : 0;
    s->notation_at = (bit + 7) / 8;
    s->reading_at = s->notation_at + s->notation_bytes;
    uint64_t end = s->reading_at + s->reading_bytes;
    // The distance to the next stem. 20 header bits take 3 bytes, and 4 notation bytes make the
    // size 7. It is at least 1, so walks by size advance.
    s->size = static_cast<uint32_t>(end - at);
    if (!d.im.has(at, end - at))
        d.im.broken = true;
    return !d.im.broken;
}

uint32_t stem_value(basic_dic& d, const stem_data& s)
{
    return d.im.u8(d.freq_table + s.freq_index);
}

int16_t stem_freq(basic_dic& d, const kj_search_position& p, uint64_t offset)
{
    stem_data s{};
    if (!read_stem(d, offset, &s))
        return 0;
    return kjd_scale_freq(p, stem_value(d, s));
}

// Walks from any stem of a group to the one that ends it, leaving its fields in s. A group with no
// terminal runs into stem_end, where read_stem fails and stops the loop.
bool group_terminal(basic_dic& d, uint64_t offset, uint64_t* terminal, stem_data* s)
{
    for (;;) {
        if (!read_stem(d, offset, s))
            return false;
        if (s->terminal) {
            *terminal = offset;
            return true;
        }
        offset += s->size;
    }
}

KJ_HOT int reading_codes(basic_dic& d, const kj_char* s, uint16_t units, uint8_t* codes, int* count)
{
    *count = 0;
    // Each unit gives two codes, high byte first: U+3042 becomes 0x30, 0x42. The codes buffer must
    // hold twice the unit count.
    if (d.reading_count == 0) {
        for (uint16_t i = 0; i < units; ++i) {
            uint16_t v = kj_value(s[i]);
            codes[(*count)++] = static_cast<uint8_t>(v >> 8);
            codes[(*count)++] = static_cast<uint8_t>(v);
        }
        return 1;
    }
    // Only 2-byte tables are searched.
    if (d.reading_entry_size != 2)
        return 0;
    for (uint16_t i = 0; i < units; ++i) {
        uint32_t v = kj_value(s[i]);
        // Binary search, which needs the table in ascending order. The code is the entry's index
        // plus 1, the same number stems use for their readings: index 4 gives code 5.
        uint32_t lo = 0, hi = d.reading_count;
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            uint32_t e = d.im.u16(d.reading_table + mid * 2u);
            if (d.im.broken)
                return 0;
            if (e < v)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo >= d.reading_count || d.im.u16(d.reading_table + lo * 2u) != v)
            return 0;
        codes[(*count)++] = static_cast<uint8_t>(lo + 1);
    }
    return 1;
}

KJ_HOT int find_code(basic_dic& d, trie_node& n, uint32_t index, uint8_t c, bool& switched)
{
    for (;;) {
        uint32_t code = node_code(d, n, index);
        if (d.im.broken)
            return 0;
        if (code == c)
            return 1;
        // Siblings branch on their first code and run in ascending order, so stepping on makes
        // sense only at index 0 and while the code is still too small. Past index 0 a mismatch
        // means no such reading.
        if (index == 0 && !n.last && code < c) {
            // Reaching root run 2 again, or the stems, ends the run.
            if (n.next == d.root2 || n.next >= d.stems)
                return 0;
            if (!read_node(d, n.next, &n))
                return 0;
            continue;
        }
        // The search enters the root at root2, part-way along its siblings. If even the first code
        // there is larger, the wanted one can only be in the run at d.trie. With 0x40 at root2 and
        // c = 0x12 it goes there, once, as switched records.
        if (n.at == d.root2 && c < code && index == 0 && d.root2 > d.trie && !switched) {
            switched = true;
            if (!read_node(d, d.trie, &n))
                return 0;
            continue;
        }
        return 0;
    }
}

// The last group in trie order is found by taking the last sibling at each level and going down
// until there is no child. That node must have words, or the trie is broken.
bool last_group_under(basic_dic& d, uint64_t run, uint32_t* stem)
{
    trie_node n{};
    if (!read_node(d, run, &n))
        return false;
    for (;;) {
        // A run ends with its last node, before the stems.
        while (!n.last) {
            if (n.next >= d.stems) {
                d.im.broken = true;
                return false;
            }
            if (!read_node(d, n.next, &n))
                return false;
        }
        if (!n.has_child)
            break;
        if (!read_node(d, n.child, &n))
            return false;
    }
    if (!n.has_stem) {
        d.im.broken = true;
        return false;
    }
    *stem = n.stem;
    return true;
}

// The start of a frequency-order walk. It is the first stem of the highest
// scaled value, not of the highest stored one: where the window scales
// several stored values to one level, the level walk never returns to the
// stems of that level before its start, and they would be lost.
bool best_stem(basic_dic& d, const kj_search_position& p, uint32_t top, uint32_t bottom, uint32_t* offset,
               int16_t* freq)
{
    bool have = false;
    int16_t best = 0;
    uint64_t off = 0;
    *offset = 0;
    while (uint64_t{top} + off <= bottom) {
        stem_data s{};
        if (!read_stem(d, top + off, &s))
            return false;
        int16_t f = kjd_scale_freq(p, stem_value(d, s));
        // The have flag lets the first stem in whatever its value, and the strict comparison keeps
        // the earliest of equals.
        if (!have || f > best) {
            have = true;
            best = f;
            *offset = static_cast<uint32_t>(off);
        }
        off += s.size;
    }
    *freq = best;
    return !d.im.broken;
}

// Finds the first word from KJ_POS_READY or the next from KJ_POS_ON_WORD. 1 means the position
// stands on a word, 0 that there is none, and a negative value is an error.
KJ_HOT int16_t kjd_b_search_word(kj_search_cursor* cursor, kj_search_position* p)
{
    basic_dic d{};
    if (!basic_load(*p, &d))
        return kBrokenTree;
    const uint8_t op = cursor->operation;
    if (op == KJ_OP_EXACT && cursor->mode != KJ_MODE_FREQUENCY)
        return not_applicable(p);
    if (op == KJ_OP_FORWARD && !(d.flags & kReadingsInStems))
        return not_applicable(p);
    if (op == KJ_OP_FORWARD && cursor->reading_len == 0 && d.type != KJ_TYPE_BASIC_EMPTY_FORWARD)
        return not_applicable(p);
    if (op > KJ_OP_FORWARD)
        return not_applicable(p);
    if (d.longest_reading_units < cursor->reading_len)
        return not_applicable(p);

    int16_t r;
    switch (kjd_state(p->status)) {
    case KJ_POS_READY:
        if (op == KJ_OP_EXACT) {
            r = search_node(d, cursor, p);
            // search_node has set the state for a 0 itself. Going on to the shared ending would
            // turn not applicable into ended.
            if (r != 1)
                return r;
            r = bdic_search_data(d, p, true);
            break;
        }
        {
            int slot = kjd_slot_of(cursor, p);
            if (slot < 0)
                return ended(p);
            if (!kjd_uses_cache(cursor, slot)) {
                r = search_node(d, cursor, p);
                if (r != 1)
                    return r;
                r = bdic_search_fore_data(d, cursor, p);
                break;
            }
            r = search_node2(cursor, p, slot);
            if (r == kj_error(KJ_E_CACHE_OVERFLOW, KJ_F_B_TREE)) {
                // Too many states: again, keeping only the newest position's.
                cursor->dic_set->entries[slot].cache->flags |= KJ_CACHE_OVERFLOW;
                r = search_node2(cursor, p, slot);
            }
            if (r == 1)
                r = bdic_search_fore_data2(cursor, p, slot);
        }
        break;
    case KJ_POS_ON_WORD:
        if (op == KJ_OP_EXACT) {
            r = bdic_search_data(d, p, false);
        } else {
            int slot = kjd_slot_of(cursor, p);
            if (slot >= 0 && kjd_uses_cache(cursor, slot))
                r = bdic_search_fore_data2(cursor, p, slot);
            else
                r = bdic_search_fore_data(d, cursor, p);
        }
        break;
    default:
        return ended(p);
    }
    // Closes the position on an error too, so a further call ends in the default case and does not
    // read on.
    if (r < 1)
        kjd_set_state(p, KJ_POS_ENDED);
    return r;
}

int16_t kjd_b_get_word(const kj_search_position* p, kj_word* word)
{
    if (kjd_state(p->status) == KJ_POS_ENDED)
        return 0;
    basic_dic d{};
    if (!basic_load(*p, &d))
        return kBrokenTree;
    stem_data s{};
    if (!read_stem(d, uint64_t{p->top} + p->current, &s))
        return kBrokenTree;
    // For an exact match the caller must have left the reading's length in fore_info. A forward
    // match takes it from the group's terminal stem, since the word's reading can be longer than
    // the one searched for.
    uint32_t reading_units = word->fore_info & 0x7F;
    if (kjd_operation_of(*p) == KJ_OP_FORWARD) {
        uint64_t terminal = 0;
        stem_data t{};
        if (!group_terminal(d, uint64_t{p->top} + p->current, &terminal, &t))
            return kBrokenTree;
        reading_units = get_stem_yomi_size(d, t) & 0x7F;
    }
    uint32_t fore = pos_entry(d, s.fore_index);
    uint32_t rear = pos_entry(d, uint64_t{d.fore_entries} + s.rear_index);
    // No stored notation means the word is written as its reading, so the lengths are equal.
    uint32_t notation_units = s.notation_bytes >= 2 ? s.notation_bytes / 2 : reading_units;
    int16_t freq = kjd_scale_freq(*p, stem_value(d, s));
    if (d.im.broken)
        return kBrokenTree;
    // The entry goes above the 7-bit length: fore 5 with 3 units gives 5 << 7 | 3 = 0x283. The
    // word is written only now, after the last check, so a failure leaves it as it was.
    word->fore_info = static_cast<uint16_t>(fore << 7 | reading_units);
    word->rear_info = static_cast<uint16_t>(rear << 7 | (notation_units & 0x7F));
    word->freq = freq;
    word->where = *p;
    return 1;
}

int16_t kjd_b_get_candidate(const kj_word* word, kj_char* buffer, uint16_t size)
{
    constexpr int16_t kBuffer = kj_error(KJ_E_BUFFER, KJ_F_B_CANDIDATE);
    const kj_search_position& p = word->where;
    uint8_t op = kjd_operation_of(p);
    if (op != KJ_OP_EXACT && op != KJ_OP_FORWARD)
        return kj_error(KJ_E_NO_WORD, KJ_F_B_CANDIDATE);
    basic_dic d{};
    if (!basic_load(p, &d))
        return kBrokenTree;
    stem_data s{};
    if (!read_stem(d, uint64_t{p.top} + p.current, &s))
        return kBrokenTree;
    if (s.notation_bytes >= 2) {
        // The size counts bytes, terminator included: a notation of 6 bytes needs 8.
        if (size < s.notation_bytes + 2)
            return kBuffer;
        uint32_t units = s.notation_bytes / 2;
        if (!d.im.copy(buffer, s.notation_at, units * 2))
            return kBrokenTree;
        buffer[units] = 0;
        return static_cast<int16_t>(units);
    }
    // Words without a notation are spelled by their reading: the caller's own for an exact match,
    // or the one decoded into scratch for a forward one.
    kj_char scratch[KJ_BUFFER_UNITS];
    const kj_char* reading = word->reading;
    uint32_t length = word->fore_info & 0x7F;
    if (op == KJ_OP_FORWARD) {
        uint64_t terminal = 0;
        stem_data t{};
        if (!group_terminal(d, uint64_t{p.top} + p.current, &terminal, &t))
            return kBrokenTree;
        int n = get_stem_yomi_string(d, t, scratch, sizeof scratch);
        if (n == -1)
            return kBuffer;
        if (n < 0)
            return kBrokenTree;
        reading = scratch;
        length = static_cast<uint32_t>(n);
    }
    if (size < (length + 1) * 2)
        return kBuffer;
    if (reading == nullptr)
        return kj_error(KJ_E_NO_WORD, KJ_F_B_CANDIDATE);
    if (s.katakana) {
        kje_convert_hira_to_kata(reading, buffer, static_cast<uint16_t>(length));
    } else {
        kj_memcpy(buffer, reading, length * 2);
        buffer[length] = 0;
    }
    return static_cast<int16_t>(length);
}

// Serves forward matches; after an exact one the reading is the one the caller searched with. The
// length in fore_info must already be set, so kjd_b_get_word comes first.
int16_t kjd_b_get_stroke(const kj_word* word, kj_char* buffer, uint16_t size)
{
    constexpr int16_t kNoReading = kj_error(KJ_E_NO_WORD, KJ_F_B_STROKE);
    const kj_search_position& p = word->where;
    if (kjd_operation_of(p) != KJ_OP_FORWARD || (word->fore_info & 0x7F) == 0)
        return kNoReading;
    basic_dic d{};
    if (!basic_load(p, &d))
        return kBrokenTree;
    uint64_t terminal = 0;
    stem_data t{};
    if (!group_terminal(d, uint64_t{p.top} + p.current, &terminal, &t))
        return kBrokenTree;
    if (t.reading_bytes == 0)
        return kNoReading;
    int n = get_stem_yomi_string(d, t, buffer, size);
    if (n == -1)
        return kj_error(KJ_E_BUFFER, KJ_F_B_STROKE);
    if (n < 0)
        return kBrokenTree;
    return static_cast<int16_t>(n);
}
