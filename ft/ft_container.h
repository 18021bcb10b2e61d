// The "FTD" dictionary image: a 68-byte header, then table_count table headers
// of 28 bytes, each naming a region of the image. Images are little-endian,
// begin on a 4-byte boundary and are read in place, so the records below lie
// over the image bytes. The validators answer 1 or 0 and never say why.
#pragma once

#include "ft/kb_api.h"

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "dictionary images are read in place as little-endian");

struct ft_data_header {
    char magic[4];  // "FTD" and a zero byte
    uint32_t size;  // of the image as written; at most the block
    uint32_t language;
    uint32_t kind;
    uint32_t ver_major;
    uint32_t ver_minor;
    uint32_t ver_patch;
    uint32_t stamp;
    uint32_t table_count;
    char description[32];
};

struct ft_table_header {
    uint32_t type;
    uint32_t mode;    // input mode served; 0 = any
    uint32_t offset;  // from the image start
    uint32_t length;
    uint32_t count;
    uint32_t aux;
    uint32_t used;
};

static_assert(sizeof(ft_data_header) == 68 && offsetof(ft_data_header, table_count) == 32 &&
                  offsetof(ft_data_header, description) == 36,
              "the image header's layout");
static_assert(sizeof(ft_table_header) == 28 && offsetof(ft_table_header, used) == 24, "the table header's layout");

enum : uint32_t {
    FT_KIND_LDB = 1,  // main dictionary
    FT_KIND_UDB = 2,  // user dictionary
};

enum : uint32_t {
    FT_TABLE_ALPHABET = 1,
    FT_TABLE_KEYMAP = 2,
};

// Alphabet tables hold at most this many units, the terminator counted.
constexpr uint32_t FT_ALPHABET_MAX_COUNT = 128;

// A version as compared: major << 24 | minor << 16 | patch, unsigned.
constexpr uint32_t ft_version_value(uint32_t major, uint32_t minor, uint32_t patch)
{
    return (major << 24) | (minor << 16) | patch;
}

// The oldest image versions the main dictionaries accept.
constexpr uint32_t FT_CHINESE_LDB_MIN_VERSION = ft_version_value(2, 8, 0);
constexpr uint32_t FT_ALPHA_LDB_MIN_VERSION = ft_version_value(2, 8, 2);

// Table i of an image.
inline const ft_table_header* ft_table_at(const ft_data_header* header, uint32_t i)
{
    return reinterpret_cast<const ft_table_header*>(reinterpret_cast<const uint8_t*>(header) + sizeof(ft_data_header) +
                                                    sizeof(ft_table_header) * static_cast<size_t>(i));
}

// Data non-null, 4-aligned, size above 96 and at least min_size (when not 0).
int ft_valid_db_info(const kb_db_info* info, uint32_t min_size);
// Magic, size within the block, language, kind, a table, version window; in that order.
int ft_valid_data_header(const ft_data_header* header, uint32_t block_size, uint32_t language, uint32_t kind,
                         uint32_t min_version);
// The header's version lies in min_version .. the library's own.
int ft_ver_check(const ft_data_header* header, uint32_t min_version);
// The header inside the block, offset and length non-zero and 4-aligned, the
// data inside the block, the mode allowed for the language; in that order.
int ft_valid_table_header(const ft_table_header* table, const void* image_start, uint32_t block_size,
                          uint32_t language);
// Mode 0, or one of the language's modes.
int ft_valid_input_mode(uint32_t language, uint32_t mode);

// The load-time checks of a main dictionary: the block, the header, then every
// table header in order.
int ft_valid_ldb(const kb_db_info* info, uint32_t language, uint32_t min_version);
// Every table lies past the table headers and clear of every other: a user
// dictionary writes into its tables, and a write into one must not rewrite
// another's counts or texts. The table headers must lie inside the image.
int ft_tables_apart(const ft_data_header* header);

// The first steps of every engine's load of a lent user dictionary (data and
// size both set): the block checked, then its image, which `reinit` makes an
// empty one when the block holds no user dictionary of the language at
// `min_version` or later. KB_OK with *header the image, or KB_ERR_BAD_UDB.
template <typename Task>
int ft_udb_open(Task* task, const kb_db_info& block, uint32_t language, uint32_t min_size, uint32_t min_version,
                int (*reinit)(Task*, const kb_db_info*), ft_data_header** header)
{
    // Every table's length is a multiple of 4, and the last table is laid to
    // the block's end (re-initialised or re-laid for a larger block): a block
    // of another size would be written in a form that no later load takes.
    if (!ft_valid_db_info(&block, min_size) || block.size % 4 != 0)
        return KB_ERR_BAD_UDB;
    *header = static_cast<ft_data_header*>(block.data);
    if (!ft_valid_data_header(*header, block.size, language, FT_KIND_UDB, min_version) &&
        reinit(task, &block) != KB_OK)
        return KB_ERR_BAD_UDB;
    return KB_OK;
}

// A user dictionary's table headers, each checked and handed to `keep`, which
// refuses (false) a table the engine does not know; then the tables must lie
// apart. KB_OK or KB_ERR_BAD_UDB.
template <typename Keep>
int ft_udb_read_tables(ft_data_header* header, const kb_db_info& block, uint32_t language, Keep keep)
{
    for (uint32_t i = 0; i < header->table_count; ++i) {
        ft_table_header* table = const_cast<ft_table_header*>(ft_table_at(header, i));
        if (!ft_valid_table_header(table, block.data, block.size, language) || !keep(table))
            return KB_ERR_BAD_UDB;
    }
    return ft_tables_apart(header) ? KB_OK : KB_ERR_BAD_UDB;
}
// An alphabet table an engine may use: count at most 128 and a string of
// exactly count - 1 units that ends within the table's length.
int ft_valid_alphabet(const ft_table_header* table, const void* data);
