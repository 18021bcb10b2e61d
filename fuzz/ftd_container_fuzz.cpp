// Dictionary images in the "FTD" container. The input, copied into a block of
// its own size on a 4-byte boundary, goes through the image checks with the
// arguments of each of the four image readers; every keymap table of an image
// that passes is loaded against its mode's alphabet (when that passes the
// bounded check) and exported, loaded back and exported again; then the
// engines load the image as the Chinese language 135 and the alphabetic 7.
#include "fuzz/fuzz_support.h"
#include "ft/ft_container.h"
#include "ft/ft_keymap.h"
#include "ft/kb_api.h"
#include "tests/support/files.h"
#include "tools/dict/ftd_writer.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Caller {
    uint32_t language, kind, min_version, min_size;
};
const Caller kCallers[] = {
    {135, 1, ft_version_value(2, 8, 0), 0},     // Chinese main dictionary
    {7, 1, ft_version_value(2, 8, 2), 0},       // alphabetic main dictionary
    {135, 2, ft_version_value(2, 4, 0), 8192},  // Chinese user dictionary
    {7, 2, 0, 4096},                            // alphabetic user dictionary
};

const uint8_t* data_of(const kb_db_info& info, const ft_table_header* t)
{
    return static_cast<const uint8_t*>(info.data) + t->offset;
}

// The mode's alphabet, the last valid one as the engines take it; null when none.
const uint16_t* alphabet_of(const kb_db_info& info, uint32_t mode)
{
    const auto* header = static_cast<const ft_data_header*>(info.data);
    const uint16_t* found = nullptr;
    for (uint32_t i = 0; i < header->table_count; ++i) {
        const ft_table_header* t = ft_table_at(header, i);
        if (t->type == FT_TABLE_ALPHABET && t->mode == mode && ft_valid_alphabet(t, data_of(info, t)))
            found = reinterpret_cast<const uint16_t*>(data_of(info, t));
    }
    return found;
}

void round_trip_keymaps(const kb_db_info& info)
{
    const auto* header = static_cast<const ft_data_header*>(info.data);
    for (uint32_t i = 0; i < header->table_count; ++i) {
        const ft_table_header* t = ft_table_at(header, i);
        const uint16_t* alphabet = alphabet_of(info, t->mode);
        if (t->type != FT_TABLE_KEYMAP || alphabet == nullptr)
            continue;
        auto ram = std::make_unique<ft_ram_keymap>();
        if (!ft_ldb_load_keymap(ram.get(), t, data_of(info, t), alphabet))
            continue;
        auto record = std::make_unique<kb_keymap>();
        ft_ram_keymap_2_keymap(ram.get(), record.get());
        // An exported keymap loads back unless a key kept a primary count above
        // its kept symbols (a dropped symbol past the shrinking primary run);
        // loaded back, it exports the same.
        auto again = std::make_unique<ft_ram_keymap>();
        int code = ft_keymap_2_ram_keymap(record.get(), again.get(), alphabet);
        if (code != KB_OK && code != KB_ERR_BAD_ARG)
            std::abort();
        if (code == KB_OK) {
            auto second = std::make_unique<kb_keymap>();
            ft_ram_keymap_2_keymap(again.get(), second.get());
            if (std::memcmp(second.get(), record.get(), sizeof(kb_keymap)) != 0)
                std::abort();
        }
    }
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    // new[] blocks are 16-aligned; exactly the input's size, so that any read
    // past the image shows.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    std::memcpy(block.get(), data, size);
    kb_db_info info{block.get(), static_cast<uint32_t>(size)};

    for (const Caller& c : kCallers) {
        if (!ft_valid_db_info(&info, c.min_size))
            continue;
        const auto* header = static_cast<const ft_data_header*>(info.data);
        ft_ver_check(header, c.min_version);
        ft_valid_data_header(header, info.size, c.language, c.kind, c.min_version);
        for (uint32_t i = 0; i < header->table_count; ++i)
            if (!ft_valid_table_header(ft_table_at(header, i), info.data, info.size, c.language))
                break;
        if (c.kind == FT_KIND_LDB && ft_valid_ldb(&info, c.language, c.min_version))
            round_trip_keymaps(info);
    }

    for (int32_t language : {135, 7}) {
        kb_load_info load;
        std::memset(&load, 0, sizeof(load));
        load.language = language;
        load.ldb = info;
        kb_handle handle = nullptr;
        if (iKB_load(&handle, &load) == KB_OK)
            iKB_unload(handle);
    }
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    std::string chinese = read_file(std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin");
    seeds.push_back({"chinese_ldb.bin", chinese});

    // An alphabetic image with a keypad: letters on keys 2..9.
    FtdImage alpha;
    alpha.language = 7;
    alpha.ver_patch = 2;
    alpha.description = "fuzz seed";
    alpha.tables.push_back(ftd_alphabet_table(6, u"abcdefghijklmnopqrstuvwxyz'"));
    alpha.tables.push_back(ftd_keymap_table(
        6, 1, {{0xE032, u"abc"}, {0xE033, u"def"}, {0xE034, u"ghi"}, {0xE035, u"jkl"}, {0xE036, u"mno"},
               {0xE037, u"pqrs"}, {0xE038, u"tuv"}, {0xE039, u"wxyz"}, {0xE031, u"'?!"}}));
    seeds.push_back({"alphabetic.bin", ftd_write(alpha)});

    // User dictionaries of the smallest sizes their readers take.
    for (uint32_t language : {135u, 7u}) {
        FtdImage user;
        user.language = language;
        user.kind = 2;
        user.ver_minor = language == 135 ? 4 : 0;
        FtdTable words;
        words.type = language == 135 ? 0x1010 : 0x2003;
        words.data.assign((language == 135 ? 8192 : 4096) - FTD_HEADER_BYTES - FTD_TABLE_HEADER_BYTES, '\0');
        user.tables.push_back(words);
        seeds.push_back({"user_" + std::to_string(language) + ".bin", ftd_write(user)});
    }

    // The Chinese image with its first table's offset wrapping past 4 GiB.
    std::string wrapped = chinese;
    ftd_put_u32(wrapped, ftd_table_field_at(0, FTD_OFFSET), 0xFFFFFFFC);
    ftd_put_u32(wrapped, ftd_table_field_at(0, FTD_LENGTH), 8);
    seeds.push_back({"chinese_wrapped.bin", wrapped});
    return seeds;
}
