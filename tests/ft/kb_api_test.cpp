// The engine interface: the load's dispatch by language, the slot checks and
// their order.
#include "ft/ft_task.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftj/ftj_task.h"
#include "ft/ftj/kbj_api.h"
#include "ft/kb_api.h"
#include "tests/ft/ft_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The smallest image the alphabetic engine loads: its two alphabets.
// A Japanese image of the header alone: no dictionary, no rule.
std::string japanese_header_only()
{
    std::string b(268, '\0');
    b.replace(0, 5, std::string("FTD\0\x35", 5));
    return b;
}

std::string alphabetic_ldb(uint32_t language)
{
    FtdImage image;
    image.language = language;
    image.ver_patch = 2;
    image.description = "test";
    image.tables.push_back(ftd_alphabet_table(6, u"abc"));
    image.tables.push_back(ftd_alphabet_table(7, u"ABC"));
    return ftd_write(image);
}

class EngineInterfaceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (kb_handle h : loaded_)
            iKB_unload(h);
    }

    // Loads and keeps the instance for the tear-down; the load must succeed.
    kb_handle load(const kb_load_info& info)
    {
        kb_handle h = nullptr;
        EXPECT_EQ(iKB_load(&h, &info), KB_OK) << "language " << info.language;
        if (h != nullptr)
            loaded_.push_back(h);
        return h;
    }

    ImageBlock chinese_{chinese_ldb_file()};
    ImageBlock japanese_{japanese_header_only()};
    ImageBlock alphabetic_{alphabetic_ldb(7)};
    ImageBlock udb_{std::string(8192, '\x5a')};
    std::vector<kb_handle> loaded_;
};

const uint16_t kWord[] = {0x4E2D, 0x6587, 0};

TEST_F(EngineInterfaceTest, LoadChoosesTheEngineByLanguage)
{
    // The Chinese engine fills its own slots.
    for (int32_t language : {135, 137, 138}) {
        ImageBlock image(small_chinese_ldb(static_cast<uint32_t>(language)));
        kb_load_info info = load_record(language, &image);
        kb_handle h = nullptr;
        ASSERT_EQ(iKB_load(&h, &info), KB_OK) << language;
        EXPECT_EQ(ft_task_from_handle(h)->op_unload, &ftc_unload) << language;
        EXPECT_EQ(iKB_unload(h), KB_OK);
    }
    // The Japanese engine takes a Japanese image, and refuses the Chinese one.
    {
        ImageBlock image(japanese_header_only());
        kb_load_info info = load_record(53, &image);
        kb_handle h = nullptr;
        ASSERT_EQ(iKB_load(&h, &info), KB_OK);
        EXPECT_EQ(ft_task_from_handle(h)->op_unload, &ftj_unload);
        EXPECT_EQ(iKB_unload(h), KB_OK);
        info = load_record(53, &chinese_);
        EXPECT_EQ(iKB_load(&h, &info), KB_ERR_BAD_LDB);
    }
    // Any other id is alphabetic: the embedded image (135) is refused, an
    // alphabetic image of that id loads.
    for (int32_t language : {0, 7, 54, 136}) {
        kb_load_info info = load_record(language, &chinese_);
        kb_handle h = nullptr;
        EXPECT_EQ(iKB_load(&h, &info), KB_ERR_BAD_LDB) << language;
        ImageBlock image(alphabetic_ldb(static_cast<uint32_t>(language)));
        info = load_record(language, &image);
        ASSERT_EQ(iKB_load(&h, &info), KB_OK) << language;
        EXPECT_EQ(iKB_unload(h), KB_OK);
    }
    kb_load_info info = load_record(135, &chinese_);
    EXPECT_NE(load(info), nullptr);
}

TEST_F(EngineInterfaceTest, NullPointersAreRefusedBeforeAnyEngineRuns)
{
    kb_load_info info = load_record(135, &chinese_);
    kb_handle h = &h;
    EXPECT_EQ(iKB_load(nullptr, &info), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKB_load(&h, nullptr), KB_ERR_BAD_ARG);
    EXPECT_EQ(h, &h);
}

TEST_F(EngineInterfaceTest, AFailedLoadLeavesTheHandleAndFreesTheInstance)
{
    std::string bad_version = chinese_ldb_file();
    ftd_put_u32(bad_version, FTD_VERSION_AT + 4, 7);  // 2.7.0, older than the engine reads
    ImageBlock old_image(bad_version);
    int eldb = 0;
    struct Row {
        const char* what;
        std::function<kb_load_info()> record;
        int code;
    } rows[] = {
        {"image too old", [&] { return load_record(135, &old_image); }, KB_ERR_BAD_LDB},
        {"no image", [&] { return load_record(135, nullptr); }, KB_ERR_BAD_LDB},
        {"alphabetic, wrong language", [&] { return load_record(8, &alphabetic_); }, KB_ERR_BAD_LDB},
        {"an extended dictionary",
         [&] {
             kb_load_info info = load_record(135, &chinese_);
             info.eldb = &eldb;
             return info;
         },
         KB_ERR_UNSUPPORTED},
        {"Japanese, the Chinese image", [&] { return load_record(53, &chinese_); }, KB_ERR_BAD_LDB},
    };
    for (const Row& r : rows) {
        kb_load_info info = r.record();
        kb_handle h = &h;
        EXPECT_EQ(iKB_load(&h, &info), r.code) << r.what;
        EXPECT_EQ(h, &h) << r.what;
    }
    // An alphabetic image of another version than the engine's oldest.
    ImageBlock alpha_old(small_ldb(7, 6, 2, 8, 1));
    kb_load_info info = load_record(7, &alpha_old);
    kb_handle h = nullptr;
    EXPECT_EQ(iKB_load(&h, &info), KB_ERR_BAD_LDB);
    EXPECT_EQ(h, nullptr);
}

TEST_F(EngineInterfaceTest, VersionIsTheLibrarys)
{
    kb_version v{-1, -1, -1};
    EXPECT_EQ(iKB_get_version(&v), KB_OK);
    EXPECT_EQ(v.major, 2);
    EXPECT_EQ(v.minor, 12);
    EXPECT_EQ(v.patch, 2);
    EXPECT_EQ(iKB_get_version(nullptr), KB_OK);
}

// Every operation that takes a handle, with fixed arguments.
struct Operation {
    const char* name;
    std::function<int(kb_handle)> call;
};

std::vector<Operation> operations()
{
    static kb_keymap keymap;
    static kb_db_info block;
    return {
        {"set_config", [](kb_handle h) { return iKB_set_config(h, 5); }},
        {"get_keymap", [](kb_handle h) { return iKB_get_keymap(h, 1, &keymap); }},
        {"set_keymap", [](kb_handle h) { return iKB_set_keymap(h, 1, &keymap); }},
        {"reset_keymap", [](kb_handle h) { return iKB_reset_keymap(h, 1); }},
        {"custom_match", [](kb_handle h) { return iKB_custom_match(h, 1, 2, 3); }},
        {"udb_commit", [](kb_handle h) { return iKB_udb_commit(h, kWord); }},
        {"udb_commit_ex", [](kb_handle h) { return iKB_udb_commit_ex(h, kWord, 7); }},
        {"udb_delete", [](kb_handle h) { return iKB_udb_delete(h, kWord); }},
        {"udb_reset", [](kb_handle h) { return iKB_udb_reset(h); }},
        // A sync lends the instance's own block again; an expand into no block is refused.
        {"udb_sync", [](kb_handle h) { return iKB_udb_sync(h, h ? &ft_task_from_handle(h)->load_info.udb : &block); }},
        {"udb_use_rate", [](kb_handle h) { return iKB_udb_use_rate(h); }},
        {"udb_expand", [](kb_handle h) { return iKB_udb_expand(h, &block); }},
    };
}

TEST_F(EngineInterfaceTest, ANullHandleIsRefusedByEveryOperation)
{
    for (const Operation& op : operations())
        EXPECT_EQ(op.call(nullptr), KB_ERR_BAD_HANDLE) << op.name;
    EXPECT_EQ(iKB_unload(nullptr), KB_ERR_BAD_HANDLE);
    uint32_t config = 0xABCD;
    EXPECT_EQ(iKB_get_config(nullptr, &config), KB_ERR_BAD_HANDLE);
    EXPECT_EQ(config, 0xABCDu);
}

TEST_F(EngineInterfaceTest, SlotChecksComeInOrder)
{
    kb_handle japanese = load(load_record(53, &japanese_, &udb_));
    kb_handle chinese = load(load_record(135, &chinese_));
    kb_handle chinese_udb = load(load_record(135, &chinese_, &udb_));
    // Each engine lays out its own user dictionary: they must not share a block.
    ImageBlock alpha_udb(std::string(8192, '\x5a'));
    kb_handle alphabetic_udb = load(load_record(7, &alphabetic_, &alpha_udb));
    ASSERT_TRUE(japanese && chinese && chinese_udb && alphabetic_udb);

    constexpr int OK = KB_OK, NOKM = KB_ERR_NO_KEYMAP, UNS = KB_ERR_UNSUPPORTED, NOUDB = KB_ERR_NO_UDB,
                  ARG = KB_ERR_BAD_ARG;
    // Per operation: Japanese, Chinese without and with a user dictionary,
    // alphabetic with one. The Japanese instance has no keymap or user-dictionary
    // slots; the Chinese set_keymap takes back the keymap get_keymap exported,
    // and custom matching is never served. The Chinese user dictionary stores
    // the word; both refuse an expand into a block that is not larger. The
    // alphabetic image has no keymap of its own but takes the Chinese one's
    // keys on its letters, and it refuses the Chinese word.
    struct Row {
        const char* name;
        int japanese, chinese, chinese_udb, alphabetic_udb;
    } rows[] = {
        {"set_config", OK, OK, OK, OK},
        {"get_keymap", UNS, OK, OK, NOKM},
        {"set_keymap", UNS, OK, OK, OK},
        {"reset_keymap", UNS, OK, OK, OK},
        {"custom_match", UNS, UNS, UNS, UNS},
        {"udb_commit", NOUDB, NOUDB, OK, ARG},
        {"udb_commit_ex", NOUDB, NOUDB, OK, ARG},
        {"udb_delete", NOUDB, NOUDB, OK, ARG},
        {"udb_reset", NOUDB, NOUDB, OK, OK},
        {"udb_sync", NOUDB, NOUDB, OK, OK},
        // Chinese: the headers' 96 bytes of 8192; alphabetic: its headers' and alphabets' 168.
        {"udb_use_rate", NOUDB, NOUDB, 1, 2},
        {"udb_expand", NOUDB, NOUDB, ARG, ARG},
    };
    std::vector<Operation> ops = operations();
    ASSERT_EQ(ops.size(), std::size(rows));
    for (size_t i = 0; i < ops.size(); ++i) {
        EXPECT_STREQ(ops[i].name, rows[i].name);
        EXPECT_EQ(ops[i].call(japanese), rows[i].japanese) << rows[i].name;
        EXPECT_EQ(ops[i].call(chinese), rows[i].chinese) << rows[i].name;
        EXPECT_EQ(ops[i].call(chinese_udb), rows[i].chinese_udb) << rows[i].name;
        EXPECT_EQ(ops[i].call(alphabetic_udb), rows[i].alphabetic_udb) << rows[i].name;
    }
    // A sync to the empty block leaves the alphabetic instance without a user
    // dictionary.
    kb_db_info empty{};
    EXPECT_EQ(iKB_udb_sync(alphabetic_udb, &empty), KB_OK);
    EXPECT_EQ(iKB_udb_use_rate(alphabetic_udb), NOUDB);

    // Not loaded comes before everything but the handle, the configuration
    // word stays readable; a missing slot is tested last.
    ft_task* task = ft_task_from_handle(chinese_udb);
    task->loaded = 0;
    for (const Operation& op : ops)
        EXPECT_EQ(op.call(chinese_udb), KB_ERR_NOT_LOADED) << op.name;
    uint32_t config = 0;
    EXPECT_EQ(iKB_get_config(chinese_udb, &config), KB_OK);
    EXPECT_EQ(config, 5u);
    task->loaded = 1;
    task->op_udb_sync = nullptr;
    EXPECT_EQ(iKB_udb_sync(chinese_udb, &task->load_info.udb), KB_ERR_UNSUPPORTED);
}

TEST_F(EngineInterfaceTest, SlotsGetTheArgumentsAndTheirAnswersComeBackUnchanged)
{
    kb_handle h = load(load_record(135, &chinese_, &udb_));
    ASSERT_NE(h, nullptr);
    // The flags reach the Chinese commit: 0x100 answers 1 for a stored word.
    EXPECT_EQ(iKB_udb_commit(h, kWord), KB_OK);
    EXPECT_EQ(iKB_udb_commit_ex(h, kWord, 15), KB_OK);
    EXPECT_EQ(iKB_udb_commit_ex(h, kWord, 0x100 | 15), 1);
    EXPECT_EQ(iKB_custom_match(h, 4, 5, 6), KB_ERR_UNSUPPORTED);
    const uint16_t one_char[] = {0x4E2D, 0};
    EXPECT_EQ(iKB_udb_commit(h, one_char), KB_ERR_BAD_ARG);
    // 68 + 28 + 2 x 4 units of 8192 bytes.
    EXPECT_EQ(iKB_udb_use_rate(h), 1);
    EXPECT_EQ(iKB_udb_delete(h, kWord), KB_OK);
    EXPECT_EQ(iKB_udb_delete(h, kWord), -1);
    EXPECT_EQ(iKB_udb_use_rate(h), 1);
}

TEST_F(EngineInterfaceTest, EachEngineStartsWithItsConfigurationWordAndStoresAnother)
{
    struct Row {
        int32_t language;
        ImageBlock* image;
        uint32_t config;
    } rows[] = {{135, &chinese_, 0x87E1F}, {53, &japanese_, 0}, {7, &alphabetic_, 1}};
    for (const Row& r : rows) {
        kb_handle h = load(load_record(r.language, r.image));
        uint32_t config = 0xDEAD;
        EXPECT_EQ(iKB_get_config(h, &config), KB_OK);
        EXPECT_EQ(config, r.config) << r.language;
        EXPECT_EQ(iKB_set_config(h, 0xFFFFFFFF), KB_OK);
        EXPECT_EQ(iKB_get_config(h, &config), KB_OK);
        EXPECT_EQ(config, 0xFFFFFFFFu) << r.language;
    }
}

TEST_F(EngineInterfaceTest, TheInstanceKeepsItsOwnCopyOfTheLoadRecord)
{
    kb_load_info info = load_record(135, &chinese_, &udb_);
    info.reserved[5] = 9;
    kb_handle h = load(info);
    std::memset(&info, 0, sizeof(info));
    const ft_task* task = ft_task_from_handle(h);
    EXPECT_EQ(task->loaded, 1);
    EXPECT_EQ(task->udb_ready, 1);
    EXPECT_EQ(task->load_info.language, 135);
    EXPECT_EQ(task->load_info.ldb.data, chinese_.data());
    EXPECT_EQ(task->load_info.udb.size, 8192u);
    EXPECT_EQ(task->load_info.reserved[5], 9);
}

TEST_F(EngineInterfaceTest, ChineseResetEmptiesTheUserDictionaryBlockAlphabeticLaysAFreshImage)
{
    ImageBlock alpha_block(std::string(4096, '\x5a'));
    kb_handle chinese = load(load_record(135, &chinese_, &udb_));
    kb_handle alphabetic = load(load_record(7, &alphabetic_, &alpha_block));
    EXPECT_EQ(iKB_udb_reset(chinese), KB_OK);
    EXPECT_EQ(iKB_udb_reset(alphabetic), KB_OK);
    // The zeroed block is laid out anew, as a zeroed block lent at load is.
    ImageBlock zeroed(std::string(8192, '\0'));
    load(load_record(135, &chinese_, &zeroed));
    const uint8_t* udb = static_cast<const uint8_t*>(udb_.data());
    const uint8_t* fresh = static_cast<const uint8_t*>(zeroed.data());
    EXPECT_EQ(std::string(udb, udb + udb_.size()), std::string(fresh, fresh + zeroed.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(udb) + 36), "udb init by engine.");
    const char* alpha = static_cast<const char*>(alpha_block.data());
    const std::string alpha_fresh(alpha, alpha + alpha_block.size());
    EXPECT_EQ(alpha_fresh.substr(0, 4), std::string("FTD\0", 4));
    EXPECT_EQ(ftd_get_u32(alpha_fresh, FTD_KIND_AT), 2u);
    EXPECT_EQ(ftd_get_u32(alpha_fresh, ftd_table_field_at(2, FTD_USED)), 0u);
    // A user-dictionary block without data or size is no user dictionary.
    kb_load_info no_data = load_record(135, &chinese_, &udb_);
    no_data.udb.data = nullptr;
    kb_load_info no_size = load_record(135, &chinese_, &udb_);
    no_size.udb.size = 0;
    EXPECT_EQ(iKB_udb_reset(load(no_data)), KB_ERR_NO_UDB);
    EXPECT_EQ(iKB_udb_reset(load(no_size)), KB_ERR_NO_UDB);
}

TEST_F(EngineInterfaceTest, JapaneseQueryOfAnImageWithoutDictionariesAnswersAnEmptyPage)
{
    ImageBlock image(japanese_header_only());
    kb_handle h = load(load_record(53, &image));
    kbj_query_info query;
    std::memset(&query, 0, sizeof(query));
    query.mode = 14;
    query.input[0] = u'か';
    query.count = 10;
    kbj_result_info result;
    std::memset(&result, 0x7F, sizeof(result));
    result.magic = 0;
    EXPECT_EQ(iKBJ_query(h, &query, &result), KB_OK);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(result.more, 0);
    EXPECT_EQ(result.sentence.clause_count, 0);
}

TEST_F(EngineInterfaceTest, UnloadFreesAndEndsTheInstance)
{
    kb_handle h = nullptr;
    kb_load_info info = load_record(138, &chinese_);
    // The embedded image is a language-135 image: 138 refuses its header.
    EXPECT_EQ(iKB_load(&h, &info), KB_ERR_BAD_LDB);
    EXPECT_EQ(h, nullptr);
    ImageBlock japanese(japanese_header_only());
    info = load_record(53, &japanese);
    ASSERT_EQ(iKB_load(&h, &info), KB_OK);
    EXPECT_EQ(iKB_unload(h), KB_OK);
    // The Chinese instance is freed by its own unload (the leak check would see it kept).
    info = load_record(135, &chinese_);
    ASSERT_EQ(iKB_load(&h, &info), KB_OK);
    EXPECT_EQ(iKB_unload(h), KB_OK);
}

}  // namespace
