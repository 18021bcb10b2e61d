// The cached forward search of a basic dictionary: per reading position the
// trie states reached so far, so that a reading one character longer
// continues from them; approximate patterns add states, and the words of all
// states of the last position are merged by frequency level.
#include "ft/ftj/kjd_basic.h"

namespace {

constexpr int16_t kOverflow = kj_error(KJ_E_CACHE_OVERFLOW, KJ_F_B_TREE);
constexpr int16_t kInconsistent = kj_error(KJ_E_CACHE, KJ_F_B_TREE);

enum : int {
    YOMI_FOUND = 1,
    YOMI_NO_MATCH = -1,
    YOMI_NO_WORDS = -2,
};

bool dead_end(const kj_cache_state& s)
{
    return s.node == s.next && s.index == 0;
}

// Continues a trie match from (next, index) with the whole string; a fresh
// start is root run 2 at index 0. On YOMI_FOUND the state holds the match
// and its first stem, and *last the node whose subtree ends the range.
int search_yomi_node(basic_dic& d, uint8_t op, uint64_t next, uint32_t index, const kj_char* s, uint16_t units,
                     kj_cache_state* out, uint64_t* last)
{
    uint8_t codes[KJ_MAX_CODES];
    int count = 0;
    if (!reading_codes(d, s, units, codes, &count) || count == 0)
        return YOMI_NO_MATCH;
    trie_node n{};
    if (!read_node(d, next, &n))
        return YOMI_NO_MATCH;
    bool switched = false;
    trie_node matched{};
    for (int k = 0; k < count; ++k) {
        if (find_code(d, n, index, codes[k], switched) == 0)
            return YOMI_NO_MATCH;
        bool ends = k == count - 1;
        if (index + 1 < n.count) {
            if (!ends) {
                ++index;
                continue;
            }
            if (op != KJ_OP_FORWARD)
                return YOMI_NO_WORDS;
            out->node = out->next = static_cast<uint32_t>(n.at);
            out->index = static_cast<uint16_t>(index + 1);
            matched = n;
            break;
        }
        out->node = static_cast<uint32_t>(n.at);
        matched = n;
        if (!ends && !n.has_child)
            return YOMI_NO_MATCH;
        out->next = static_cast<uint32_t>(n.has_child ? n.child : n.at);
        out->index = 0;
        if (ends)
            break;
        if (!read_node(d, n.child, &n))
            return YOMI_NO_MATCH;
        index = 0;
    }
    *last = matched.at;
    trie_node first = matched;
    while (!first.has_stem) {
        if (op != KJ_OP_FORWARD || !first.has_child)
            return YOMI_NO_WORDS;
        if (!read_node(d, first.child, &first))
            return YOMI_NO_MATCH;
    }
    out->top = first.stem;
    return YOMI_FOUND;
}

// The range end of a state: the terminal stem of the last group under its node.
bool get_node_bottom(basic_dic& d, uint64_t last, uint32_t top, uint32_t* bottom)
{
    trie_node n{};
    if (!read_node(d, last, &n))
        return false;
    uint32_t stem = top;
    if (n.has_child && !last_group_under(d, n.child, &stem))
        return false;
    uint64_t terminal = 0;
    stem_data s{};
    if (!group_terminal(d, stem, &terminal, &s))
        return false;
    *bottom = static_cast<uint32_t>(terminal);
    return true;
}

struct builder {
    basic_dic& d;
    kj_search_cache* cache;
    uint8_t op;
    uint16_t j;
    uint16_t k;  // the position being built
};

// Matches the string from a source state (or the root) and adds the state
// it reaches: 1 added, 0 none, or a code.
int16_t add_state(builder& b, const kj_cache_state* source, const kj_char* s, uint16_t units)
{
    kj_cache_state state{};
    uint64_t last = 0;
    uint64_t next = source != nullptr ? source->next : b.d.root2;
    uint32_t index = source != nullptr ? source->index : 0;
    int r = search_yomi_node(b.d, b.op, next, index, s, units, &state, &last);
    if (b.d.im.broken)
        return kBrokenTree;
    if (r != YOMI_FOUND)
        return 0;
    if (b.j >= KJ_CACHE_STATES) {
        b.cache->key_end[b.k + 1] = 0;
        return kOverflow;
    }
    if (!get_node_bottom(b.d, last, state.top, &state.bottom))
        return kBrokenTree;
    state.current = 0;
    b.cache->states[b.j++] = state;
    return 1;
}

// Adds the state of the reading's unit and those of the patterns for it.
int16_t add_states(builder& b, const kj_cache_state* source, const kj_char* unit, const kj_approx_set* patterns)
{
    int16_t r = add_state(b, source, unit, 1);
    if (r < 0)
        return r;
    if (patterns == nullptr)
        return 0;
    for (uint16_t i = 0; i < patterns->count && i < KJ_APPROX_PATTERNS; ++i) {
        if (patterns->from[i] == nullptr || patterns->to[i] == nullptr || patterns->from[i][0] != unit[0])
            continue;
        uint16_t units = 0;
        while (units < KJ_READING_MAX && patterns->to[i][units] != 0)
            ++units;
        r = add_state(b, source, patterns->to[i], units);
        if (r < 0)
            return r;
    }
    return 0;
}

// The highest value of a state's range, at its first stem (mode 0), or its
// top stem (mode 1); the state's current is set there.
bool rank_state(basic_dic& d, const kj_search_position& p, uint8_t mode, kj_cache_state* s, int16_t* freq)
{
    if (mode == KJ_MODE_FREQUENCY) {
        uint32_t offset = 0;
        if (!best_stem(d, p, s->top, s->bottom, &offset, freq))
            return false;
        s->current = static_cast<int32_t>(offset);
        return true;
    }
    s->current = 0;
    *freq = stem_freq(d, p, s->top);
    return !d.im.broken;
}

void stand_on(kj_search_position* p, const kj_cache_state& s, uint16_t index, int16_t freq)
{
    p->top = s.top;
    p->bottom = s.bottom;
    p->current = static_cast<uint32_t>(s.current);
    p->state_index = static_cast<uint8_t>(index);
    p->freq = freq;
    kjd_set_state(p, KJ_POS_ON_WORD);
    p->span = 16;
}

// Scaled frequency of a state's current stem, -1 once it is used up.
int32_t bdic_get_word_freq(basic_dic& d, const kj_search_position& p, const kj_cache_state& s)
{
    if (s.current < 0)
        return -1;
    return stem_freq(d, p, uint64_t{s.top} + static_cast<uint32_t>(s.current));
}

// Moves a state to its next word at the position's level, or at its best
// lower level; answers that word's frequency, -1 when the state is used up.
int32_t bdic_get_next_data(basic_dic& d, const kj_search_position& p, kj_cache_state* s)
{
    if (s->current < 0)
        return -1;
    const uint64_t start = static_cast<uint32_t>(s->current);
    stem_data t{};
    if (!read_stem(d, uint64_t{s->top} + start, &t))
        return -1;
    int32_t level = p.freq;
    bool wrapped = false;
    bool have_candidate = false;
    uint64_t candidate = 0;
    int32_t candidate_freq = 0;
    uint64_t offset = start + t.size;
    for (;;) {
        // Past bottom first, as in the uncached walk: the last range must wrap too.
        if (s->top + offset > s->bottom) {
            if (level == 0 || wrapped)
                break;
            --level;
            wrapped = true;
            offset = 0;
            continue;
        }
        if (d.stems + s->top + offset >= d.stem_end)
            break;
        if (wrapped && offset == start && have_candidate) {
            s->current = static_cast<int32_t>(candidate);
            return candidate_freq;
        }
        if (!read_stem(d, s->top + offset, &t))
            break;
        int32_t f = kjd_scale_freq(p, stem_value(d, t));
        if (f == level) {
            s->current = static_cast<int32_t>(offset);
            return level;
        }
        if (f < level && (!have_candidate || f > candidate_freq || (f == candidate_freq && offset < candidate))) {
            have_candidate = true;
            candidate = offset;
            candidate_freq = f;
        }
        offset += t.size;
    }
    s->current = -1;
    return -1;
}

int16_t ended(kj_search_position* p)
{
    kjd_set_state(p, KJ_POS_ENDED);
    return 0;
}

}  // namespace

int16_t search_node2(kj_search_cursor* cursor, kj_search_position* p, int slot)
{
    basic_dic d{};
    if (!basic_load(*p, &d))
        return kBrokenTree;
    kj_search_cache* cache = cursor->dic_set->entries[slot].cache;
    uint16_t* key_end = cache->key_end;
    const uint16_t n = cursor->reading_chars;
    if (n == 0 || n > KJ_READING_MAX)
        return ended(p);
    const bool overflow = cache->flags & KJ_CACHE_OVERFLOW;
    const kj_approx_set* patterns =
        !overflow && cursor->approx != nullptr && cursor->approx->count != 0 ? cursor->approx : nullptr;
    builder b{d, cache, cursor->operation, 0, 0};

    const int16_t built = kjd_build_cache_states(
        b, cache, cursor->reading, n, false, kInconsistent,
        [&](const kj_char* unit) { return add_states(b, nullptr, unit, patterns); },
        [&](const kj_cache_state& source, const kj_char* unit) -> int16_t {
            return dead_end(source) ? 0 : add_states(b, &source, unit, patterns);
        });
    if (built < 0)
        return built;

    const uint16_t f = key_end[n - 1];
    if (key_end[n] <= f || f >= KJ_CACHE_STATES)
        return ended(p);
    // The exact path's state comes first: the exact character is tried before the patterns.
    kj_cache_state* s = &cache->states[f];
    int16_t freq = 0;
    if (!rank_state(d, *p, cursor->mode, s, &freq))
        return kBrokenTree;
    stand_on(p, *s, f, freq);
    kjd_set_state(p, KJ_POS_READY);
    cache->repeat = 1;
    cache->flags |= KJ_CACHE_FRESH;
    return 1;
}

int16_t bdic_search_fore_data2(kj_search_cursor* cursor, kj_search_position* p, int slot)
{
    basic_dic d{};
    if (!basic_load(*p, &d))
        return kBrokenTree;
    kj_search_cache* cache = cursor->dic_set->entries[slot].cache;
    const uint16_t n = cursor->reading_chars;
    if (n == 0 || n > KJ_READING_MAX)
        return ended(p);
    const uint16_t first = cache->key_end[n - 1], end = cache->key_end[n];
    if (end > KJ_CACHE_STATES || first > KJ_CACHE_STATES - 1)
        return kInconsistent;

    if (kjd_state(p->status) == KJ_POS_READY) {
        kjd_set_state(p, KJ_POS_ON_WORD);
        p->span = 16;
        return 1;
    }

    if (cache->flags & KJ_CACHE_FRESH) {
        // Re-ranking: every state of the reading on its best word; the
        // position on the first state whose best is strictly above the others'.
        cache->flags &= static_cast<uint8_t>(~KJ_CACHE_FRESH);
        uint16_t chosen = first;
        int16_t chosen_freq = 0;
        bool have = false;
        uint16_t last = cursor->mode == KJ_MODE_FREQUENCY ? end : static_cast<uint16_t>(first + 1);
        for (uint16_t s = first; s < last; ++s) {
            int16_t f = 0;
            kj_cache_state& state = cache->states[s];
            // The build ranked the first state and stood the position on its
            // best word: ranking it again would walk its whole range twice.
            if (s == first && p->state_index == first && state.current >= 0 && p->top == state.top &&
                p->current == static_cast<uint32_t>(state.current))
                f = p->freq;
            else if (!rank_state(d, *p, cursor->mode, &state, &f))
                return kBrokenTree;
            if (!have || f > chosen_freq) {
                have = true;
                chosen = s;
                chosen_freq = f;
            }
        }
        if (!have)
            return ended(p);
        stand_on(p, cache->states[chosen], chosen, chosen_freq);
        cache->repeat = 1;
        return 1;
    }

    if (p->state_index < first || p->state_index >= end)
        return ended(p);
    kj_cache_state* s0 = &cache->states[p->state_index];

    if (cursor->mode == KJ_MODE_READING) {
        stem_data t{};
        if (s0->current < 0 || !read_stem(d, uint64_t{s0->top} + static_cast<uint32_t>(s0->current), &t))
            return d.im.broken ? kBrokenTree : ended(p);
        uint64_t offset = static_cast<uint32_t>(s0->current) + uint64_t{t.size};
        if (s0->top + offset > s0->bottom)
            return ended(p);
        int16_t f = stem_freq(d, *p, s0->top + offset);
        if (d.im.broken)
            return kBrokenTree;
        s0->current = static_cast<int32_t>(offset);
        stand_on(p, *s0, p->state_index, f);
        return 1;
    }

    if (first == end)
        return ended(p);
    const int32_t level = p->freq;
    const uint16_t s0_index = p->state_index;
    int32_t c = bdic_get_next_data(d, *p, s0);
    if (d.im.broken)
        return kBrokenTree;
    bool third_repeat = false;
    if (c == level) {
        ++cache->repeat;
        if (cache->repeat <= 2) {
            stand_on(p, *s0, s0_index, static_cast<int16_t>(c));
            return 1;
        }
        // Two words in a row from one state: the others at this level first.
        cache->repeat = 0;
        third_repeat = true;
    }
    int32_t best = c;
    uint16_t best_index = s0_index;
    uint32_t exhausted = c == -1 ? 1 : 0;
    const uint32_t states = end - first;
    for (uint32_t step = 1; step < states; ++step) {
        if (exhausted >= states)
            return ended(p);
        uint16_t si = static_cast<uint16_t>(first + (s0_index - first + step) % states);
        kj_cache_state* s = &cache->states[si];
        int32_t f = bdic_get_word_freq(d, *p, *s);
        // A state on the very stem just delivered moves on first.
        if (f == level && s->top == p->top && s->current == static_cast<int32_t>(p->current))
            f = bdic_get_next_data(d, *p, s);
        if (d.im.broken)
            return kBrokenTree;
        if (f == level) {
            stand_on(p, *s, si, static_cast<int16_t>(f));
            cache->repeat = 1;
            return 1;
        }
        if (f == -1) {
            ++exhausted;
            continue;
        }
        if (f > best) {
            best = f;
            best_index = si;
        }
    }
    if (third_repeat) {
        stand_on(p, *s0, s0_index, static_cast<int16_t>(c));
        cache->repeat = 1;
        return 1;
    }
    if (exhausted >= states || best == -1)
        return ended(p);
    stand_on(p, cache->states[best_index], best_index, static_cast<int16_t>(best));
    cache->repeat = 1;
    return 1;
}
