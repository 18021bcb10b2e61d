// Dictionary images for the engine tests: the checked-in Chinese image and
// small images written with the image writer, placed in 4-aligned blocks the
// way a caller lends them.
#pragma once

#include "ft/kb_api.h"
#include "tools/dict/ftd_writer.h"

#include <cstdint>
#include <string>
#include <vector>

// An image's bytes in a heap block of exactly their size (so that the
// sanitizer sees any read past it), `shift` bytes past a 4-byte boundary.
class ImageBlock {
public:
    explicit ImageBlock(const std::string& bytes, size_t shift = 0);
    void* data() { return bytes_.data() + shift_; }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size() - shift_); }
    kb_db_info info() { return kb_db_info{data(), size()}; }

private:
    std::vector<uint8_t> bytes_;
    size_t shift_;
};

// keypad/dict/chinese_ldb.bin.
std::string chinese_ldb_file();

// A main dictionary of the language with one alphabet table of mode `mode`.
std::string small_ldb(uint32_t language, uint32_t mode, uint32_t major = 2, uint32_t minor = 8, uint32_t patch = 2);

// A Chinese main dictionary of the language with its two required tables:
// the characters 中 and 文 and their reverse index.
std::string small_chinese_ldb(uint32_t language);

// The image laid out again with the tables `order` names (indexes of its
// table headers, in the new order; one may come twice): the header's fields
// and each table's fields and data as they were, the offsets and the size new.
std::string ftd_with_tables(const std::string& image, const std::vector<uint32_t>& order);

// A load record naming the blocks (udb may be null).
kb_load_info load_record(int32_t language, ImageBlock* ldb, ImageBlock* udb = nullptr);

// UTF-8 of 16-bit characters, for messages and comparisons with peers.
std::string utf8(const std::u16string& text);
