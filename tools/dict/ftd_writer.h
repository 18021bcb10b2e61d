// Writes "FTD" dictionary images: the 68-byte header, the 28-byte table
// headers, then each table's data, padded with zeros to a non-zero multiple of
// 4 bytes, all little-endian. The generators of the product's images and the
// tests' fixtures build on it; it shares nothing with the engines' readers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FtdTable {
    uint32_t type = 0;
    uint32_t mode = 0;
    uint32_t count = 0;
    uint32_t aux = 0;
    uint32_t used = 0;
    std::string data{};  // padded on writing
};

struct FtdImage {
    uint32_t language = 0;
    uint32_t kind = 1;
    uint32_t ver_major = 2;
    uint32_t ver_minor = 8;
    uint32_t ver_patch = 0;
    uint32_t stamp = 0;
    std::string description;  // at most 31 bytes; zero-padded to 32
    std::vector<FtdTable> tables;
};

// Byte offsets of the fields, for whoever changes an image after writing it.
constexpr uint32_t FTD_HEADER_BYTES = 68;
constexpr uint32_t FTD_TABLE_HEADER_BYTES = 28;
constexpr uint32_t FTD_SIZE_AT = 4;
constexpr uint32_t FTD_LANGUAGE_AT = 8;
constexpr uint32_t FTD_KIND_AT = 12;
constexpr uint32_t FTD_VERSION_AT = 16;  // major, minor, patch
constexpr uint32_t FTD_TABLE_COUNT_AT = 32;
// Fields of table header i.
constexpr uint32_t ftd_table_field_at(uint32_t i, uint32_t field_index)
{
    return FTD_HEADER_BYTES + FTD_TABLE_HEADER_BYTES * i + 4 * field_index;
}
enum FtdTableField : uint32_t { FTD_TYPE, FTD_MODE, FTD_OFFSET, FTD_LENGTH, FTD_COUNT, FTD_AUX, FTD_USED };

// The image's bytes; throws std::invalid_argument for a description that does not fit.
std::string ftd_write(const FtdImage& image);

// The header fields and tables of written image bytes (each table's data as
// its length holds it, padding included), for whoever rebuilds an image.
FtdImage ftd_read(const std::string& bytes);

// Table data helpers.
// The units, little-endian, and a zero unit.
std::string ftd_utf16z(const std::u16string& text);
// An alphabet table (type 1): the symbols and their terminator; count = symbols + 1.
FtdTable ftd_alphabet_table(uint32_t mode, const std::u16string& symbols);
// A keymap table (type 2): per key a 64-byte record of the key code and up to
// 31 symbol units, zero-filled; aux holds the keymap's flags.
FtdTable ftd_keymap_table(uint32_t mode, uint32_t aux, const std::vector<std::pair<uint16_t, std::u16string>>& keys);
// The Chinese link tables without a record: 4,097 zero bucket offsets (0x100e)
// and an empty, padded record table (0x100f), appended to the image.
void ftd_add_empty_link_tables(FtdImage& image);

// Little-endian access to an image's bytes.
void ftd_put_u32(std::string& bytes, uint32_t at, uint32_t value);
uint32_t ftd_get_u32(const std::string& bytes, uint32_t at);

// Writes bytes as the whole file at path: written beside it and renamed over
// it, so a failed run leaves the old file. False after an error line on
// stderr that begins with the program's name.
bool ftd_write_file(const char* program, const std::string& path, const std::string& bytes);

// UTF-8 of 16-bit characters, and back; false for bytes that are not UTF-8
// of 16-bit characters (overlong forms and surrogates included).
std::string ftd_utf8(const std::u16string& text);
bool ftd_utf16(const std::string& utf8, std::u16string* out);
