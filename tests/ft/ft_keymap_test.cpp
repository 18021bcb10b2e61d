// Keymaps: the checked-in image's keymaps as loaded and exported, the rules by
// which a key's symbols are kept, and keymap tables whose records do not fit
// their length.
#include "ft/ft_container.h"
#include "ft/ft_keymap.h"
#include "tests/ft/ft_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using U16 = std::u16string;

const uint16_t* units(const U16& s)
{
    // The cast pointer borrows the string's zero-terminated buffer, so the string must outlive
    // every use of it and stay unmodified.
    return reinterpret_cast<const uint16_t*>(s.c_str());
}

// Forty symbols: 2 marks, 10 digits, @ and _, then 26 letters. The tests rely on ? and ! being
// absent, and on a run of 39 still fitting inside it.
const U16 kPinyin = u"-.0123456789@_abcdefghijklmnopqrstuvwxyz";

kb_keymap_key key_record(uint16_t code, const U16& symbols, uint8_t primary)
{
    kb_keymap_key k;
    std::memset(&k, 0, sizeof(k));
    k.key = code;
    // Symbols past the array's capacity are dropped silently; a shorter run is ended by the zeros
    // memset left behind.
    for (size_t i = 0; i < symbols.size() && i < KB_KEY_MAX_SYMBOLS; ++i)
        k.symbols[i] = static_cast<uint16_t>(symbols[i]);
    k.primary = primary;
    return k;
}

U16 symbols_of(const kb_keymap_key& k)
{
    U16 out;
    // A full array carries no terminating zero, so the capacity has to bound the loop as well.
    for (int i = 0; i < KB_KEY_MAX_SYMBOLS && k.symbols[i] != 0; ++i)
        out.push_back(static_cast<char16_t>(k.symbols[i]));
    return out;
}

U16 stored(const ft_ram_keymap& ram, uint16_t code)
{
    // Slot 0 means the key is not stored, which is why pool positions start at 1. A code below
    // KB_KEY_FIRST would index before the array, so the code must be a valid one.
    int at = ram.slots[code - KB_KEY_FIRST];
    return at == 0 ? U16() : U16(reinterpret_cast<const char16_t*>(&ram.symbols[at]));
}

struct ExportedKey {
    uint16_t key;
    U16 symbols;
    int primary;
    bool operator==(const ExportedKey& o) const
    {
        return key == o.key && symbols == o.symbols && primary == o.primary;
    }
};

std::ostream& operator<<(std::ostream& os, const ExportedKey& k)
{
    os << std::hex << k.key << std::dec << " [";
    for (char16_t c : k.symbols)
        os << static_cast<char>(c < 0x80 ? c : '?');
    return os << "] " << k.primary;
}

std::vector<ExportedKey> exported(const ft_ram_keymap& ram)
{
    kb_keymap record;
    // The filler makes a field the export fails to write show up as garbage instead of passing for
    // a zero.
    std::memset(&record, 0x5A, sizeof(record));
    ft_ram_keymap_2_keymap(&ram, &record);
    std::vector<ExportedKey> out;
    for (uint32_t i = 0; i < record.count; ++i)
        out.push_back({record.keys[i].key, symbols_of(record.keys[i]), record.keys[i].primary});
    return out;
}

TEST(FtKeymap, TheCheckedInKeymapsLoadAndExportAsTheKeypadsExpect)
{
    ImageBlock block(chinese_ldb_file());
    const auto* header = static_cast<const ft_data_header*>(block.data());
    auto data_of = [&](const ft_table_header* t) { return static_cast<const uint8_t*>(block.data()) + t->offset; };
    std::vector<ExportedKey> pinyin, wubi;
    for (const char16_t* letters : {u"abc", u"def", u"ghi", u"jkl", u"mno", u"pqrs", u"tuv", u"wxyz"}) {
        // Both the key code and the digit come from how many keys pinyin holds so far: the first
        // round gives 0xE032 with abc2, the eighth 0xE039 with wxyz9. The code is taken before the
        // push, since wubi needs the same one.
        uint16_t key = static_cast<uint16_t>(0xE032 + pinyin.size());
        pinyin.push_back({key, U16(letters) + static_cast<char16_t>(u'2' + pinyin.size()), 1});
        wubi.push_back({key, U16(letters) == u"wxyz" ? U16(u"wxy") : U16(letters), 1});
    }
    // The two lower keys go in only after the loop, which counts on pinyin starting empty, and at
    // the front because the export lists codes in ascending order.
    pinyin.insert(pinyin.begin(), {{0xE030, u"0", 1}, {0xE031, u"1.@_-", 1}});
    const std::vector<ExportedKey> expected[] = {pinyin, wubi};
    const uint32_t modes[] = {1, 9};

    for (int m = 0; m < 2; ++m) {
        const ft_table_header* alphabet = nullptr;
        const ft_table_header* keymap = nullptr;
        for (uint32_t i = 0; i < header->table_count; ++i) {
            const ft_table_header* t = ft_table_at(header, i);
            if (t->mode == modes[m] && t->type == FT_TABLE_ALPHABET)
                alphabet = t;
            if (t->mode == modes[m] && t->type == FT_TABLE_KEYMAP)
                keymap = t;
        }
        ASSERT_TRUE(alphabet && keymap) << modes[m];
        ASSERT_TRUE(ft_valid_alphabet(alphabet, data_of(alphabet)));
        ft_ram_keymap ram;
        ASSERT_EQ(ft_ldb_load_keymap(&ram, keymap, data_of(keymap),
                                     reinterpret_cast<const uint16_t*>(data_of(alphabet))),
                  1);
        EXPECT_EQ(ram.mode, modes[m]);
        EXPECT_EQ(ram.flags, 0u);
        EXPECT_EQ(exported(ram), expected[m]) << "mode " << modes[m];

        // The exported record loads back into the same keymap.
        kb_keymap record;
        ft_ram_keymap_2_keymap(&ram, &record);
        ft_ram_keymap again;
        EXPECT_EQ(ft_keymap_2_ram_keymap(&record, &again, reinterpret_cast<const uint16_t*>(data_of(alphabet))), 0);
        // Neither keymap was cleared beforehand, so the byte comparison also requires both loaders
        // to write the whole structure, unused slots and pool units included.
        EXPECT_EQ(std::memcmp(&again, &ram, sizeof(ram)), 0);
    }
}

TEST(FtKeymap, KeysAreKeptRefusedOrLeftOutByTheirRecords)
{
    // The position is where in the symbol pool the run is to start. The answer is the number of
    // units taken, terminating zero included, 0 when the key is left out and -1 when it is
    // refused. For a?bc with primary 3, the ? is dropped from within the primary run, leaving abc
    // with primary 2 and an answer of 3 + 1 = 4.
    struct Row {
        const char* what;
        uint16_t key;
        U16 symbols;
        uint8_t primary;
        int position;
        int answer;
        U16 kept = U16();  // with the stored primary count, when the key is stored
        int kept_primary = 0;
    } rows[] = {
        {"below the key codes", 0xDFFF, u"a", 0, 1, -1},
        {"above the key codes", 0xE100, u"a", 0, 1, -1},
        {"no symbols", 0xE032, u"", 0, 1, -1},
        {"the key already set", 0xE033, u"def", 0, 1, -1},
        {"primary 40", 0xE032, kPinyin.substr(0, 39), 40, 1, -1},
        {"primary above the symbols", 0xE032, u"ab", 3, 1, -1},
        {"a symbol twice", 0xE032, u"aba", 0, 1, -1},
        {"a symbol outside the alphabet within the primary run", 0xE032, u"a?bc", 3, 1, 4, u"abc", 2},
        // Each drop is measured against the run as it has shrunk so far: the
        // third symbol lies past a run of 2 and leaves it at 2.
        {"two symbols outside at the end of the primary run", 0xE032, u"a?!", 3, 1, 2, u"a", 2},
        {"every symbol in the alphabet", 0xE031, u"1.@_-", 0, 1, 6, u"1.@_-", 1},
        {"primary 0 reads as 1", 0xE032, u"abc2", 0, 1, 5, u"abc2", 1},
        {"all 39 symbols primary", 0xE032, kPinyin.substr(1, 39), 39, 1, 40, kPinyin.substr(1, 39), 39},
        {"the first symbol outside, primary 0", 0xE032, u"?ab", 0, 1, 0},
        {"the first symbol outside, primary 1", 0xE032, u"?ab", 1, 1, 0},
        {"every symbol outside", 0xE032, u"?!", 2, 1, 0},
        {"ending at the pool's last position", 0xE032, u"abc", 0, 508, 4, u"abc", 1},
        {"ending past the pool", 0xE032, u"abc", 0, 509, -1},
    };
    for (const Row& r : rows) {
        ft_ram_keymap ram;
        std::memset(&ram, 0, sizeof(ram));
        kb_keymap_key existing = key_record(0xE033, u"xyz", 0);
        // The row for a key already set needs 0xE033 occupied; position 300 keeps its four units
        // clear of the runs the rows write, at most 1 to 40 and 508 to 511.
        ASSERT_EQ(ft_set_one_keymap(units(kPinyin), &ram, &existing, 300), 4);
        ft_ram_keymap before = ram;
        kb_keymap_key k = key_record(r.key, r.symbols, r.primary);
        EXPECT_EQ(ft_set_one_keymap(units(kPinyin), &ram, &k, r.position), r.answer) << r.what;
        if (r.answer > 0) {
            EXPECT_EQ(ram.slots[r.key - KB_KEY_FIRST], r.position) << r.what;
            EXPECT_EQ(stored(ram, r.key), r.kept) << r.what;
            EXPECT_EQ(ram.primary[r.key - KB_KEY_FIRST], r.kept_primary) << r.what;
        } else {
            EXPECT_EQ(std::memcmp(&ram, &before, sizeof(ram)), 0) << r.what << ": changes nothing";
        }
    }
}

TEST(FtKeymap, ExportListsKeysInAscendingCodeAndRefusedRecordsAnswerBadArgument)
{
    kb_keymap record;
    std::memset(&record, 0, sizeof(record));
    record.flags = 1;
    record.mode = 9;
    record.count = 2;
    // The records come in descending code order, so an export that merely kept the record order
    // would fail.
    record.keys[0] = key_record(0xE039, u"wxyz", 2);
    record.keys[1] = key_record(0xE032, u"abc", 0);
    ft_ram_keymap ram;
    ASSERT_EQ(ft_keymap_2_ram_keymap(&record, &ram, units(kPinyin)), 0);
    EXPECT_EQ(ram.flags, 1u);
    EXPECT_EQ(ram.mode, 9u);
    EXPECT_EQ(exported(ram), (std::vector<ExportedKey>{{0xE032, u"abc", 1}, {0xE039, u"wxyz", 2}}));

    record.keys[1] = key_record(0xE039, u"abc", 0);  // the same key twice
    EXPECT_EQ(ft_keymap_2_ram_keymap(&record, &ram, units(kPinyin)), KB_ERR_BAD_ARG);
    record.keys[1] = key_record(0xE032, u"abc", 0);
    record.count = 129;
    EXPECT_EQ(ft_keymap_2_ram_keymap(&record, &ram, units(kPinyin)), KB_ERR_BAD_ARG);
}

TEST(FtKeymap, TableRecordsAreReadOnlyWhereTheTableLengthHoldsThem)
{
    std::vector<std::pair<uint16_t, U16>> keys;
    // Two symbols and a zero take 3 units, so 128 keys need 384 and the pool cannot be what
    // refuses a row; the letters repeat after 26 keys, which is allowed across different keys.
    for (uint16_t k = 0; k < 128; ++k)
        keys.push_back({static_cast<uint16_t>(0xE000 + k), U16(1, static_cast<char16_t>(u'a' + k % 26)) + u"-"});
    FtdTable table = ftd_keymap_table(1, 0, keys);
    ASSERT_EQ(table.data.size(), 128u * 64);

    struct Row {
        const char* what;
        uint32_t count;
        uint32_t length;
        int answer;
    } rows[] = {
        {"128 records in their length", 128, 128 * 64, 1},
        {"2 records in their length", 2, 128, 1},
        {"2 records, the length of 1", 2, 64, 0},
        {"1 record, a length short of it", 1, 60, 0},
        {"129 records", 129, 129 * 64, 0},
    };
    for (const Row& r : rows) {
        // The data block ends where the table says it does: a read past the
        // length is a read past the block.
        ImageBlock data(table.data.substr(0, std::min<size_t>(r.length, table.data.size())));
        // For 129 records the header claims 8256 bytes while the data holds only 8192, so the load
        // has to refuse before reaching the last record.
        ft_table_header header{FT_TABLE_KEYMAP, 1, 68, r.length, r.count, 0, 0};
        ft_ram_keymap ram;
        EXPECT_EQ(ft_ldb_load_keymap(&ram, &header, data.data(), units(kPinyin)), r.answer) << r.what;
    }
}

TEST(FtKeymap, APoolThatRunsOutRefusesTheKeymap)
{
    // 128 keys of 3 symbols each need 512 pool units: the last key does not fit.
    std::vector<std::pair<uint16_t, U16>> keys;
    for (uint16_t k = 0; k < 128; ++k)
        keys.push_back({static_cast<uint16_t>(0xE000 + k), u"abc"});
    FtdTable table = ftd_keymap_table(1, 0, keys);
    ImageBlock data(table.data);
    ft_table_header header{FT_TABLE_KEYMAP, 1, 68, static_cast<uint32_t>(table.data.size()), 128, 0, 0};
    ft_ram_keymap ram;
    EXPECT_EQ(ft_ldb_load_keymap(&ram, &header, data.data(), units(kPinyin)), 0);
    header.count = 127;
    EXPECT_EQ(ft_ldb_load_keymap(&ram, &header, data.data(), units(kPinyin)), 1);
    // Position 0 stands for no key, so the first run starts at 1 and the 127th at 505, ending at
    // 508. A 128th would start at 509 and need 512, one past the pool's last position.
    EXPECT_EQ(ram.slots[126], 1 + 126 * 4);
}

}  // namespace
