// The UI labels: their UTF-16LE against iconv, the joined text the movie gets
// against python's join, the language rule on marked records, and the texts
// of ids and codes that have none.
#include "text/screen/ui_string.h"

#include "system/base/char_encoding.h"
#include "system/settings/setting.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_movie.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Ids start at 1 and this table at 0, so the label of id n is english[n - 1]: id 8 is "ON", id 25
// "Unknown", id 44 "Background image". The order is therefore part of the data, and a label put in
// the middle shifts the expected text of every later id.
const char* const english[UI_STRING_LAST] = {
    "Time display", "Elapsed", "Remaining", "Elapsed+", "Resume", "Remove silence", "Headphone mode", "ON", "OFF",
    "Level meter", "Player skin", "Atype", "Btype", "Ctype", "Dtype", "Etype", "Favorite", "No Favorite",
    "Modify Favorite", "Add Favorite", "New Favorite", "Delete Favorite", "No Playlist", "No Result", "Unknown",
    "All tracks", "Edit", "Maximum number exceeded", "Same folder name already exists",
    "Not exists. Update database in settings", "New songs", "NO FILE", "All", "Album", "Artist", "Genre", "Folder",
    "Library", "Delete", "Ftype", "Bluetooth", "Bluetooth address", "Playlists", "Background image",
};

// Takes units up to the zero one and writes the low byte first by shifting, so the result doesn't
// depend on the host's byte order: U+6F22 gives 22 6F.
std::string utf16le_bytes(const unsigned short* text)
{
    std::string bytes;
    for (; *text != 0; ++text) {
        bytes += static_cast<char>(*text & 0xFF);
        bytes += static_cast<char>(*text >> 8);
    }
    return bytes;
}

std::string iconv_utf16le(const std::string& utf8)
{
    ToolResult r = run_tool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE"}, utf8);
    // A non-fatal check, since gtest's ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

class UiStringTest : public DeviceRootTest {
protected:
    // The language outlives a single test, so it is set to 0 on both sides of each one; the
    // English table above only holds for language 0.
    void SetUp() override
    {
        ASSERT_TRUE(install_codepage_tables(root));
        setting_SetDisplayLanguage(0, 0);
    }
    void TearDown() override { setting_SetDisplayLanguage(0, 0); }
};

}  // namespace

TEST_F(UiStringTest, EveryLabelAndOpenResultTextIsIconvsUtf16le)
{
    for (int id = UI_STRING_FIRST; id <= UI_STRING_LAST; ++id) {
        const char* text = english[id - 1];
        EXPECT_EQ(utf16le_bytes(ui_string_get_string(id)), iconv_utf16le(text)) << id;
        EXPECT_STREQ(ui_string_get_string_utf8(id), text) << id;
    }
    struct open_case {
        int code;
        const char* text;
    };
    // Codes 2 and 11 share one text, and so do 0 and 12; the codes between them have none.
    const open_case codes[] = {{0, "Success"}, {1, "Invalid file"}, {2, "Not supported"}, {11, "Not supported"}, {12, "Success"}};
    for (const open_case& c : codes)
        EXPECT_EQ(utf16le_bytes(ui_string_get_openstate_string(c.code)), iconv_utf16le(c.text)) << c.code;
}

TEST_F(UiStringTest, IdsAndCodesWithoutATextGiveTheEmptyText)
{
    // 0 and 45 lie just outside the valid ids 1 to 44. The result is indexed straight away, so an
    // id without a label must still give a readable, terminated string and not null.
    for (int id : {0, 45, -1, 46, 1000, -1000})
        EXPECT_EQ(ui_string_get_string(id)[0], 0) << id;
    EXPECT_STREQ(ui_string_get_string_utf8(45), "");
    for (int code : {3, 4, 5, 6, 7, 8, 9, 10, 13, 100, -1})
        EXPECT_EQ(ui_string_get_openstate_string(code)[0], 0) << code;
}

TEST_F(UiStringTest, AllLabelsReachTheMovieAsPythonsJoin)
{
    StandInMovie movie(root);
    std::string lines;
    for (const char* text : english)
        lines += std::string(text) + "\n";
    // Each label ends in a newline, so split gives 45 pieces, the last one empty; [:44] drops it
    // and the join ends without a separator.
    ToolResult joined = run_tool({"/usr/bin/python3", "-c",
                                  "import sys; sys.stdout.write('|'.join(sys.stdin.read().split('\\n')[:44]))"},
                                 lines);
    ASSERT_EQ(joined.status, 0) << joined.err;
    ASSERT_EQ(joined.out.size(), 482u);
    // 482 characters at two bytes each are 964. The return value also counts the two bytes of the
    // last separator, which the movie's text no longer has.
    EXPECT_EQ(ui_string_push_all_string("labels"), 966) << "964 UTF-16 bytes and the removed separator";
    EXPECT_EQ(movie.variables_set(), std::vector<std::string>{"labels=" + joined.out});
}

// Marked records ("L<n>" in slot n) show which slot each language reads.
TEST_F(UiStringTest, LanguageRuleKeepsEnglishForPlaybackLabelsOutsideRussianAndChinese)
{
    static std::u16string marks[18];
    MultiLangText marked{1, {}};
    for (int n = 0; n < 18; ++n) {
        // Two-digit slots are spelled as "1" and the digit n - 10, so slot 17 holds "L17".
        marks[n] = u"L" + (n < 10 ? std::u16string(1, static_cast<char16_t>(u'0' + n))
                                  : u"1" + std::u16string(1, static_cast<char16_t>(u'0' + n - 10)));
        // The record only borrows the pointer, so marks[n] must have its final value before this
        // and stay unchanged while the record is in use.
        marked.text[n] = marks[n].c_str();
    }
    static const MultiLangText single{0, {u"same"}};
    const MultiLangText* saved[UI_STRING_SLOTS];
    for (int id = 0; id < UI_STRING_SLOTS; ++id)
        saved[id] = ui_string[id];
    for (int id : {8, 16, 17, 40, 41, 44})
        ui_string[id] = &marked;
    ui_string[25] = &single;
    struct rule_case {
        int language;
        const char* playback;  // ids 8, 16 and 41
        const char* other;     // ids 17, 40 and 44
    };
    // Languages 10, 11 and 12 read their own slot for all six ids; the others fall back to slot 0
    // for 8, 16 and 41 only.
    const rule_case cases[] = {
        {0, "L0", "L0"},   {1, "L0", "L1"},   {5, "L0", "L5"},   {10, "L10", "L10"}, {11, "L11", "L11"},
        {12, "L12", "L12"}, {13, "L0", "L13"}, {16, "L0", "L16"}, {17, "L0", "L17"},
    };
    for (const rule_case& c : cases) {
        ASSERT_EQ(setting_SetDisplayLanguage(c.language, 0), c.language);
        for (int id : {8, 16, 41})
            EXPECT_STREQ(ui_string_get_string_utf8(id), c.playback) << "language " << c.language << " id " << id;
        for (int id : {17, 40, 44})
            EXPECT_STREQ(ui_string_get_string_utf8(id), c.other) << "language " << c.language << " id " << id;
        EXPECT_STREQ(ui_string_get_string_utf8(25), "same") << "a record without translations";
    }
    // marked is local to this test, so the table has to stop pointing at it before the function
    // ends.
    for (int id = 0; id < UI_STRING_SLOTS; ++id)
        ui_string[id] = saved[id];
}

// The copy for the threads off the UI tick: the label whole where it fits,
// cut before a character that does not, and the tick's shared buffer left
// as it was.
TEST_F(UiStringTest, ACopiedLabelIsCutAtAWholeCharacterAndLeavesTheSharedBufferAlone)
{
    static const MultiLangText word{0, {u"Inconnu \u00e9\u6f22"}};  // "Inconnu é漢": 8 + 2 + 3 bytes
    const MultiLangText* saved = ui_string[25];
    ui_string[25] = &word;
    // A known text in the shared buffer; a copy that went through it would change it and fail the
    // last check.
    std::strcpy(UTF8_Buffer, "the tick's text");
    struct copy_case {
        size_t size;
        const char* want;
    };
    // The size includes the terminator. The whole text is 13 bytes and needs 14; at 13 there is
    // room for 12, so the three-byte character goes and 10 bytes stay. At 10 there is room for 9,
    // which would split the two-byte character, so only the 8 ASCII bytes remain.
    const copy_case cases[] = {
        {64, "Inconnu \xc3\xa9\xe6\xbc\xa2"}, {14, "Inconnu \xc3\xa9\xe6\xbc\xa2"}, {13, "Inconnu \xc3\xa9"},
        {11, "Inconnu \xc3\xa9"},             {10, "Inconnu "},                    {1, ""},
    };
    for (const copy_case& c : cases) {
        char out[64];
        // Filled with non-zero bytes so that the comparison only passes if the copy writes its own
        // terminator.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(ui_string_copy_string_utf8(25, out, c.size), static_cast<int>(std::strlen(c.want))) << c.size;
        EXPECT_STREQ(out, c.want) << c.size;
    }
    EXPECT_EQ(ui_string_copy_string_utf8(25, nullptr, 8), 0);
    char one[8];
    EXPECT_EQ(ui_string_copy_string_utf8(45, one, sizeof one), 0) << "an id without a label";
    EXPECT_STREQ(one, "");
    EXPECT_STREQ(UTF8_Buffer, "the tick's text");
    ui_string[25] = saved;
}
