/*
 * Builds the big-endian dictionary images framed by "KJDC" from word and rule lists, reads the
 * text listings behind those lists, and packs finished images into the little-endian FTD
 * container. An image writer collects its areas as strings, derives their offsets from the sizes,
 * puts these into a kind-specific header and lets finish add the common header and the closing
 * marker. The basic dictionary needs more steps, which share the members of BasicWriter and run in
 * a fixed order: group the words, build the trie, write the stems, then lay out the trie with the
 * stem offsets. Input that a format cannot hold is refused with std::invalid_argument.
 */
#include "tools/dict/kj_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

namespace {

constexpr uint32_t kWordVersion = 0x20000;
constexpr uint32_t kRuleVersion = 0x20001;
constexpr uint32_t kRuleType = 0xF0000;
constexpr uint32_t kNextType = 0x10000;
// Seven 4-byte fields: the marker, version, type, body length, tail length and the two longest
// lengths.
constexpr uint32_t kHeaderBytes = 28;
constexpr uint32_t kTailBytes = 4;  // the closing "KJDC"
// 50 units are 100 bytes, which fits the 7-bit byte lengths of a queue entry.
constexpr size_t kMaxReading = 50;  // units
constexpr unsigned kMaxStemField = 9;
constexpr unsigned kMaxTrieField = 25;

[[noreturn]] void fail(const std::string& what)
{
    throw std::invalid_argument(what);
}

// Writes the low bytes of value, highest first, and drops what lies above them: callers check the
// range where it matters. 0x1234 in 2 bytes is 12 34.
void put_be(std::string& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// Bits appended from the most significant bit of each byte.
class BitWriter {
public:
    // Width 0 writes nothing, which lets a field with a single possible value take no room. 5 in 4
    // bits is 0101.
    void put(uint64_t value, unsigned width)
    {
        for (unsigned i = width; i-- > 0;)
            bit((value >> i) & 1);
    }
    void bit(bool b)
    {
        // A new zero byte is begun only when a bit needs it, so the bits left over in the last
        // byte are 0 and a record ends on a whole byte.
        if (bits_ % 8 == 0)
            bytes_.push_back('\0');
        if (b)
            bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (bits_ % 8)));
        ++bits_;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    uint64_t bits_ = 0;
};

// The width that holds max_value: 0 needs 0 bits, 1 needs 1, 5 needs 3 and 256 needs 9. The limit
// of 64 keeps the shift defined.
unsigned bits_for(uint64_t max_value)
{
    unsigned n = 0;
    while (n < 64 && (max_value >> n) != 0)
        ++n;
    return n;
}

// Adds no terminator; the writers store the length separately.
std::string be_units(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        put_be(out, c, 2);
    return out;
}

// The common header and the closing marker around kind-specific bytes.
std::string finish(uint32_t version, uint32_t type, std::string body, uint32_t longest_reading,
                   uint32_t longest_notation)
{
    std::string image = "KJDC";
    put_be(image, version, 4);
    put_be(image, type, 4);
    uint64_t total = kHeaderBytes + body.size() + kTailBytes;
    // Comes down to the size of the body: neither the common header nor the closing marker is
    // counted.
    put_be(image, total - kHeaderBytes - kTailBytes, 4);
    put_be(image, kTailBytes, 4);
    put_be(image, longest_reading, 4);
    put_be(image, longest_notation, 4);
    image += body;
    image += "KJDC";
    return image;
}

// notation_max is in units and differs by kind: 255 for basic, 50 for queue and 127 for next, each
// set by the width of the length field there. 511 and 63 are the largest values of 9 and 6 bits.
void check_word(const KjWord& w, size_t notation_max)
{
    if (w.reading.empty() || w.reading.size() > kMaxReading)
        fail("reading \"" + kj_utf8(w.reading) + "\": 1 to 50 units");
    if (w.notation.size() > notation_max)
        fail("notation \"" + kj_utf8(w.notation) + "\" too long");
    if (w.value > 63)
        fail("value above 63");
    if (w.fore > 511 || w.rear > 511)
        fail("part of speech above 511");
}

// The notation a dictionary stores: none when it is the reading, or its
// katakana form (then the katakana flag is set).
std::u16string stored_notation(const KjWord& w, bool* katakana)
{
    *katakana = false;
    // With no notation given, the word's own flag decides; in the cases below the flag comes from
    // comparing the texts.
    if (w.notation.empty()) {
        *katakana = w.katakana;
        return {};
    }
    // Must come before the katakana test: a reading without hiragana is its own katakana form, and
    // would otherwise get the flag.
    if (w.notation == w.reading)
        return {};
    if (w.notation == kj_katakana(w.reading)) {
        *katakana = true;
        return {};
    }
    return w.notation;
}

// The reading table: the distinct units, sorted; a unit's code is its
// 1-based position.
std::vector<char16_t> reading_table(const std::vector<KjWord>& words)
{
    // The set sorts the units and drops repeats, as the binary search in reading_codes needs.
    std::set<char16_t> units;
    for (const KjWord& w : words)
        units.insert(w.reading.begin(), w.reading.end());
    // Codes start at 1 and take one byte, so 255 is the last one.
    if (units.size() > 255)
        fail("more than 255 reading characters");
    return std::vector<char16_t>(units.begin(), units.end());
}

// With a table, one byte a unit: if the table holds three units, the last one has code 3. The
// table must contain each unit of the reading, since the search does not check for a match.
// Without a table, two bytes a unit.
std::string reading_codes(const std::u16string& reading, const std::vector<char16_t>* table)
{
    std::string out;
    for (char16_t c : reading) {
        if (table != nullptr)
            out.push_back(static_cast<char>(std::lower_bound(table->begin(), table->end(), c) - table->begin() + 1));
        else
            put_be(out, c, 2);
    }
    return out;
}

// Basic dictionary ------------------------------------------------------

struct TrieNode {
    // Keyed by code byte, so siblings come out in ascending order.
    std::map<uint8_t, std::unique_ptr<TrieNode>> children;
    // Index into groups_ of the reading that ends here, or -1 when none does.
    int group = -1;
};

struct LaidNode {
    std::string codes;
    int group = -1;
    // Indexes rather than pointers, because the node list is reallocated as it grows.
    std::vector<size_t> children;  // indexes into the node list
    bool last = false;
    // Byte offset from the start of the trie, set by write_trie.
    uint64_t at = 0;
};

// Keeps references to the words and options, which must outlive it, and adds to its members as it
// runs, so one object writes one image.
class BasicWriter {
public:
    BasicWriter(const std::vector<KjWord>& words, const KjBasicOptions& o) : words_(words), o_(o) {}

    std::string write()
    {
        if (words_.empty())
            fail("a basic dictionary needs a word");
        if (o_.type > 5)
            fail("basic types are 0 to 5");
        if (o_.low_flags > 3)
            fail("low flags are 0 to 3");
        for (const KjWord& w : words_)
            check_word(w, 255);
        // The order of the steps matters: the trie needs the groups and the reading table, and its
        // final layout needs the stem offsets, which exist only after write_stems.
        group_words();
        if (o_.reading_table)
            table_ = reading_table(words_);
        build_trie();
        std::string stems = write_stems();
        return assemble(stems);
    }

private:
    struct Group {
        std::u16string reading;
        // Points into the caller's words, which stay unchanged while the image is written.
        std::vector<const KjWord*> words;
    };

    void group_words()
    {
        // Words with the same reading form one group; the map puts the groups in order of reading.
        std::map<std::u16string, std::vector<const KjWord*>> by_reading;
        for (const KjWord& w : words_)
            by_reading[w.reading].push_back(&w);
        for (auto& [reading, list] : by_reading) {
            // Highest value first; words of equal value keep their listing order.
            std::stable_sort(list.begin(), list.end(),
                             [](const KjWord* a, const KjWord* b) { return a->value > b->value; });
            groups_.push_back({reading, list});
        }
        // The distinct values of each field, sorted, become the tables that the stems index.
        for (const KjWord& w : words_) {
            values_.insert(w.value);
            fores_.insert(w.fore);
            rears_.insert(w.rear);
        }
    }

    void build_trie()
    {
        TrieNode root;
        for (size_t g = 0; g < groups_.size(); ++g) {
            TrieNode* n = &root;
            for (char c : reading_codes(groups_[g].reading, o_.reading_table ? &table_ : nullptr)) {
                // The cast makes codes from 0x80 up sort after the lower ones, whether or not char
                // is signed.
                auto& child = n->children[static_cast<uint8_t>(c)];
                if (!child)
                    child = std::make_unique<TrieNode>();
                n = child.get();
            }
            // Set once for each node at most, since the groups have distinct readings.
            n->group = static_cast<int>(g);
        }
        if (root.children.empty())
            fail("no reading");
        // Root runs, then each run's child runs, breadth first.
        std::vector<size_t> roots;
        for (auto& [code, child] : root.children)
            roots.push_back(lay(code, *child));
        // By default the first run gets the smaller half: five root nodes split into 2 and 3. With
        // a single root the first run is empty, which is allowed; an empty second run is not.
        size_t split = o_.root_split < 0 ? roots.size() / 2 : static_cast<size_t>(o_.root_split);
        if (split >= roots.size())
            fail("the root split leaves the second run empty");
        split_ = split;
        // The first run's last node carries no last-sibling mark.
        nodes_[roots.back()].last = true;
        // order_ is a queue that grows while it is walked, hence the index instead of iterators.
        // Children are appended as one run, so siblings lie side by side and a parent needs only
        // the distance to its first child.
        order_.assign(roots.begin(), roots.end());
        for (size_t i = 0; i < order_.size(); ++i) {
            const std::vector<size_t>& run = nodes_[order_[i]].children;
            if (!run.empty())
                nodes_[run.back()].last = true;
            order_.insert(order_.end(), run.begin(), run.end());
        }
    }

    // One node of the laid trie from an edge; with multi_code a chain of
    // single children without words becomes one node of up to 17 codes.
    size_t lay(uint8_t code, const TrieNode& from)
    {
        LaidNode node;
        node.codes.push_back(static_cast<char>(code));
        const TrieNode* n = &from;
        // The chain ends at a node with words, at a fork or at a leaf. 17 codes are the limit
        // because the count is stored as size - 2 in 4 bits: 2 to 17 become 0 to 15.
        while (o_.multi_code && node.codes.size() < 17 && n->group < 0 && n->children.size() == 1) {
            node.codes.push_back(static_cast<char>(n->children.begin()->first));
            n = n->children.begin()->second.get();
        }
        node.group = n->group;
        // The slot is taken before the recursion and filled in afterwards by index: the calls
        // below add to nodes_, which may move its elements.
        size_t index = nodes_.size();
        nodes_.push_back(node);
        std::vector<size_t> children;
        for (auto& [c, child] : n->children)
            children.push_back(lay(c, *child));
        nodes_[index].children = children;
        return index;
    }

    // Must agree bit for bit with what write_trie puts out, or the offsets go wrong: four flags,
    // four more bits for the count of several codes, then the optional offsets and the codes. A
    // leaf with one code and 5-bit stem offsets takes 4 + 5 + 8 = 17 bits, so 3 bytes.
    uint64_t node_bits(const LaidNode& n) const
    {
        return (n.codes.size() > 1 ? 8 : 4) + (n.children.empty() ? 0 : child_bits_) + (n.group < 0 ? 0 : stem_bits_) +
               8 * n.codes.size();
    }

    std::string write_trie()
    {
        // Widen the child-offset field until every distance fits it.
        child_bits_ = 1;
        // A wider field lengthens the nodes and with them the distances, so the layout is redone
        // until the width suffices. If the longest distance is 300, the field becomes 9 bits and
        // all positions are computed again. The width only grows, and on leaving the loop the
        // positions belong to the final width.
        for (;;) {
            uint64_t at = 0;
            for (size_t i : order_) {
                nodes_[i].at = at;
                at += (node_bits(nodes_[i]) + 7) / 8;
            }
            uint64_t longest = 0;
            // The breadth-first order puts children after their parent, so the subtraction cannot
            // go below zero.
            for (const LaidNode& n : nodes_)
                if (!n.children.empty())
                    longest = std::max(longest, nodes_[n.children.front()].at - n.at);
            unsigned need = std::max(1u, bits_for(longest));
            if (need <= child_bits_)
                break;
            child_bits_ = need;
        }
        if (child_bits_ > kMaxTrieField)
            fail("the trie needs a child offset above 25 bits");
        std::string out;
        for (size_t i : order_) {
            const LaidNode& n = nodes_[i];
            BitWriter b;
            // Four flags first: last sibling, has children, has words, several codes. The fields
            // that follow are present only where their flag is set.
            b.bit(n.last);
            b.bit(!n.children.empty());
            b.bit(n.group >= 0);
            b.bit(n.codes.size() > 1);
            if (n.codes.size() > 1)
                b.put(n.codes.size() - 2, 4);
            if (!n.children.empty())
                b.put(nodes_[n.children.front()].at - n.at, child_bits_);
            if (n.group >= 0)
                b.put(group_stem_[static_cast<size_t>(n.group)], stem_bits_);
            for (char c : n.codes)
                b.put(static_cast<uint8_t>(c), 8);
            // Each node starts on a byte boundary, as the rounding in the layout loop assumed.
            out += b.bytes();
        }
        return out;
    }

    std::string write_stems()
    {
        std::vector<std::u16string> notations(words_.size());
        uint64_t longest_notation = 0, longest_reading = 0;
        std::vector<std::vector<bool>> katakana(groups_.size());
        std::vector<std::vector<std::u16string>> stored(groups_.size());
        for (size_t g = 0; g < groups_.size(); ++g) {
            for (const KjWord* w : groups_[g].words) {
                bool k = false;
                // The stored form is worked out once and kept, so the widths measured here fit the
                // stems written below.
                stored[g].push_back(stored_notation(*w, &k));
                katakana[g].push_back(k);
                longest_notation = std::max<uint64_t>(longest_notation, stored[g].back().size() * 2);
            }
            longest_reading = std::max<uint64_t>(longest_reading, reading_codes(groups_[g].reading, o_.reading_table ? &table_ : nullptr).size());
        }
        // Widths come from the highest index, not the count: three distinct values need 2 bits,
        // and a single one needs none. The lengths are measured in bytes.
        w_freq_ = bits_for(values_.size() - 1);
        w_fore_ = bits_for(fores_.size() - 1);
        w_rear_ = bits_for(rears_.size() - 1);
        w_notation_ = bits_for(longest_notation);
        w_reading_ = o_.readings_in_stems ? bits_for(longest_reading) : 0;
        w_flag_ = o_.low_flags != 0 ? 0 : 1;  // the katakana bit is bit 1 either way
        // The limits of check_word already keep within this: 510 notation bytes, or an index of up
        // to 511, take 9 bits. Raising those limits would make the test matter.
        for (unsigned w : {w_freq_, w_fore_, w_rear_, w_notation_, w_reading_})
            if (w > kMaxStemField)
                fail("a stem field above 9 bits");

        // Sorted tables: a stem holds the index of its value in each.
        std::vector<uint8_t> values(values_.begin(), values_.end());
        std::vector<uint16_t> fores(fores_.begin(), fores_.end()), rears(rears_.begin(), rears_.end());
        // The search finds the exact place, because the lists were built from these same words.
        auto index_of = [](const auto& list, auto v) {
            return std::lower_bound(list.begin(), list.end(), v) - list.begin();
        };
        std::string out;
        for (size_t g = 0; g < groups_.size(); ++g) {
            // Where the group's first stem starts, counted from the start of the stem area. One
            // entry is added for each group, so the group number in a trie node is the index here.
            group_stem_.push_back(out.size());
            std::string codes = reading_codes(groups_[g].reading, o_.reading_table ? &table_ : nullptr);
            for (size_t i = 0; i < groups_[g].words.size(); ++i) {
                const KjWord& w = *groups_[g].words[i];
                // The last word of a group carries the end mark. It alone stores the reading,
                // which all words of the group share.
                bool terminal = i + 1 == groups_[g].words.size();
                BitWriter b;
                b.bit(terminal);
                if (o_.low_flags != 0)
                    b.bit(katakana[g][i]);
                else
                    b.put(katakana[g][i] ? 1 : 0, w_flag_);
                // The fields follow in the order freq, fore, rear, notation length. With 3 values,
                // 1 fore, 2 rears and a longest notation of 4 bytes, the two leading bits and
                // these fields make 2 + 2 + 0 + 1 + 3 = 8 bits.
                b.put(static_cast<uint64_t>(index_of(values, w.value)), w_freq_);
                b.put(static_cast<uint64_t>(index_of(fores, w.fore)), w_fore_);
                b.put(static_cast<uint64_t>(index_of(rears, w.rear)), w_rear_);
                b.put(stored[g][i].size() * 2, w_notation_);
                if (terminal && o_.readings_in_stems)
                    b.put(codes.size(), w_reading_);
                // The bit fields are filled up to a whole byte, so the notation and the reading
                // start on byte boundaries.
                out += b.bytes();
                out += be_units(stored[g][i]);
                if (terminal && o_.readings_in_stems)
                    out += codes;
            }
        }
        // Offsets rise from group to group, so the last one is the largest. A lone group has
        // offset 0 and still gets one bit.
        stem_bits_ = std::max(1u, bits_for(group_stem_.empty() ? 0 : group_stem_.back()));
        if (stem_bits_ > kMaxTrieField)
            fail("the stems need an offset above 25 bits");
        longest_notation_ = static_cast<uint32_t>(longest_notation);
        return out;
    }

    std::string assemble(const std::string& stems)
    {
        // Runs only now because node sizes depend on stem_bits_, which write_stems has set.
        std::string trie = write_trie();
        // Fores and rears share one area with the fores first; the two counts in the header tell
        // them apart.
        std::string pos;
        for (uint16_t f : fores_)
            put_be(pos, f, 2);
        for (uint16_t r : rears_)
            put_be(pos, r, 2);
        std::string freq;
        for (uint8_t v : values_)
            freq.push_back(static_cast<char>(v));
        std::string table;
        for (char16_t c : table_)
            put_be(table, c, 2);

        constexpr uint32_t kBasicHeader = 86;
        uint64_t at = kBasicHeader;
        // Offsets count from the start of the image, so they include the common header. The areas
        // must be joined below in this same order.
        uint64_t pos_at = at, freq_at = pos_at + pos.size(), table_at = freq_at + freq.size(),
                 trie_at = table_at + table.size(), stems_at = trie_at + trie.size(), stems_end = stems_at + stems.size();
        // order_ begins with the root nodes, so this is the first node of the second run. Unlike
        // the area offsets it counts from the start of the trie.
        uint64_t root2 = nodes_[order_[split_]].at;

        std::string h;  // from offset 28
        // Bit 7 says that the stems hold readings; low_flags takes bits 0 and 1.
        h.push_back(static_cast<char>((o_.readings_in_stems ? 0x80 : 0) | o_.low_flags));
        put_be(h, pos_at, 4);
        put_be(h, fores_.size(), 2);
        put_be(h, rears_.size(), 2);
        h.push_back(2);
        put_be(h, freq_at, 4);
        h.push_back(static_cast<char>(values_.size()));
        put_be(h, stems_at, 4);
        for (unsigned w : {w_notation_, w_fore_, w_rear_, w_freq_, w_flag_, 0u, w_reading_})
            h.push_back(static_cast<char>(w));
        h.append(12, '\0');
        put_be(h, table_at, 4);
        // At most 255, as reading_table ensures; 0 when readings are stored as plain units.
        h.push_back(static_cast<char>(table_.size()));
        h.push_back(2);
        put_be(h, trie_at, 4);
        h.push_back(static_cast<char>(stem_bits_));
        h.push_back(static_cast<char>(child_bits_));
        put_be(h, root2, 4);
        // The end of the stems is given only when low flags are set, and the after_stems bytes are
        // added under the same condition.
        put_be(h, o_.low_flags != 0 ? stems_end : 0, 4);
        // The fields above must come to 58 bytes, since the offsets were computed from a header of
        // 86.
        if (h.size() + kHeaderBytes != kBasicHeader)
            fail("internal: basic header size");

        std::string body = h + pos + freq + table + trie + stems;
        if (o_.low_flags != 0)
            body += o_.after_stems;
        // Counted in units and doubled, even when the reading is stored as one-byte codes.
        size_t longest = 0;
        for (const Group& g : groups_)
            longest = std::max(longest, g.reading.size());
        return finish(kWordVersion, o_.type, body, static_cast<uint32_t>(longest * 2), longest_notation_);
    }

    const std::vector<KjWord>& words_;
    const KjBasicOptions& o_;
    std::vector<Group> groups_;
    std::set<uint8_t> values_;
    std::set<uint16_t> fores_, rears_;
    std::vector<char16_t> table_;
    std::vector<LaidNode> nodes_;
    // Node indexes in the order the trie is written, which is breadth first.
    std::vector<size_t> order_;
    // Place in order_ where the second root run starts.
    size_t split_ = 0;
    std::vector<uint64_t> group_stem_;
    unsigned child_bits_ = 1, stem_bits_ = 1;
    unsigned w_freq_ = 0, w_fore_ = 0, w_rear_ = 0, w_notation_ = 0, w_reading_ = 0, w_flag_ = 0;
    uint32_t longest_notation_ = 0;
};

}  // namespace

std::string kj_write_basic(const std::vector<KjWord>& words, const KjBasicOptions& options)
{
    return BasicWriter(words, options).write();
}

// Learning queue ----------------------------------------------------------

std::string kj_write_queue(const std::vector<KjWord>& words, const KjQueueOptions& o)
{
    constexpr uint32_t kQueueHeader = 68;
    if (o.type != 0x20002 && o.type != 0x80030000)
        fail("queue types are 0x20002 and 0x80030000");
    // Five bytes of fields and at least one byte of text.
    if (o.entry_size < 6 || o.entry_size > 0xFFFF)
        fail("an entry needs 6 bytes at least");
    std::vector<std::string> entries;  // per word, its entries
    size_t longest_reading = 0, longest_notation = 0;
    for (const KjWord& w : words) {
        check_word(w, kMaxReading);
        bool katakana = false;
        std::u16string notation = stored_notation(w, &katakana);
        std::string text = be_units(w.reading) + be_units(notation);
        std::string first(o.entry_size, '\0');
        // Bit 0 marks the first entry of a word; 0x10 stands for katakana and 0x40 for continued.
        first[0] = static_cast<char>(1 | (katakana ? 0x10 : 0) | (w.continued ? 0x40 : 0));
        // 9 bits of part of speech above 7 bits of byte length: fore 3 with a reading of 2 units
        // is 3 * 128 + 4 = 0x0184, stored as 01 84.
        uint32_t a = uint32_t{w.fore} << 7 | static_cast<uint32_t>(w.reading.size() * 2);
        uint32_t b = uint32_t{w.rear} << 7 | static_cast<uint32_t>(notation.size() * 2);
        first[1] = static_cast<char>(a >> 8);
        first[2] = static_cast<char>(a);
        first[3] = static_cast<char>(b >> 8);
        first[4] = static_cast<char>(b);
        size_t room = o.entry_size - 5;
        // Replaces as many bytes as it inserts, so the entry keeps its size and the rest stays
        // zero.
        first.replace(5, std::min(room, text.size()), text.substr(0, room));
        std::string all = first;
        // Text that does not fit goes on in further entries, whose first byte stays 0. With
        // 16-byte entries, 30 bytes of text are split into 11, 15 and 4, so the word takes three
        // entries.
        for (size_t at = room; at < text.size(); at += o.entry_size - 1) {
            std::string next(o.entry_size, '\0');
            std::string part = text.substr(at, o.entry_size - 1);
            next.replace(1, part.size(), part);
            all += next;
        }
        entries.push_back(all);
        longest_reading = std::max(longest_reading, w.reading.size() * 2);
        longest_notation = std::max(longest_notation, notation.size() * 2);
    }
    uint64_t used = 0;
    for (const std::string& e : entries)
        used += e.size() / o.entry_size;
    // Capacity 0 asks for a ring just large enough. Without words that is still 0 and is refused
    // below.
    uint64_t capacity = o.capacity != 0 ? o.capacity : used;
    // The upper limit comes from the 2-byte entry numbers. As used cannot pass capacity, the
    // filling loop below never overwrites an entry it has written.
    if (capacity == 0 || capacity > 0xFFFF || used > capacity || o.oldest >= capacity)
        fail("the words do not fit the ring, or the oldest entry is past it");
    // Entries that hold no word (type 3) fill what the words leave.
    std::vector<std::string> ring(capacity, std::string(1, '\x03') + std::string(o.entry_size - 1, '\0'));
    // The number of each word's first entry, in listing order.
    std::vector<uint32_t> word_entry;
    // Filling starts at the oldest entry and wraps: with capacity 4 and oldest 3, three entries go
    // to 3, 0 and 1.
    uint64_t e = o.oldest;
    for (const std::string& all : entries) {
        word_entry.push_back(static_cast<uint32_t>(e));
        for (size_t at = 0; at < all.size(); at += o.entry_size) {
            ring[e] = all.substr(at, o.entry_size);
            e = (e + 1) % capacity;
        }
    }
    // Sorts positions instead of words, because word_entry is in listing order. Words with equal
    // readings keep that order.
    std::vector<size_t> order(words.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return words[a].reading < words[b].reading; });

    std::string ring_bytes;
    for (const std::string& r : ring)
        ring_bytes += r;
    // Both lists hold the words' first entries: index sorted by reading, second in listing order.
    std::string index, second;
    for (size_t i : order)
        put_be(index, word_entry[i], 2);
    for (uint32_t w : word_entry)
        put_be(second, w, 2);

    uint64_t ring_at = kQueueHeader, index_at = ring_at + ring_bytes.size(), second_at = index_at + index.size();
    // 40 bytes, which with the common header make the 68 of kQueueHeader.
    std::string h;  // from offset 28
    put_be(h, 0, 4);
    put_be(h, ring_at, 4);
    put_be(h, 0, 2);
    put_be(h, words.size(), 2);
    put_be(h, 0, 2);
    put_be(h, capacity, 2);
    put_be(h, 0, 2);
    put_be(h, o.entry_size, 2);
    put_be(h, 0, 2);
    put_be(h, o.oldest, 2);
    put_be(h, words.size(), 2);
    // The first entry of the last word listed, not the last entry in use; 0 when there are no
    // words.
    put_be(h, word_entry.empty() ? 0 : word_entry.back(), 2);
    put_be(h, 0, 4);
    put_be(h, index_at, 4);
    put_be(h, second_at, 4);
    if (words.size() > 0xFFFF)
        fail("more than 65535 words");
    return finish(kWordVersion, o.type, h + ring_bytes + index + second, static_cast<uint32_t>(longest_reading),
                  static_cast<uint32_t>(longest_notation));
}

// Next-word dictionary ----------------------------------------------------

std::string kj_write_next(const std::vector<KjWord>& words, const KjNextOptions& o)
{
    constexpr uint32_t kNextHeader = 48;
    std::vector<char16_t> table;
    if (o.reading_table)
        table = reading_table(words);
    std::vector<const KjWord*> order;
    for (const KjWord& w : words) {
        // 127 units is the most that the 7-bit notation length holds.
        check_word(w, 127);
        order.push_back(&w);
    }
    // Records run from the highest value down; equal values keep their listing order.
    std::stable_sort(order.begin(), order.end(), [](const KjWord* a, const KjWord* b) { return a->value > b->value; });
    std::string records, notations, readings;
    size_t longest_reading = 0, longest_notation = 0;
    for (const KjWord* w : order) {
        bool katakana = false;
        std::u16string notation = stored_notation(*w, &katakana);
        std::string codes = reading_codes(w->reading, o.reading_table ? &table : nullptr);
        if (codes.size() > 255)
            fail("a reading above 255 stored bytes");
        // An unstored notation has no place in the area, so the field carries the katakana mark in
        // its top bit, 0x80000, or 0. The length written after it is then 0.
        uint64_t notation_at = notation.empty() ? (katakana ? 0x80000 : 0) : notations.size();
        // Tested before the word is added, since both offsets written below must fit 20 bits.
        if (notations.size() >= (1u << 20) || readings.size() >= (1u << 20))
            fail("the notation or reading area passes 20 bits");
        // The widths add up to 80 bits, so each record is exactly 10 bytes without filling.
        BitWriter b;
        b.put(w->fore, 9);
        b.put(w->rear, 9);
        b.put(w->value, 6);
        b.put(notation_at, 20);
        // This length is in units, while the reading's length below is in stored bytes.
        b.put(notation.size(), 7);
        b.put(0, 1);
        b.put(readings.size(), 20);
        b.put(codes.size(), 8);
        records += b.bytes();
        notations += be_units(notation);
        readings += codes;
        longest_reading = std::max(longest_reading, w->reading.size() * 2);
        longest_notation = std::max(longest_notation, notation.size() * 2);
    }
    std::string table_bytes;
    for (char16_t c : table)
        put_be(table_bytes, c, 2);
    // The order of the areas here must match the order in which they are joined for finish; 48 is
    // the common header and the 20 bytes of h.
    uint64_t table_at = kNextHeader, records_at = table_at + table_bytes.size(), notations_at = records_at + records.size(),
             readings_at = notations_at + notations.size();
    std::string h;
    put_be(h, table_at, 4);
    put_be(h, table.size(), 2);
    put_be(h, 2, 2);
    put_be(h, records_at, 4);
    put_be(h, notations_at, 4);
    put_be(h, readings_at, 4);
    return finish(kWordVersion, kNextType, h + table_bytes + records + notations + readings,
                  static_cast<uint32_t>(longest_reading), static_cast<uint32_t>(longest_notation));
}

// Rule dictionary ---------------------------------------------------------

namespace {

// Maps a special's index to the offset of its 2-byte field, counted from the start of the image.
// The offsets do not follow the index, and 1 and 2 have no field, so a rule that names them is
// refused.
const std::map<int, uint32_t> kSpecialAt = {
    {0, 40},  {3, 42},  {4, 48},  {5, 50},  {6, 54},  {7, 56},  {8, 58},  {9, 60},
    {10, 62}, {11, 64}, {12, 66}, {13, 68}, {14, 52}, {15, 82}, {16, 84},
};

}  // namespace

std::string kj_write_rule(const KjRule& rule)
{
    constexpr uint32_t kRuleHeader = 86;
    const uint32_t f = rule.fore_count, r = rule.rear_count;
    // 511 is also the highest fore or rear that check_word lets a word have.
    if (f == 0 || r == 0 || f > 511 || r > 511)
        fail("F and R are 1 to 511");
    // One bit for each column, rounded up to whole bytes: 9 columns take 2 bytes.
    uint32_t fore_row = (f + 7) / 8, rear_row = (r + 7) / 8;
    // One relation, two matrices: row r of the fore matrix has bit f - 1
    // exactly when row f of the rear matrix has bit r - 1.
    std::string fore_matrix(size_t{r} * fore_row, '\0'), rear_matrix(size_t{f} * rear_row, '\0');
    for (auto [rear, fore] : rule.connects) {
        if (rear < 1 || rear > r || fore < 1 || fore > f)
            fail("a connection outside F and R");
        // Numbers count from 1, bits from the top of the byte. With F = 12, rear 2 and fore 10
        // give byte 1 * 2 + 9 / 8 = 3 and mask 0x40. A connection listed twice sets the same bit
        // again.
        fore_matrix[(rear - 1u) * fore_row + (fore - 1u) / 8] |= static_cast<char>(0x80 >> ((fore - 1u) % 8));
        rear_matrix[(fore - 1u) * rear_row + (rear - 1u) / 8] |= static_cast<char>(0x80 >> ((rear - 1u) % 8));
    }
    // Begins at image offset 28, hence the subtraction in put16, which takes offsets from the
    // start of the image. Fields not set below stay 0.
    std::string h(kRuleHeader - kHeaderBytes, '\0');
    auto put16 = [&](uint32_t at, uint32_t v) {
        h[at - kHeaderBytes] = static_cast<char>(v >> 8);
        h[at - kHeaderBytes + 1] = static_cast<char>(v);
    };
    auto put32 = [&](uint32_t at, uint32_t v) {
        put16(at, v >> 16);
        put16(at + 2, v & 0xFFFF);
    };
    uint32_t fore_at = kRuleHeader, rear_at = fore_at + static_cast<uint32_t>(fore_matrix.size());
    uint32_t lists_at = rear_at + static_cast<uint32_t>(rear_matrix.size());
    put16(28, f);
    put16(30, r);
    put32(32, fore_at);
    put32(36, rear_at);
    // Both offsets point just past the matrices, where the body ends; no bytes are written for
    // them.
    put32(70, lists_at);
    put32(76, lists_at);
    for (auto [index, value] : rule.specials) {
        auto at = kSpecialAt.find(index);
        if (at == kSpecialAt.end())
            fail("no special part of speech " + std::to_string(index));
        put16(at->second, value);
    }
    // The two longest lengths are 0 because a rule dictionary has no words.
    return finish(kRuleVersion, kRuleType, h + fore_matrix + rear_matrix, 0, 0);
}

KjRule kj_read_rule(std::istream& in)
{
    KjRule rule;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string what;
        // The starting -1 lies outside the accepted range of 0 to 65535.
        long a = -1, b = -1;
        fields >> what >> a;
        bool two = what == "special" || what == "connect";
        if (two)
            fields >> b;
        std::string rest;
        // Also refuses anything left after the expected numbers. The range only keeps the casts
        // below exact; kj_write_rule tests the tighter limits on F, R and the connections.
        if (fields.fail() || (fields >> rest) || a < 0 || a > 65535 || (two && (b < 0 || b > 65535)))
            fail("line " + std::to_string(number) + ": not a rule line");
        // A repeated "fore", "rear" or "special" replaces the earlier value, while each "connect"
        // is added to the list.
        if (what == "fore")
            rule.fore_count = static_cast<uint16_t>(a);
        else if (what == "rear")
            rule.rear_count = static_cast<uint16_t>(a);
        else if (what == "special")
            rule.specials[static_cast<int>(a)] = static_cast<uint16_t>(b);
        else if (what == "connect")
            rule.connects.emplace_back(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
        else
            fail("line " + std::to_string(number) + ": unknown \"" + what + "\"");
    }
    return rule;
}

// Listings ----------------------------------------------------------------

std::vector<KjWord> kj_read_listing(std::istream& in)
{
    std::vector<KjWord> words;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Accepts listings with CR LF line ends; otherwise the CR would end up in the last field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Split by hand so that empty fields are kept: two tabs in a row give the empty notation
        // that stored_notation expects.
        std::vector<std::string> f;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            // Without a further tab the count is huge, and substr stops at the end of the line.
            f.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        auto where = [&] { return "line " + std::to_string(number) + ": "; };
        if (f.size() < 5 || f.size() > 6)
            fail(where() + "reading, notation, fore, rear, value and flags");
        auto number_of = [&](const std::string& s, unsigned long max) {
            // The tests run from left to right: only a text of one to six digits reaches stoul,
            // which then cannot throw or overflow.
            if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 6 ||
                std::stoul(s) > max)
                fail(where() + "\"" + s + "\" is no number up to " + std::to_string(max));
            return std::stoul(s);
        };
        KjWord w;
        // Decoding errors know nothing of the line, so they are thrown again with its number in
        // front.
        try {
            w.reading = kj_utf16(f[0]);
            w.notation = kj_utf16(f[1]);
        } catch (const std::invalid_argument& e) {
            fail(where() + e.what());
        }
        w.fore = static_cast<uint16_t>(number_of(f[2], 511));
        w.rear = static_cast<uint16_t>(number_of(f[3], 511));
        w.value = static_cast<uint8_t>(number_of(f[4], 63));
        // The sixth field may be missing, "-" or empty, all meaning no flags; "kc" sets both.
        if (f.size() == 6 && f[5] != "-") {
            for (char c : f[5]) {
                if (c == 'k')
                    w.katakana = true;
                else if (c == 'c')
                    w.continued = true;
                else
                    fail(where() + "flags are k, c or -");
            }
        }
        // check_word has the same limit, but here the message can name the line.
        if (w.reading.empty() || w.reading.size() > kMaxReading)
            fail(where() + "a reading of 1 to 50 units");
        words.push_back(w);
    }
    return words;
}

// The reverse of kj_read_listing for one word, without a line end. It always writes all six
// fields, with "-" for no flags.
std::string kj_listing_line(const KjWord& w)
{
    std::string flags = std::string(w.katakana ? "k" : "") + (w.continued ? "c" : "");
    return kj_utf8(w.reading) + "\t" + kj_utf8(w.notation) + "\t" + std::to_string(w.fore) + "\t" +
           std::to_string(w.rear) + "\t" + std::to_string(w.value) + "\t" + (flags.empty() ? "-" : flags);
}

// Bytes and text ----------------------------------------------------------

void kj_put_u16(std::string& bytes, uint32_t at, uint32_t value)
{
    // Big-endian, and only the low 16 bits of value are kept. at() throws std::out_of_range for a
    // place past the end.
    bytes.at(at) = static_cast<char>(value >> 8);
    bytes.at(at + 1) = static_cast<char>(value);
}

std::string kj_write_japanese_container(const std::vector<std::string>& slots, const std::vector<std::string>& rules)
{
    // Three arrays of twenty 4-byte entries: 28 + 80 = 108, 108 + 80 = 188 and 188 + 80 = 268,
    // where the first image starts.
    constexpr uint32_t kSlots = 20, kOffsets = 28, kSizes = 108, kRules = 188, kHeader = 268;
    if (slots.size() > kSlots || rules.size() > kSlots)
        throw std::invalid_argument("a container has 20 slots and 20 rule slots");
    std::string b(kHeader, '\0');
    // Little-endian, unlike the KJ images inside. The size is tested here, so both offsets and
    // lengths are covered.
    auto le32 = [&b](uint32_t at, size_t v) {
        if (v > 0xFFFFFFFFu)
            throw std::invalid_argument("the container passes 4 GiB");
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>(v >> (8 * i));
    };
    // The length is given because the text contains a zero, at which a plain literal would end.
    b.replace(0, 4, std::string("FTD\0", 4));
    le32(4, 53);
    for (uint32_t i = 0; i < slots.size(); ++i) {
        // An empty slot keeps offset 0 and size 0.
        if (slots[i].empty())
            continue;
        // Taken before the image is appended, while the size of b is still the image's offset.
        le32(kOffsets + 4 * i, b.size());
        le32(kSizes + 4 * i, slots[i].size());
        b += slots[i];
    }
    for (uint32_t i = 0; i < rules.size(); ++i) {
        if (rules[i].empty())
            continue;
        // Rules record an offset only; there is no size array for them.
        le32(kRules + 4 * i, b.size());
        b += rules[i];
    }
    return b;
}

void kj_put_u32(std::string& bytes, uint32_t at, uint32_t value)
{
    // High half first, so the four bytes are big-endian as well.
    kj_put_u16(bytes, at, value >> 16);
    kj_put_u16(bytes, at + 2, value & 0xFFFF);
}

uint32_t kj_get_u16(const std::string& bytes, uint32_t at)
{
    // The casts to uint8_t keep bytes from 0x80 up from being sign-extended.
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at)) << 8 | static_cast<uint8_t>(bytes.at(at + 1)));
}

uint32_t kj_get_u32(const std::string& bytes, uint32_t at)
{
    return kj_get_u16(bytes, at) << 16 | kj_get_u16(bytes, at + 2);
}

std::u16string kj_utf16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many continuation bytes follow; -1 is a byte that cannot start a
        // character.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The last continuation byte must lie inside the text. The added 1 lets a single-byte
        // character pass at the very end.
        if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0))
            fail("malformed UTF-8");
        // Strips the length marks from the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3
        // further bytes.
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                fail("malformed UTF-8");
            cp = cp << 6 | (t & 0x3F);
        }
        i += extra + 1;
        // Past 16 bits a character becomes a surrogate pair: U+20000 leaves 0x10000, which gives
        // D840 DC00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string kj_utf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // Joins a surrogate pair into one character; ++i steps over its second half.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string kj_katakana(const std::u16string& text)
{
    std::u16string out = text;
    for (char16_t& c : out)
        if (c >= 0x3041 && c <= 0x3093)
            c = static_cast<char16_t>(c + 0x60);
    return out;
}
