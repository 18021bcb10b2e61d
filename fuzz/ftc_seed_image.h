// Small Chinese images for the fuzz seeds: the shipped image cut down to the
// characters of one block of codes, every table that refers to characters
// made anew (readings, classes, reverse index, letter groups, and the phrase
// heads, items and letter index of the phrases whose characters all remain),
// with the link tables or without, and the shape tables when it has them
// (also those of the cangjie image, whose pinyin tables are of mode 3).
#pragma once

#include "tools/dict/ftd_writer.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ftc_seed {

inline uint16_t u16_at(const std::string& data, size_t unit)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(data[2 * unit]) | static_cast<uint8_t>(data[2 * unit + 1]) << 8);
}

inline uint32_t u32_at(const std::string& data, size_t byte)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(data[byte + i]);
    return v;
}

inline void put_u16(std::string& data, uint16_t v)
{
    data += static_cast<char>(v & 0xFF);
    data += static_cast<char>(v >> 8);
}

inline void put_u32(std::string& data, uint32_t v)
{
    put_u16(data, static_cast<uint16_t>(v & 0xFFFF));
    put_u16(data, static_cast<uint16_t>(v >> 16));
}

inline FtdTable* find(FtdImage& image, uint32_t type, uint32_t mode = ~0u)
{
    for (FtdTable& t : image.tables)
        if (t.type == type && (mode == ~0u || t.mode == mode))
            return &t;
    return nullptr;
}

// The letter groups of a list of word indexes: starts per alphabet symbol
// and the members, grouped by the first letter of each word's syllable.
inline void letter_groups(const FtdTable& alphabet, const FtdTable& syllables, const std::vector<uint16_t>& reads,
                          const std::vector<uint16_t>& words, FtdTable* starts, FtdTable* members)
{
    starts->data.clear();
    members->data.clear();
    uint16_t at = 0;
    for (uint32_t symbol = 0; symbol + 1 < alphabet.count; ++symbol) {
        put_u16(starts->data, at);
        for (uint32_t i = 0; i < words.size(); ++i)
            if (u16_at(syllables.data, 10 * (reads[words[i]] & 0x3FF)) == u16_at(alphabet.data, symbol)) {
                put_u16(members->data, static_cast<uint16_t>(i));
                ++at;
            }
    }
    put_u16(starts->data, at);
    members->count = at;
}

inline std::string cut_down(const std::string& bytes, uint16_t lo, uint16_t hi, bool links = false)
{
    FtdImage image = ftd_read(bytes);
    image.description = "fuzz seed";
    FtdTable* chars = find(image, 0x1004);
    FtdTable* readings = find(image, 0x1006);
    FtdTable* classes = find(image, 0x1001);
    FtdTable* index = find(image, 0x1005);
    uint32_t pinyin_mode = find(image, 1, 1) != nullptr ? 1 : 3;
    FtdTable* alphabet = find(image, 1, pinyin_mode);
    const FtdTable* syllables = find(image, 0x1002, pinyin_mode);
    std::vector<uint16_t> codes, reads;
    std::map<uint32_t, uint16_t> renumbered;
    std::string kept_classes;
    for (uint32_t w = 0; w < chars->count; ++w) {
        uint16_t code = u16_at(chars->data, w);
        if (code < lo || code >= hi)
            continue;
        renumbered[w] = static_cast<uint16_t>(codes.size());
        codes.push_back(code);
        reads.push_back(u16_at(readings->data, w));
        kept_classes += classes->data[w];
    }
    uint32_t n = static_cast<uint32_t>(codes.size());
    chars->data.clear();
    readings->data.clear();
    for (uint32_t w = 0; w < n; ++w) {
        put_u16(chars->data, codes[w]);
        put_u16(readings->data, reads[w]);
    }
    classes->data = kept_classes;
    chars->count = readings->count = classes->count = n;
    uint16_t highest = *std::max_element(codes.begin(), codes.end());
    std::vector<uint16_t> first(highest - lo + 1, 0);
    for (uint32_t w = n; w-- > 0;)
        first[codes[w] - lo] = static_cast<uint16_t>(w + 1);
    index->used = lo;
    index->count = highest - lo;
    index->data.clear();
    for (uint16_t v : first)
        put_u16(index->data, v);
    std::vector<uint16_t> all(n);
    for (uint32_t w = 0; w < n; ++w)
        all[w] = static_cast<uint16_t>(w);
    letter_groups(*alphabet, *syllables, reads, all, find(image, 0x1016), find(image, 0x1015));
    find(image, 0x1015)->count = n;

    // The shape tables of the remaining characters: stroke sequences (the long
    // ones moved into a new 0x1008) and wubi codes.
    FtdTable* strokes = find(image, 0x1007);
    FtdTable* long_strokes = find(image, 0x1008);
    if (strokes != nullptr && long_strokes != nullptr) {
        std::string kept, kept_long;
        uint32_t sequences = 0;
        for (auto [old_w, new_w] : renumbered) {
            uint32_t v = u32_at(strokes->data, 4 * old_w);
            if (v & 0x80000000u) {
                uint32_t at = 4 * (v & 0xFFFFF);
                put_u32(kept_long, u32_at(long_strokes->data, at));
                put_u32(kept_long, u32_at(long_strokes->data, at + 4));
                v = 0x80000000u | 2 * sequences++;
            }
            put_u32(kept, v);
        }
        strokes->data = kept;
        strokes->count = n;
        long_strokes->data = kept_long;
        long_strokes->count = sequences;
    }
    // Wubi codes, cangjie entries (their runs of code words moved into a new
    // 0x100b) and radical position bytes.
    if (FtdTable* wubi = find(image, 0x1019)) {
        std::string kept;
        for (auto [old_w, new_w] : renumbered)
            put_u32(kept, u32_at(wubi->data, 4 * old_w));
        wubi->data = kept;
        wubi->count = n;
    }
    FtdTable* cangjie = find(image, 0x100a);
    FtdTable* cangjie_runs = find(image, 0x100b);
    if (cangjie != nullptr && cangjie_runs != nullptr) {
        std::string kept, kept_runs;
        for (auto [old_w, new_w] : renumbered) {
            uint32_t v = u32_at(cangjie->data, 4 * old_w);
            if (v & 0x80000000u) {
                uint32_t at = v & 0x1FFFFFF, count = (v >> 25) & 0x3F;
                uint32_t moved = static_cast<uint32_t>(kept_runs.size() / 4);
                for (uint32_t k = 0; k < count; ++k)
                    put_u32(kept_runs, u32_at(cangjie_runs->data, 4 * (at + k)));
                v = 0x80000000u | count << 25 | moved;
            }
            put_u32(kept, v);
        }
        cangjie->data = kept;
        cangjie->count = n;
        cangjie_runs->data = kept_runs.empty() ? std::string(4, '\0') : kept_runs;
        cangjie_runs->count = static_cast<uint32_t>(kept_runs.size() / 4);
    }
    if (FtdTable* positions = find(image, 0x1009)) {
        std::string kept;
        for (auto [old_w, new_w] : renumbered)
            kept += positions->data[old_w];
        positions->data = kept;
        positions->count = n;
    }

    // The phrases whose every character remains, under their new heads.
    FtdTable* heads = find(image, 0x100c);
    FtdTable* items = find(image, 0x100d);
    if (heads != nullptr && items != nullptr) {
        std::string new_heads, new_items;
        std::vector<uint16_t> head_words;
        uint32_t phrases = 0;
        for (uint32_t h = 0; h + 1 < heads->count; ++h) {
            auto head = renumbered.find(u16_at(heads->data, 3 * h));
            uint32_t start = u32_at(heads->data, 6 * h + 2), end = u32_at(heads->data, 6 * h + 8);
            if (head == renumbered.end())
                continue;
            std::string kept;
            for (uint32_t at = start; at < end; at += u16_at(items->data, at) & 0xF) {
                uint32_t c = u16_at(items->data, at) & 0xF;
                std::string item;
                put_u16(item, u16_at(items->data, at));
                for (uint32_t k = 1; k < c; ++k) {
                    auto w = renumbered.find(u16_at(items->data, at + k));
                    if (w == renumbered.end()) {
                        item.clear();
                        break;
                    }
                    put_u16(item, w->second);
                }
                if (!item.empty())
                    kept += item, ++phrases;
            }
            if (kept.empty())
                continue;
            put_u16(new_heads, head->second);
            put_u32(new_heads, static_cast<uint32_t>(new_items.size() / 2));
            head_words.push_back(head->second);
            new_items += kept;
        }
        put_u16(new_heads, 0xFFFF);
        put_u32(new_heads, static_cast<uint32_t>(new_items.size() / 2));
        heads->data = new_heads;
        heads->count = static_cast<uint32_t>(head_words.size() + 1);
        items->data = new_items;
        items->count = phrases;
        FtdTable* phrase_starts = find(image, 0x1018);
        FtdTable* phrase_letters = find(image, 0x1017);
        if (phrase_starts != nullptr && phrase_letters != nullptr) {
            // Grouped by the head word's syllable: a head list in the role of the words.
            std::vector<uint16_t> head_reads;
            for (uint16_t w : head_words)
                head_reads.push_back(reads[w]);
            std::vector<uint16_t> order(head_words.size());
            for (uint32_t i = 0; i < order.size(); ++i)
                order[i] = static_cast<uint16_t>(i);
            letter_groups(*alphabet, *syllables, head_reads, order, phrase_starts, phrase_letters);
        }
    }
    // The link tables hold keys of texts, no characters: kept as they are, or dropped.
    if (!links) {
        image.tables.erase(std::remove_if(image.tables.begin(), image.tables.end(),
                                          [](const FtdTable& t) { return t.type == 0x100e || t.type == 0x100f; }),
                           image.tables.end());
    } else if (find(image, 0x100e) == nullptr) {
        ftd_add_empty_link_tables(image);
    }
    return ftd_write(image);
}

}  // namespace ftc_seed
