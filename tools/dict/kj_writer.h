// Writes KJ dictionary images: basic dictionaries (types 0 to 5), learning
// queues, next-word dictionaries and rule dictionaries, all big-endian with
// the common 28-byte header and the closing "KJDC". The tests' fixtures and
// the product's Japanese image are made with it; it shares nothing with the
// engine that reads the images.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct KjWord {
    std::u16string reading;
    std::u16string notation;  // empty: the reading, or its katakana form with `katakana`
    uint16_t fore = 0;
    uint16_t rear = 0;
    uint8_t value = 0;  // 0..63
    bool katakana = false;
    bool continued = false;  // queue: followed the previous word in one learned sequence
};

// A listing: one word a line, tab-separated UTF-8 fields reading, notation,
// fore, rear, value and optionally flags (letters k katakana, c continued,
// or -). Blank lines and lines starting with # are skipped. Throws
// std::invalid_argument naming the line.
std::vector<KjWord> kj_read_listing(std::istream& in);
std::string kj_listing_line(const KjWord& word);

struct KjBasicOptions {
    uint32_t type = 0;
    bool readings_in_stems = true;  // flags bit 7: forward searches possible
    bool reading_table = true;      // false: readings as their raw big-endian bytes
    bool multi_code = true;         // chains of single children as one node
    int root_split = -1;            // root children in the first run; -1 half of them
    uint8_t low_flags = 0;          // flags bits 0-1: an extra stem bit, a stored stem-area end
    std::string after_stems;        // bytes after the stem area (with low_flags)
};

// Readings sorted ascending by unit, each reading's words by descending
// value, ties in listing order.
std::string kj_write_basic(const std::vector<KjWord>& words, const KjBasicOptions& options = {});

struct KjQueueOptions {
    uint32_t type = 0x20002;
    uint32_t capacity = 0;  // 0: the entries the words take
    uint32_t entry_size = 27;
    uint32_t oldest = 0;  // the oldest word's entry
};

// Words oldest first, placed in ring order from the oldest entry;
// continuation entries wrap at the capacity, unused entries hold no word.
std::string kj_write_queue(const std::vector<KjWord>& words, const KjQueueOptions& options = {});

struct KjNextOptions {
    bool reading_table = true;
};

// Records by descending value, ties in listing order.
std::string kj_write_next(const std::vector<KjWord>& words, const KjNextOptions& options = {});

struct KjRule {
    uint16_t fore_count = 0;  // F, at most 511
    uint16_t rear_count = 0;  // R, at most 511
    std::vector<std::pair<uint16_t, uint16_t>> connects;  // (rear r, fore f): f may follow r
    std::map<int, uint16_t> specials;                     // index 0 or 3..16 -> part of speech
};

// Lines "fore F", "rear R", "special INDEX VALUE", "connect REAR FORE".
KjRule kj_read_rule(std::istream& in);
std::string kj_write_rule(const KjRule& rule);

// The Japanese engine's container around KJ images: "FTD\0", language 53,
// the 20 type bytes (all 0), then little-endian offsets and sizes of the 20
// dictionary slots and offsets of the 20 rule slots, and the images back to
// back after the 268-byte header. An empty image leaves its slot empty.
std::string kj_write_japanese_container(const std::vector<std::string>& slots, const std::vector<std::string>& rules);

// Big-endian access to an image's bytes, for whoever changes one after writing it.
void kj_put_u16(std::string& bytes, uint32_t at, uint32_t value);
void kj_put_u32(std::string& bytes, uint32_t at, uint32_t value);
uint32_t kj_get_u16(const std::string& bytes, uint32_t at);
uint32_t kj_get_u32(const std::string& bytes, uint32_t at);

// UTF-8 and UTF-16.
std::u16string kj_utf16(const std::string& utf8);
std::string kj_utf8(const std::u16string& utf16);
// Hiragana U+3041..U+3093 to katakana.
std::u16string kj_katakana(const std::u16string& text);
