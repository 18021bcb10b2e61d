// The Japanese engine's tests: containers of writer-made slot images around a
// small grammar, loaded through the engine interface, and helpers to query them.
#pragma once

#include "ft/ftj/ftj_convert.h"
#include "tests/ft/ft_images.h"
#include "tools/dict/kj_writer.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// Parts of speech of the small grammar (fore and rear numbers alike).
enum : uint16_t {
    POS_FOLLOW_INNER = 1,
    POS_FOLLOW_SINGLE = 2,
    POS_FOLLOW_LAST = 3,
    POS_NOUN = 4,
    POS_PARTICLE = 5,
    POS_STEM = 6,  // connects to nothing: never ends a clause
    POS_DEFAULT = 9,
    POS_COUNT = 10,
};

KjRule small_rule();

// The parts of a container; an empty image leaves its slot empty.
struct FtjImage {
    std::array<std::string, 20> slots;
    std::array<std::string, 20> rules;
};

// The small grammar's dictionaries in slots 0 to 6 and its rule dictionary.
FtjImage small_japanese();
// The container: header, then the slots and rules back to back.
std::string ftj_container(const FtjImage& image);

// A loaded instance over its own copy of the container.
class FtjEngine {
public:
    explicit FtjEngine(const std::string& container);
    ~FtjEngine();
    ftj_task* task() { return static_cast<ftj_task*>(handle_); }
    kb_handle handle() { return handle_; }
    int load_result() const { return load_result_; }
    // Every page of one query (pages of 10); the words in order.
    std::vector<std::u16string> words(const std::u16string& input, bool convert);
    // One query of the magic page (up to 200); the result's code.
    int query(const std::u16string& input, bool convert, std::vector<kbj_cand_info>* cands,
              kbj_sentence_info* sentence = nullptr);

private:
    ImageBlock block_;
    kb_handle handle_ = nullptr;
    int load_result_ = 0;
};

kbj_query_info kana_query(const std::u16string& input, uint32_t start = 0, uint32_t count = 10);
std::u16string text(const uint16_t* s);
// Entries of a cache (all buckets).
int cache_entries(const ft_hash* cache);
