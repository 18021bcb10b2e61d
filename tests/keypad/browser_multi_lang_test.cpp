// The keypad's language set-up on the embedded images: the load record, the
// input mode, the replaced instance, the user-dictionary and kana resets, and
// the failures.
#include "keypad/browser_multi_lang.h"

#include "keypad/Hiragana.h"

#include "ft/ft_task.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Switches the keypad between languages with multi_lang_init and multi_lang_deinit and reads the
// result from the globals they share: the handle, the load record, the current language and the
// input mode. Keypads 11 and 12 both load engine language 135 with a user dictionary, keypad 8
// loads language 53 without one. Because this state outlives a test, the fixture ends the instance
// before and after each one.
class KeypadSetUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        multi_lang_deinit();
    }
    void TearDown() override
    {
        multi_lang_deinit();
    }
};

// The user-dictionary block holds an empty dictionary: the header and the
// word and link tables' headers the engine lays out, and nothing after them.
bool udb_is_empty()
{
    const char* bytes = reinterpret_cast<const char*>(g_u32KBChineseUDB);
    // Comparing 4 bytes takes in the literal's closing zero. This test goes first, so the text at
    // byte 36 is read only from a block that starts like an image.
    if (std::memcmp(bytes, "FTD", 4) != 0 || std::string(bytes + 36) != "udb init by engine.")
        return false;
    // The headers end at 68 + 2 x 28 = 124, so a nonzero byte from 124 on means the dictionary is
    // not empty.
    for (size_t i = 68 + 2 * 28; i < sizeof(g_u32KBChineseUDB); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

TEST_F(KeypadSetUpTest, BothChineseKeypadsLoadTheEmbeddedImageWithAnEmptiedUserDictionary)
{
    for (int language : {11, 12}) {
        // The filler makes sure that the empty dictionary found below is the work of this set-up
        // and not left from the round before.
        std::memset(g_u32KBChineseUDB, 0xA5, sizeof(g_u32KBChineseUDB));
        ASSERT_EQ(multi_lang_init(language), language);
        ASSERT_NE(MULTI_LANG_task_handle, nullptr);
        EXPECT_EQ(MULTI_LANG_currentLang, language);
        EXPECT_EQ(MULTI_LANG_inputMode, 1);
        const kb_load_info& info = MULTI_LANG_load_info;
        EXPECT_EQ(info.language, 135);
        EXPECT_EQ(info.ldb.data, g_u32FTChineseLDB);
        EXPECT_EQ(info.ldb.size, g_u32FTChineseLDB_bytes);
        EXPECT_EQ(info.udb.data, g_u32KBChineseUDB);
        EXPECT_EQ(info.udb.size, 32768u);
        EXPECT_EQ(info.eldb, nullptr);
        EXPECT_TRUE(udb_is_empty());
        EXPECT_EQ(ft_task_from_handle(MULTI_LANG_task_handle)->udb_ready, 1);
    }
}

TEST_F(KeypadSetUpTest, TheEmbeddedChineseImageIsTheCheckedInFileInAlignedReadOnlyData)
{
    std::string file = read_file(std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g_u32FTChineseLDB) % 4, 0u);
    // The sizes must match before the bytes are compared, or memcmp could read past the shorter
    // one.
    ASSERT_EQ(g_u32FTChineseLDB_bytes, file.size());
    EXPECT_EQ(std::memcmp(g_u32FTChineseLDB, file.data(), file.size()), 0);
    EXPECT_EQ(std::memcmp(g_u8FTJapaneseLDB, "FTD", 3), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g_u32KBChineseUDB) % 4, 0u);
}

TEST_F(KeypadSetUpTest, EachChineseSetUpEmptiesTheUserDictionaryAgain)
{
    ASSERT_EQ(multi_lang_init(11), 11);
    // With 4-byte elements, index 100 is byte 400, past the 124 header bytes, so udb_is_empty
    // would notice it.
    g_u32KBChineseUDB[100] = 7;  // a word learnt meanwhile
    ASSERT_EQ(multi_lang_init(11), 11);
    EXPECT_TRUE(udb_is_empty());
    EXPECT_NE(MULTI_LANG_task_handle, nullptr);
}

TEST_F(KeypadSetUpTest, JapaneseLoadsItsImageInKanaModeAndResetsTheConverter)
{
    ASSERT_EQ(multi_lang_init(11), 11);
    g_strEn2Jp = L"k";
    g_strJp = L"か";
    ASSERT_EQ(multi_lang_init(8), 8);
    EXPECT_TRUE(g_strEn2Jp.empty());
    EXPECT_TRUE(g_strJp.empty());
    EXPECT_EQ(g_en2JanMap.size(), 269u);
    EXPECT_EQ(MULTI_LANG_currentLang, 8);
    EXPECT_EQ(MULTI_LANG_inputMode, 14);
    const kb_load_info& info = MULTI_LANG_load_info;
    EXPECT_EQ(info.language, 53);
    EXPECT_EQ(info.ldb.data, g_u8FTJapaneseLDB);
    EXPECT_EQ(info.ldb.size, g_u8FTJapaneseLDB_bytes);
    // The Chinese set-up before this one had filled both fields, so the Japanese one has to clear
    // them.
    EXPECT_EQ(info.udb.data, nullptr);
    EXPECT_EQ(info.udb.size, 0u);
    EXPECT_NE(MULTI_LANG_task_handle, nullptr);
}

TEST_F(KeypadSetUpTest, AnotherNumberChangesNothing)
{
    ASSERT_EQ(multi_lang_init(11), 11);
    kb_handle handle = MULTI_LANG_task_handle;
    // A copy, not a reference, so that a change made by a refused call would show.
    kb_load_info info = MULTI_LANG_load_info;
    // 53 and 135 are the engine's language ids, which are not keypad numbers.
    for (int language : {5, 0, -1, 7, 9, 10, 13, 53, 135}) {
        EXPECT_EQ(multi_lang_init(language), -1) << language;
        EXPECT_EQ(MULTI_LANG_task_handle, handle);
        EXPECT_EQ(MULTI_LANG_currentLang, 11);
        EXPECT_EQ(MULTI_LANG_inputMode, 1);
        EXPECT_EQ(std::memcmp(&MULTI_LANG_load_info, &info, sizeof(info)), 0);
    }
}

TEST_F(KeypadSetUpTest, DeinitResetsTheConverterThenEndsTheInstanceWithItsCode)
{
    // SetUp has already ended the instance, so this deinit has only the converter to reset and
    // answers 0.
    multi_lang_hiragana_Init();
    g_strEn2Jp = L"k";
    EXPECT_EQ(multi_lang_deinit(), 0);
    EXPECT_TRUE(g_strEn2Jp.empty());
    EXPECT_TRUE(g_en2JanMap.empty());

    ASSERT_EQ(multi_lang_init(12), 12);
    // Filling the kana map under a Chinese keypad shows that its reset does not depend on Japanese
    // being current.
    multi_lang_hiragana_Init();
    EXPECT_EQ(multi_lang_deinit(), KB_OK);
    EXPECT_EQ(MULTI_LANG_task_handle, nullptr);
    // The language number survives the deinit, so the handle is what tells whether an instance is
    // live.
    EXPECT_EQ(MULTI_LANG_currentLang, 12);
    EXPECT_TRUE(g_en2JanMap.empty());

    ASSERT_EQ(multi_lang_init(8), 8);
    EXPECT_EQ(multi_lang_deinit(), KB_OK);
    EXPECT_EQ(MULTI_LANG_task_handle, nullptr);
    EXPECT_TRUE(g_en2JanMap.empty());
}

TEST_F(KeypadSetUpTest, WrappersPassStraightToTheEngine)
{
    ASSERT_EQ(multi_lang_init(8), 8);
    uint32_t config = 0xDEAD;
    EXPECT_EQ(multi_lang_wrapper_iKB_set_config(MULTI_LANG_task_handle, 1), KB_OK);
    EXPECT_EQ(multi_lang_wrapper_iKB_get_config(MULTI_LANG_task_handle, &config), KB_OK);
    EXPECT_EQ(config, 1u);
    EXPECT_EQ(multi_lang_wrapper_iKB_get_config(nullptr, &config), KB_ERR_BAD_HANDLE);
    kbj_query_info query;
    std::memset(&query, 0, sizeof(query));
    query.mode = MULTI_LANG_inputMode;
    query.input[0] = u'か';
    query.count = 10;
    // The wrapper's page is the engine's own, conversions of か included.
    kbj_result_info direct;
    std::memset(&direct, 0, sizeof(direct));
    ASSERT_EQ(iKBJ_query(MULTI_LANG_task_handle, &query, &direct), KB_OK);
    // Without a candidate the loop below would compare nothing and still pass.
    EXPECT_GT(direct.count, 0);
    kbj_result_info result;
    // A filler other than the zeros in direct keeps leftover bytes from passing as equal answers.
    std::memset(&result, 0x11, sizeof(result));
    EXPECT_EQ(multi_lang_wrapper_iKBJ_query(MULTI_LANG_task_handle, &query, &result), KB_OK);
    ASSERT_EQ(result.count, direct.count);
    EXPECT_EQ(result.more, direct.more);
    // Each string stops at its first zero unit, so the different fillers behind the words do not
    // matter.
    for (int i = 0; i < result.count; ++i)
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(result.cands[i].word)),
                  std::u16string(reinterpret_cast<const char16_t*>(direct.cands[i].word)));
}

}  // namespace
