/*
 * Decides whether a dictionary image can be read in place. ft_valid_ldb runs the checks from the
 * outside in: the block, then the data header, then each table header, and each step relies on the
 * one before. ft_tables_apart and ft_valid_alphabet look further, at how tables lie to each other
 * and at a table's text.
 */
#include "ft/ft_container.h"

#include "ft/ft_wcs.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t bit(uint32_t mode)
{
    return 1u << mode;
}

struct language_modes {
    uint32_t language;
    uint32_t modes;  // bit n: mode n may have tables
};

// The modes that a table may serve besides 0, by the load's language.
constexpr language_modes kLanguageModes[] = {
    {.language = KB_LANG_CHINESE, .modes = bit(1) | bit(2) | bit(9) | bit(10)},
    {.language = KB_LANG_CHINESE_137, .modes = bit(2) | bit(3) | bit(4) | bit(11)},
    {.language = KB_LANG_CHINESE_138, .modes = bit(2) | bit(4) | bit(11) | bit(12)},
};
// Used for any language without a row above: modes 6, 7 and 13, the mask 0x20C0.
constexpr uint32_t kAlphabeticModes = bit(6) | bit(7) | bit(13);

// A block must hold more than the header and one table header.
constexpr uint32_t kMinBlockSize = 96;

}  // namespace

int ft_valid_db_info(const kb_db_info* info, uint32_t min_size)
{
    if (info == nullptr || info->data == nullptr || info->size == 0)
        return 0;
    // The headers are read through 32-bit fields lying over the block, so it must be aligned for
    // them.
    if (reinterpret_cast<uintptr_t>(info->data) % 4 != 0)
        return 0;
    if (info->size <= kMinBlockSize)
        return 0;
    if (min_size != 0 && info->size < min_size)
        return 0;
    return 1;
}

int ft_ver_check(const ft_data_header* header, uint32_t min_version)
{
    // An image newer than the library is refused as well as one too old: 2.8.0 is 0x02080000 and
    // fails a minimum of 2.8.2, 0x02080002.
    uint32_t version = ft_version_value(header->ver_major, header->ver_minor, header->ver_patch);
    uint32_t newest = ft_version_value(KB_VERSION_MAJOR, KB_VERSION_MINOR, KB_VERSION_PATCH);
    return version <= newest && version >= min_version;
}

int ft_valid_data_header(const ft_data_header* header, uint32_t block_size, uint32_t language, uint32_t kind,
                         uint32_t min_version)
{
    // Reads the header without a bounds check, so the block must have passed ft_valid_db_info
    // first. The fourth byte compared is the zero after "FTD".
    if (std::memcmp(header->magic, "FTD", 4) != 0)
        return 0;
    if (header->size > block_size)
        return 0;
    if (header->language != language || header->kind != kind)
        return 0;
    if (header->table_count == 0)
        return 0;
    return ft_ver_check(header, min_version);
}

int ft_valid_table_header(const ft_table_header* table, const void* image_start, uint32_t block_size,
                          uint32_t language)
{
    uintptr_t start = reinterpret_cast<uintptr_t>(image_start);
    uintptr_t at = reinterpret_cast<uintptr_t>(table);
    // The order keeps the unsigned subtractions from wrapping. In a 100-byte block, table header 0
    // at 68 has 32 bytes left and passes; header 1 at 96 has 4 and fails.
    if (at < start || at - start > block_size || block_size - (at - start) < sizeof(ft_table_header))
        return 0;
    if (table->offset == 0 || table->length == 0)
        return 0;
    if (table->offset % 4 != 0 || table->length % 4 != 0)
        return 0;
    // In 64 bits: an offset near 4 GiB plus a length would wrap to a small end
    // and point past the image.
    if (static_cast<uint64_t>(table->offset) + table->length > block_size)
        return 0;
    return ft_valid_input_mode(language, table->mode);
}

int ft_valid_input_mode(uint32_t language, uint32_t mode)
{
    if (mode == 0)
        return 1;
    // Shifting a 32-bit one by 32 or more is undefined, so larger modes stop here.
    if (mode >= 32)
        return 0;
    uint32_t modes = kAlphabeticModes;
    for (const language_modes& row : kLanguageModes)
        if (row.language == language)
            modes = row.modes;
    return (modes & bit(mode)) != 0;
}

int ft_valid_ldb(const kb_db_info* info, uint32_t language, uint32_t min_version)
{
    if (!ft_valid_db_info(info, 0))
        return 0;
    const ft_data_header* header = static_cast<const ft_data_header*>(info->data);
    if (!ft_valid_data_header(header, info->size, language, FT_KIND_LDB, min_version))
        return 0;
    // Stopping at the first bad header also bounds the loop: a table_count too large for the block
    // ends at the first header that does not fit.
    for (uint32_t i = 0; i < header->table_count; ++i)
        if (!ft_valid_table_header(ft_table_at(header, i), info->data, info->size, language))
            return 0;
    return 1;
}

int ft_tables_apart(const ft_data_header* header)
{
    uint64_t first_free = sizeof(ft_data_header) + uint64_t{sizeof(ft_table_header)} * header->table_count;
    for (uint32_t i = 0; i < header->table_count; ++i) {
        const ft_table_header* a = ft_table_at(header, i);
        if (a->offset < first_free)
            return 0;
        for (uint32_t j = i + 1; j < header->table_count; ++j) {
            const ft_table_header* b = ft_table_at(header, j);
            // The overlap of two ranges runs from the later start to the earlier end. Tables at
            // 124..164 and 164..200 only touch, giving 164 and 164, and pass.
            uint64_t start = std::max(a->offset, b->offset);
            uint64_t end = std::min(uint64_t{a->offset} + a->length, uint64_t{b->offset} + b->length);
            if (start < end)
                return 0;
        }
    }
    return 1;
}

int ft_valid_alphabet(const ft_table_header* table, const void* data)
{
    if (table->count == 0 || table->count > FT_ALPHABET_MAX_COUNT)
        return 0;
    // A count of 27 needs exactly 26 units before the terminator. The zero check above keeps count
    // - 1 from wrapping.
    return ft_bounded_wcslen(data, table->length) == static_cast<int>(table->count - 1);
}
