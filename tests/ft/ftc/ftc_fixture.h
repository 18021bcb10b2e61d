// Chinese dictionary images for the engine's tests: small ones written with
// the image writer from a few syllables and characters, and the checked-in
// image; a loaded instance and a query helper over either.
#pragma once

#include "ft/ftc/ftc_internal.h"
#include "ft/kb_api.h"
#include "tests/ft/ft_images.h"
#include "tools/dict/ftd_writer.h"

#include <memory>
#include <string>
#include <vector>

struct FixtureChar {
    char16_t code;
    std::vector<std::string> readings;  // the first is the character's own; a trailing digit 1-5 is a tone
};

struct FixtureTables {
    uint32_t language = 135;
    uint32_t mode = 1;  // of the pinyin tables (3 in a language-137 image)
    std::vector<std::string> syllables;  // the syllable table, in this order
    std::vector<FixtureChar> chars;      // in word-index order
    bool letter_groups = true;
    bool classes = true;
    uint32_t keymap_flags = 0;
};

// The tables of a fixture: alphabet, keymap (the 12-key pad), syllables,
// readings, characters, classes, reverse index and, when asked, the letter groups.
FtdImage fixture_image(const FixtureTables& wanted);

// Phrase tables appended to an image: heads (0x100c) by the word index of
// each phrase's first character, with a sentinel, and the items (0x100d),
// every phrase (word indexes) with the frequency freq.
void add_phrase_tables(FtdImage& image, std::vector<std::vector<uint16_t>> phrases, uint16_t freq = 4000);

// The exit status of tools/dict/ftd_dump.py --chinese on image bytes of a
// language: 0 when it would load them, 1 when it refuses them.
int dumper_status(const std::string& bytes, uint32_t language = 135);
// What ftd_dump.py --chinese --decode prints for image bytes of a language.
std::string dumper_decode(const std::string& bytes, uint32_t language = 135);

// Little-endian values appended to table data.
void append_u16(std::string& out, uint16_t v);
void append_u32(std::string& out, uint32_t v);

// The index of table type (and mode, when not ~0) in an image's tables.
size_t table_index(const FtdImage& image, uint32_t type, uint32_t mode = ~0u);

// The pad key of a digit.
constexpr char16_t key_of(int digit)
{
    return static_cast<char16_t>(0xE030 + digit);
}
// Letters as typed, digits as pad keys.
std::u16string typed(const std::u16string& text);

std::u16string text_of(const uint16_t* units);

// An instance over an image it keeps.
class Engine {
public:
    explicit Engine(const std::string& image_bytes, uint32_t language = 135);
    ~Engine();
    int code() const { return code_; }
    kb_handle handle() const { return handle_; }
    ftc_task* task() const { return ftc_internal_task(handle_); }

    // One query; its answer, and the page in cands.
    int query(const std::u16string& input, uint32_t start = 0, uint32_t count = 31, bool magic = false);
    // Every candidate, by one page of 400.
    std::vector<kbc_cand_info> all(const std::u16string& input);
    // The texts of the last page.
    std::vector<std::u16string> texts() const;
    const std::vector<kbc_cand_info>& cands() const { return cands_; }
    const kbc_result_info& result() const { return *result_; }
    kbc_query_info& next_query() { return *query_; }

private:
    ImageBlock image_;
    kb_handle handle_ = nullptr;
    int code_;
    std::unique_ptr<kbc_query_info> query_;
    std::unique_ptr<kbc_result_info> result_;
    std::vector<kbc_cand_info> ext_;
    std::vector<kbc_cand_info> cands_;
};
