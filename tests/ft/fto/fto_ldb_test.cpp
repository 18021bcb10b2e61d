// The alphabetic instance and its main dictionary: the load's checks of every
// table (also of a bucket index and records that a damaged image would make
// the decoder read past), the symbol width, records decoded as the dumper
// decodes them wherever their fields fall, walks by length, finding a word,
// the keymap slots and the letter-case functions.
#include "ft/fto/fto_ldb.h"
#include "tests/ft/fto/fto_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

// Tables of alpha_ldb_image with keys and punctuation.
enum { kLower, kUpper, kKeymap, kWords, kIndex, kPunct };

// The words use the letters a, b, c, d, e and l, so with the hyphen the image gets the
// seven-symbol alphabet "-abcdel". Tests below spell out that alphabet and the telephone keys that
// survive it, so a new word with another letter, say f, would change what they must expect.
AlphaSource keyed_source()
{
    AlphaSource s = alpha_source({{u"abc", 10}, {u"abd", 20}, {u"ab-c", 5}, {u"cab", 7}, {u"Cable", 9}});
    s.punctuation = u"-";
    s.keys = telephone_keys();
    return s;
}

// Writes the low byte first, whatever the host's order: 0x0102 becomes the bytes 02 01 00 00. That
// is the form in which a changed bucket index goes back into its table.
std::string u32_bytes(const std::vector<uint32_t>& values)
{
    std::string out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// Copies in the host's own byte order, so it undoes u32_bytes on a little-endian host. Up to three
// bytes left over after the last whole value are dropped.
std::vector<uint32_t> u32_values(const std::string& bytes)
{
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Each row makes one change to a freshly built image, so a refusal can come from that change
// alone. The load of the unchanged source at the end shows that the starting image was acceptable.
TEST(AlphaLoad, RefusesEveryBrokenTableAndLeavesTheHandle)
{
    struct Row {
        const char* what;
        std::function<void(FtdImage&)> change;
    } rows[] = {
        {"an alphabet of mode 13", [](FtdImage& i) { i.tables.push_back(ftd_alphabet_table(13, u"abc")); }},
        {"an unknown table type", [](FtdImage& i) { i.tables[kPunct].type = 0x2001; }},
        {"no upper alphabet", [](FtdImage& i) { i.tables[kUpper].mode = 6; }},
        {"alphabets of other counts", [](FtdImage& i) { i.tables[kUpper] = ftd_alphabet_table(7, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ-X"); }},
        {"an alphabet count past its string", [](FtdImage& i) { i.tables[kLower].count += 1; i.tables[kUpper].count += 1; }},
        {"an alphabet of 128 letters",
         [](FtdImage& i) {
             // Both alphabets get the same 128 letters, so their counts agree and the size is what
             // must be refused. An alphabet of 127 letters is loaded in the symbol width test
             // below, which puts the limit between the two.
             std::u16string many;
             for (int c = 0; c < 128; ++c)
                 many.push_back(static_cast<char16_t>(0x4E00 + c));
             i.tables[kLower] = ftd_alphabet_table(6, many);
             i.tables[kUpper] = ftd_alphabet_table(7, many);
         }},
        {"punctuation shorter than its count", [](FtdImage& i) { i.tables[kPunct].count = 9; }},
        {"a bucket index of another count", [](FtdImage& i) { i.tables[kIndex].count -= 1; }},
        {"a bucket index shorter than its count",
         [](FtdImage& i) { i.tables[kIndex].data.resize(i.tables[kIndex].data.size() - 8); }},
        {"a bucket index that decreases",
         [](FtdImage& i) {
             // Raises one entry above its successor, so bucket 3 would end before it starts. The
             // count and the size of the table stay right, which leaves the order as the thing to
             // catch.
             std::vector<uint32_t> index = u32_values(i.tables[kIndex].data);
             index[3] = index[4] + 1;
             i.tables[kIndex].data = u32_bytes(index);
         }},
        {"a bucket index ending past the stream",
         [](FtdImage& i) {
             // The entries are bit positions, and the last one ends the last bucket. The new value
             // lies 33 bits past the table's data: for 40 bytes it would be 320 + 33 = 353. The
             // order still holds, since the last entry only grows.
             std::vector<uint32_t> index = u32_values(i.tables[kIndex].data);
             index.back() = static_cast<uint32_t>(i.tables[kWords].data.size() * 8 + 32 + 1);
             i.tables[kIndex].data = u32_bytes(index);
         }},
        {"a keymap of 129 keys", [](FtdImage& i) { i.tables[kKeymap].count = 129; }},
        {"a keymap key out of range",
         [](FtdImage& i) { i.tables[kKeymap] = ftd_keymap_table(0, 0, {{0xE100, u"abc"}}); }},
        {"another language", [](FtdImage& i) { i.language = 8; }},
        {"version 2.8.1", [](FtdImage& i) { i.ver_patch = 1; }},
    };
    for (const Row& r : rows) {
        // Built anew in each round, because the changes edit the tables in place and would
        // otherwise add up from row to row.
        FtdImage image = alpha_ldb_image(keyed_source());
        r.change(image);
        ImageBlock block(ftd_write(image));
        kb_load_info info = load_record(kAlphaLanguage, &block);
        // The handle starts as its own address, a value that is not null and that no load would
        // hand out. A failing load that cleared the handle or stored a half-made instance in it
        // would therefore show in the second check.
        kb_handle h = &h;
        EXPECT_EQ(iKB_load(&h, &info), KB_ERR_BAD_LDB) << r.what;
        EXPECT_EQ(h, &h) << r.what;
    }
    AlphaEngine good(alpha_ldb_write(keyed_source()));
    EXPECT_EQ(good.code(), KB_OK);
}

TEST(AlphaLoad, AnIndexPastTwoTo29BitsIsRefusedEvenInsideTheStream)
{
    // A stream long enough that only the address width refuses the index.
    FtdImage image = alpha_ldb_image(keyed_source());
    // 2^29 bits are 67,108,864 bytes, and the 8 bytes more give room for 64 further bits. An end
    // at 2^29 + 1 is thus still inside the stream, and the check of the stream's length cannot be
    // what refuses it.
    image.tables[kWords].data.resize((1u << 29) / 8 + 8, '\0');
    std::vector<uint32_t> index = u32_values(image.tables[kIndex].data);
    index.back() = (1u << 29) + 1;
    image.tables[kIndex].data = u32_bytes(index);
    EXPECT_EQ(AlphaEngine(ftd_write(image)).code(), KB_ERR_BAD_LDB);
    // The limit itself is allowed: a last bucket may end at exactly 2^29. Only the last entry
    // differs from the refused image, so the pair of loads fixes the boundary to one bit.
    index.back() = 1u << 29;
    image.tables[kIndex].data = u32_bytes(index);
    EXPECT_EQ(AlphaEngine(ftd_write(image)).code(), KB_OK);
}

TEST(AlphaLoad, ALaterTableReplacesAnEarlierOneAndTheInstanceStartsAsTheLoadSays)
{
    // The copies of the true alphabets are taken before the tables are overwritten and go to the
    // end of the image. The bucket index was written for seven symbols, so the load can succeed
    // only if the later pair has replaced the three-letter one by the time the counts are
    // compared.
    FtdImage image = alpha_ldb_image(keyed_source());
    FtdTable lower = image.tables[kLower];
    FtdTable upper = image.tables[kUpper];
    image.tables[kLower] = ftd_alphabet_table(6, u"xyz");  // replaced by the copy at the end
    image.tables[kUpper] = ftd_alphabet_table(7, u"XYZ");
    image.tables.push_back(lower);
    image.tables.push_back(upper);
    AlphaEngine e(ftd_write(image));
    ASSERT_EQ(e.code(), KB_OK);
    fto_task* t = e.task();
    // The two strings run in parallel, so a letter's position in one gives its other case. The
    // hyphen has no case and stands at the same place in both.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t->lower)), u"-abcdel");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t->upper)), u"-ABCDEL");
    EXPECT_EQ(t->header.config, KBO_CONFIG_UDB_WORDS);
    EXPECT_EQ(t->keymap_loaded, 1);
    EXPECT_EQ(t->has_cases, 1);
    EXPECT_EQ(t->punct_len, 1);
    EXPECT_EQ(t->header.udb_ready, 0);
    EXPECT_EQ(iKB_custom_match(e.handle(), 1, 2, 3), KB_ERR_UNSUPPORTED);
}

// The width is the bit length of the count n, not of n - 1. Sixteen letters take 5 bits although
// sixteen values would fit in 4, and the same step comes at 32 and 64. The rows sit on both sides
// of these steps.
TEST(AlphaLoad, SymbolWidthIsTheBitLengthOfTheAlphabet)
{
    const std::pair<int, int> rows[] = {{1, 1}, {15, 4}, {16, 5}, {26, 5}, {31, 5},
                                        {32, 6}, {42, 6}, {63, 6}, {64, 7}, {127, 7}};
    for (auto [n, bits] : rows) {
        AlphaSource s = alpha_source({});
        for (int c = 0; c < n; ++c)
            s.alphabet.push_back(static_cast<char16_t>(0x4E00 + c));
        // The word is the first letter, the last and the first again, so the decoder meets both
        // ends of the alphabet. It is the image's one record, which is why it can be read at
        // address 0.
        s.words.push_back({s.alphabet.substr(0, 1) + s.alphabet.substr(n - 1) + s.alphabet.substr(0, 1), 3});
        AlphaEngine e(alpha_ldb_write(s));
        ASSERT_EQ(e.code(), KB_OK) << n;
        EXPECT_EQ(fto_get_symbol_bit_size(e.task()), bits) << n;
        uint16_t out[KBO_WORD_UNITS];
        ASSERT_EQ(fto_ldb_get_cand(e.task(), KBO_MODE_AS_STORED, out, 0, nullptr), 0) << n;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), s.words[0].text) << n;
    }
}

// Random words of 2..31 letters over an alphabet, some with capitals.
std::vector<std::pair<std::u16string, int>> random_words(const std::u16string& alphabet, int count, unsigned seed)
{
    // The generator's sequence is fixed by the C++ standard for a given seed, so a failure comes
    // back with the same words on the next run.
    std::mt19937 rng(seed);
    std::set<std::u16string> seen;
    std::vector<std::pair<std::u16string, int>> words;
    while (static_cast<int>(words.size()) < count) {
        // The remainder is 0 to 29, which gives lengths of 2 to 31. Two is the shortest a record
        // can hold, as the walk test below shows by damaging a length to 1.
        int length = 2 + static_cast<int>(rng() % 30);
        std::u16string w;
        for (int i = 0; i < length; ++i) {
            char16_t c = alphabet[rng() % alphabet.size()];
            w.push_back(rng() % 5 == 0 ? alpha_upper(c) : c);
        }
        // Words are compared without case, so "Abc" and "abC" cannot both get in. The record test
        // needs this: without case bits the two would be stored as the same text, and its table of
        // frequencies could hold just one of them.
        std::u16string key;
        for (char16_t c : w)
            key.push_back(alpha_lower(c));
        // The frequency is 0 to 2047, the full range of the record's 11-bit field.
        if (seen.insert(key).second)
            words.push_back({w, static_cast<int>(rng() % 2048)});
    }
    return words;
}

// One way of laying out a record. An alphabet of 26 letters takes 5 bits a symbol and one of 32
// takes 6, and the case bits can be there or not, so the four instances place the fields
// differently. The name becomes the last part of the test's name.
struct Layout {
    const char* name;
    std::u16string alphabet;
    bool case_bits;
};

class AlphaRecords : public ::testing::TestWithParam<Layout> {};

TEST_P(AlphaRecords, DecodeAsTheDumperDoesWhereverTheirFieldsFall)
{
    const Layout& l = GetParam();
    AlphaSource s = alpha_source(random_words(l.alphabet, 400, 51));
    // Sets the alphabet by hand so that the symbol width is that of the layout, whichever letters
    // the random words happen to use.
    s.alphabet = l.alphabet;
    s.case_bits = l.case_bits;
    std::string image = alpha_ldb_write(s);
    AlphaEngine e(image);
    ASSERT_EQ(e.code(), KB_OK);
    std::vector<DumpedWord> dumped = dumped_words(image);
    ASSERT_EQ(dumped.size(), s.words.size());

    std::map<std::string, int> freq_of;
    // Expected frequencies are looked up by the text as stored. Without case bits the capitals are
    // lost in the image, so the key must be lowered in the same way or the lookup would miss.
    for (const AlphaWord& w : s.words) {
        std::u16string stored = w.text;
        if (!l.case_bits)
            for (char16_t& c : stored)
                c = alpha_lower(c);
        freq_of[utf8(stored)] = w.freq;
    }
    // A record starts with 5 bits of length and 11 of frequency. From bit 28 of a 32-bit word the
    // length runs to bit 33 and crosses into the next word; from bit 17 the frequency starts at 22
    // and also ends at 33. The last check makes sure that the random words gave records of both
    // kinds.
    bool length_straddles = false, freq_straddles = false;
    for (const DumpedWord& d : dumped) {
        length_straddles |= d.address % 32 > 27;
        freq_straddles |= d.address % 32 > 16 && d.address % 32 <= 27;
        ASSERT_EQ(freq_of.count(d.text), 1u) << d.text;
        EXPECT_EQ(static_cast<int>(d.freq), freq_of[d.text]) << d.text;
        uint16_t out[KBO_WORD_UNITS];
        // A start value above 2047 cannot come out of an 11-bit field, so a call that leaves the
        // frequency unwritten is noticed.
        uint32_t freq = 99999;
        ASSERT_EQ(fto_ldb_get_cand(e.task(), KBO_MODE_AS_STORED, out, d.address, &freq), 0);
        EXPECT_EQ(utf8(reinterpret_cast<const char16_t*>(out)), d.text);
        EXPECT_EQ(freq, d.freq);
        std::u16string lower = u16(d.text);
        for (char16_t& c : lower)
            c = alpha_lower(c);
        ASSERT_EQ(fto_ldb_get_cand(e.task(), KBO_MODE_DECODED, out, d.address, nullptr), 0);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), lower);
        // Found again under its own case mask only.
        EXPECT_EQ(fto_ldb_find(e.task(), reinterpret_cast<const uint16_t*>(lower.c_str()), d.cases),
                  static_cast<int>(d.address));
        // Flipping one bit of the mask asks for the same letters with another capital. The answer
        // must be -1, because no two words of the list differ in case alone.
        EXPECT_EQ(fto_ldb_find(e.task(), reinterpret_cast<const uint16_t*>(lower.c_str()), d.cases ^ 2), -1);
    }
    EXPECT_TRUE(length_straddles && freq_straddles);
}

INSTANTIATE_TEST_SUITE_P(Alphabets, AlphaRecords,
                         ::testing::Values(Layout{"letters26_cases", u"abcdefghijklmnopqrstuvwxyz", true},
                                           Layout{"letters26_plain", u"abcdefghijklmnopqrstuvwxyz", false},
                                           Layout{"letters32_cases", u"abcdefghijklmnopqrstuvwxyzàáâãäå", true},
                                           Layout{"letters32_plain", u"abcdefghijklmnopqrstuvwxyzàáâãäå", false}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// The walk takes a plain function, so its results come out through this variable. The callback
// appends, and a test must clear the list before each walk or it would see the words of the last
// one too.
std::vector<std::string> g_walked;

// Returning 0 lets the walk go on to the next record, which is why one call can gather a whole
// bucket.
int collect(fto_task*, const uint16_t* word, uint32_t, int, uint32_t, uint32_t, const uint16_t*, uint32_t)
{
    g_walked.push_back(utf8(reinterpret_cast<const char16_t*>(word)));
    return 0;
}

// A record of an unwanted length is not delivered, yet its size must still be worked out to reach
// the next one. A size wrong by one bit would garble what follows. Case bits add to that size, so
// both forms are walked.
TEST(AlphaWalk, RecordsOutsideTheLengthsArePassedOverAndTheNextOnesDecode)
{
    for (bool case_bits : {true, false}) {
        AlphaSource s = alpha_source(random_words(u"abcdefghijklmnopqrstuvwxyz", 300, 7));
        s.case_bits = case_bits;
        std::string image = alpha_ldb_write(s);
        AlphaEngine e(image);
        ASSERT_EQ(e.code(), KB_OK);
        std::vector<DumpedWord> dumped = dumped_words(image);
        for (int length : {2, 9, 31}) {
            g_walked.clear();
            // A second letter of 0 stands for any, so one call covers all the buckets of a first
            // letter. Going from a to z gives the order of the stream, in which the dumper lists
            // the words as well, so the two lists can be compared without sorting.
            for (char16_t first = u'a'; first <= u'z'; ++first)
                fto_ldb_iter(e.task(), first, 0, length, length, collect, nullptr, 0);
            std::vector<std::string> expected;
            for (const DumpedWord& d : dumped)
                if (static_cast<int>(u16(d.text).size()) == length) {
                    // The callback gets the decoded letters without their capitals, while the
                    // dumper prints the stored case, so its text is lowered before the comparison.
                    std::u16string lower = u16(d.text);
                    for (char16_t& c : lower)
                        c = alpha_lower(c);
                    expected.push_back(utf8(lower));
                }
            EXPECT_EQ(g_walked, expected) << "length " << length << (case_bits ? " with" : " without") << " case bits";
        }
    }
}

// Sets n bits of the word stream at bit position `at`.
void put_stream_bits(std::string& image, uint32_t table, uint32_t at, int n, uint32_t value)
{
    // The table's place is read from the image itself, so the function works on a finished image
    // however long the tables before it are.
    uint32_t offset = ftd_get_u32(image, ftd_table_field_at(table, FTD_OFFSET));
    for (int i = 0; i < n; ++i) {
        // Bits count from the lowest of each byte, and the lowest bit of the value goes first.
        // Writing 1 in 5 bits at position 21 sets bit 5 of byte 2 and clears the next four, which
        // reach into byte 3. Bits around them keep their value.
        uint32_t bit = at + i;
        char& byte = image.at(offset + bit / 8);
        byte = static_cast<char>((byte & ~(1 << (bit % 8))) | (((value >> i) & 1) << (bit % 8)));
    }
}

TEST(AlphaWalk, ADamagedRecordEndsItsBucketWithoutReadingPastIt)
{
    // Bucket "ab" is the stream's first and holds abc, abd, abe in that order.
    AlphaSource s = alpha_source({{u"abc", 1}, {u"abd", 2}, {u"abe", 3}, {u"bad", 4}});
    // The full alphabet fixes what the offsets below count on: 5 bits a symbol, and 26 index
    // entries for each first letter.
    s.alphabet = u"abcdefghijklmnopqrstuvwxyz";
    s.case_bits = false;
    const std::string good = alpha_ldb_write(s);
    // These are not the numbers of the enum at the top. This source has no keys, so there is no
    // keymap table and the word stream and its index move up by one.
    const uint32_t kWordsTable = 2, kIndexTable = 3;
    // The bucket gives the first two letters, so only the third is stored. The records of abc, abd
    // and abe start at bits 0, 21 and 42, the bucket ends at 63, and a symbol begins 16 bits into
    // its record.
    const uint32_t record = 5 + 11 + 5;  // a three-letter record
    struct Row {
        const char* what;
        std::function<void(std::string&)> damage;
        std::vector<std::string> found;
    } rows[] = {
        {"intact", [](std::string&) {}, {"abc", "abd", "abe"}},
        {"a length below 2", [&](std::string& i) { put_stream_bits(i, kWordsTable, record, 5, 1); }, {"abc"}},
        {"a symbol past the alphabet",
         [&](std::string& i) { put_stream_bits(i, kWordsTable, record + 16, 5, 31); }, {"abc"}},
        {"a record crossing the bucket's end",
         [&](std::string& i) {
             // Entry 2 is where bucket "ab" ends. It becomes 3 * 21 - 1 = 62, one bit short of the
             // end of abe, so that record must be refused while abc and abd are still found. The
             // index keeps its order and passes the load.
             uint32_t at = ftd_get_u32(i, ftd_table_field_at(kIndexTable, FTD_OFFSET)) + 4 * 2;  // index[0 * 26 + 2]
             ftd_put_u32(i, at, 3 * record - 1);
         },
         {"abc", "abd"}},
    };
    for (const Row& r : rows) {
        std::string image = good;
        r.damage(image);
        AlphaEngine e(image);
        // All the damaged images load, since the load looks at the tables and not at single
        // records. The walk is therefore the place where a bad record has to be stopped.
        ASSERT_EQ(e.code(), KB_OK) << r.what;
        g_walked.clear();
        fto_ldb_iter(e.task(), u'a', u'b', 0, 31, collect, nullptr, 0);
        EXPECT_EQ(g_walked, r.found) << r.what;
        g_walked.clear();
        // Bucket "ba" has its own start in the index, so damage in "ab" must not reach it.
        fto_ldb_iter(e.task(), u'b', u'a', 0, 31, collect, nullptr, 0);
        EXPECT_EQ(g_walked, std::vector<std::string>{"bad"}) << r.what;
    }
}

kb_keymap keymap_of(std::vector<std::tuple<uint16_t, std::u16string, uint8_t>> keys, uint32_t flags = 0)
{
    // Zeroing the record first ends each symbol string, since only the symbols themselves are
    // copied in. The caller must keep within the number of keys and symbols that the record can
    // hold.
    kb_keymap k;
    std::memset(&k, 0, sizeof(k));
    k.flags = flags;
    for (const auto& [code, symbols, primary] : keys) {
        kb_keymap_key& key = k.keys[k.count++];
        key.key = code;
        std::memcpy(key.symbols, symbols.data(), sizeof(char16_t) * symbols.size());
        key.primary = primary;
    }
    return k;
}

TEST(AlphaKeymap, GetSetResetAndWhatAUnitStandsFor)
{
    AlphaEngine e(alpha_ldb_write(keyed_source()));
    ASSERT_EQ(e.code(), KB_OK);
    kb_handle h = e.handle();
    fto_task* t = e.task();
    kb_keymap got;
    // The second argument selects nothing here: 99 is accepted, and the calls with 0 below read
    // the same instance's keymap.
    ASSERT_EQ(iKB_get_keymap(h, 99, &got), KB_OK);
    // Only the letters of the alphabet stay on the keys; jkl loses its primary j.
    ASSERT_EQ(got.count, 2u);
    EXPECT_EQ(got.keys[0].key, 0xE032);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(got.keys[0].symbols)), u"abc");
    EXPECT_EQ(got.keys[0].primary, 1);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(got.keys[1].symbols)), u"de");

    kb_keymap empty = keymap_of({});
    kb_keymap too_many = keymap_of({});
    too_many.count = 129;
    EXPECT_EQ(iKB_set_keymap(h, 0, &empty), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKB_set_keymap(h, 0, &too_many), KB_ERR_BAD_ARG);
    EXPECT_EQ(t->keymap_loaded, 1) << "a record refused before the build keeps the keymap";
    // The count is fine, so this record gets as far as the build, where the key 0xE100 is refused.
    // By then the old keymap is gone: none can be read back, and even 0xE033, listed before the
    // bad key, stands for nothing.
    kb_keymap refused = keymap_of({{0xE033, u"ab", 0}, {0xE100, u"c", 0}});
    EXPECT_EQ(iKB_set_keymap(h, 0, &refused), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKB_get_keymap(h, 0, &got), KB_ERR_NO_KEYMAP);
    EXPECT_EQ(fto_get_input_type(t, 0xE033), FTO_UNIT_NONE);

    // The keys are given in falling order and come back sorted by code. The symbols of a key keep
    // their order, so "dcba" stays as it is, while x is dropped from "lx-" because the alphabet
    // lacks it.
    kb_keymap mine = keymap_of({{0xE039, u"dcba", 2}, {0xE034, u"lx-", 0}}, 1);
    ASSERT_EQ(iKB_set_keymap(h, 0, &mine), KB_OK);
    ASSERT_EQ(iKB_get_keymap(h, 0, &got), KB_OK);
    ASSERT_EQ(got.count, 2u);
    EXPECT_EQ(got.flags, 1u);
    EXPECT_EQ(got.keys[0].key, 0xE034);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(got.keys[0].symbols)), u"l-");
    EXPECT_EQ(got.keys[1].primary, 2);

    // What a unit stands for under the new keymap. 0xE032 was a key of the image's keymap and is
    // none now. A primary count given as 0 reads back as 1 for 0xE034, a capital counts as its
    // small letter, and z is outside the alphabet.
    struct Unit {
        uint16_t ch;
        int kind;
        std::u16string symbols;
        int primary;
    } units[] = {
        {0xE039, FTO_UNIT_KEY, u"dcba", 2}, {0xE034, FTO_UNIT_KEY, u"l-", 1}, {0xE032, FTO_UNIT_NONE, u"", 0},
        {u'C', FTO_UNIT_LETTER, u"c", 1},    {u'-', FTO_UNIT_LETTER, u"-", 1}, {u'z', FTO_UNIT_NONE, u"", 0},
    };
    for (const Unit& u : units) {
        EXPECT_EQ(fto_get_input_type(t, u.ch), u.kind) << u.ch;
        uint16_t out[KB_KEY_MAX_SYMBOLS + 1] = {0x7777};
        int primary = -1;
        EXPECT_EQ(fto_input_2_symbols(t, u.ch, out, &primary), u.kind != FTO_UNIT_NONE) << u.ch;
        if (u.kind != FTO_UNIT_NONE) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), u.symbols) << u.ch;
            EXPECT_EQ(primary, u.primary) << u.ch;
        }
    }

    // The reset brings back the image's own keymap, with 0xE032 as its first key. For an image
    // without keys, below, it also succeeds but there is still no keymap to read.
    EXPECT_EQ(iKB_reset_keymap(h, 0), KB_OK);
    ASSERT_EQ(iKB_get_keymap(h, 0, &got), KB_OK);
    EXPECT_EQ(got.count, 2u);
    EXPECT_EQ(got.keys[0].key, 0xE032);

    AlphaSource plain = keyed_source();
    plain.keys.clear();
    AlphaEngine without(alpha_ldb_write(plain));
    EXPECT_EQ(iKB_get_keymap(without.handle(), 0, &got), KB_ERR_NO_KEYMAP);
    EXPECT_EQ(iKB_reset_keymap(without.handle(), 0), KB_OK);
    EXPECT_EQ(iKB_get_keymap(without.handle(), 0, &got), KB_ERR_NO_KEYMAP);
    // With no keymap a key code in neither alphabet is no unit at all.
    EXPECT_EQ(fto_get_input_type(without.task(), 0xE032), FTO_UNIT_NONE);
}

TEST(AlphaCase, CharactersAndStringsMapThroughTheAlphabetsByPosition)
{
    // The letters of the two strings pair up by position. The apostrophe is in both at the same
    // place, so it maps to itself in either direction, strict or not.
    const uint16_t lower[] = {u'a', u'b', u'c', u'\'', 0};
    const uint16_t upper[] = {u'A', u'B', u'C', u'\'', 0};
    // An answer of 0 means no mapping. A strict call accepts a letter only from the opposite
    // alphabet, so a strict lowering of 'a' gives 0 where the lenient one gives 'a'. The character
    // 0 must not be matched against the strings' terminator.
    struct Char {
        uint16_t ch;
        int strict;
        uint16_t up, down;
    } chars[] = {
        {u'a', 0, u'A', u'a'}, {u'A', 0, u'A', u'a'}, {u'a', 1, u'A', 0},     {u'A', 1, 0, u'a'},
        {u'x', 0, 0, 0},       {u'\'', 1, u'\'', u'\''}, {0, 0, 0, 0},
    };
    for (const Char& c : chars) {
        EXPECT_EQ(fto_to_upper(c.ch, lower, upper, c.strict), c.up) << c.ch << " strict " << c.strict;
        EXPECT_EQ(fto_to_lower(c.ch, lower, upper, c.strict), c.down) << c.ch << " strict " << c.strict;
    }
    // A count of 0 means the whole string. A character outside the alphabets ends the work with
    // the answer 0 and a 0 written in its place, so "axc" reads as "A" afterwards. An empty string
    // answers 0 too.
    struct Str {
        std::u16string in;
        uint32_t n;
        bool to_upper;
        int answer;
        std::u16string out;
    } strs[] = {
        {u"aBc", 0, true, 1, u"ABC"}, {u"abc", 1, true, 1, u"Abc"}, {u"axc", 0, true, 0, u"A"},
        {u"", 0, true, 0, u""},       {u"AB'c", 0, false, 1, u"ab'c"}, {u"ABC", 2, false, 1, u"abC"},
    };
    for (const Str& s : strs) {
        // The functions change the string in place, so they get a copy with a terminator of its
        // own.
        std::u16string buffer = s.in;
        buffer.push_back(0);
        uint16_t* p = reinterpret_cast<uint16_t*>(&buffer[0]);
        int answer = s.to_upper ? fto_to_upper_str_n(p, s.n, lower, upper, 0) : fto_to_lower_str_n(p, s.n, lower, upper, 0);
        EXPECT_EQ(answer, s.answer) << utf8(s.in);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(p)), s.out) << utf8(s.in);
    }
    const uint16_t mixed[] = {u'A', u'B', u'c', 0};
    const uint16_t none[] = {0};
    // The whole of "ABc" is not upper case, but its first two letters are. An empty string is not
    // lower case either, so a caller cannot take a yes for granted when there is nothing to look
    // at.
    EXPECT_EQ(fto_is_upper_str_n(mixed, 0, upper), 0);
    EXPECT_EQ(fto_is_upper_str_n(mixed, 2, upper), 1);
    EXPECT_EQ(fto_is_lower_str_n(mixed + 2, 0, lower), 1);
    EXPECT_EQ(fto_is_lower_str_n(none, 0, lower), 0);
    EXPECT_EQ(fto_is_upper(u'\'', upper), 1);
    EXPECT_EQ(fto_is_lower(u'A', lower), 0);
}

}  // namespace
