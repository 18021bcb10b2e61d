// The Japanese engine on the shipped image against models of ours
// (tests/ft/ftj/ftj_peers.py): the prediction pages against the slots'
// listings; clause and sentence conversion of the manpages-ja pages the
// image's word counts hold out, and of the programs' Japanese messages
// (another genre, never counted), as MeCab splits them (printed, with their
// floors; skips without mecab, NAIST-jdic or the packages); and common words
// that must convert.
#include "tests/ft/ftj/ftj_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string shipped_image()
{
    return std::string(KQ_SOURCE_DIR) + "/keypad/dict/japanese_ldb.bin";
}

ToolResult peer(const std::vector<std::string>& check)
{
    std::vector<std::string> args = {"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/ft/ftj/ftj_peers.py",
                                     check[0], built_program("tools/ftj-query"), shipped_image()};
    args.insert(args.end(), check.begin() + 1, check.end());
    return run_tool(args);
}

TEST(FtjPeers, PredictionPagesFollowTheSlotListings)
{
    ToolResult r = peer({"predictions"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::printf("%s", r.out.c_str());
}

// A check of text (the whole of a test): skipped without its packages, its
// figures printed.
void text_check(const char* check)
{
    ToolResult r = peer({check});
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("clause: "), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());
}

TEST(FtjPeers, ManpagesJaBunsetsuConvertAsClausesAndSentences)
{
    text_check("mecab");
}

// At least 70 % of the bunsetsu first, 85 % on the first page, 85 % of the
// sentences' characters, every common noun+する and two-kanji word on the
// first page.
TEST(FtjPeers, ProgramMessagesConvertAsClausesAndSentences)
{
    text_check("messages");
}

// Fragments that are inflected forms or particles (さ of される) once stood
// among the most frequent words, so that "fragment + ending" read these
// first: 作成する first, the others on the first page and before their kana.
TEST(FtjShippedImage, CommonWordsComeBeforeTheirKana)
{
    FtjEngine engine(read_file(shipped_image()));
    ASSERT_EQ(engine.load_result(), KB_OK);
    const struct {
        std::u16string kana, word;
        bool first;
    } rows[] = {
        {u"さくせいする", u"作成する", true},
        {u"せっていする", u"設定する", false},
        {u"れいがいが", u"例外が", false},
        {u"さくせい", u"作成", false},
    };
    for (const auto& row : rows) {
        std::vector<std::u16string> words = engine.words(row.kana, true);
        auto at = std::find(words.begin(), words.end(), row.word) - words.begin();
        auto kana_at = std::find(words.begin(), words.end(), row.kana) - words.begin();
        EXPECT_LT(at, 10) << utf8(row.kana) << ": " << utf8(row.word) << " not on the first page";
        EXPECT_LT(at, kana_at) << utf8(row.kana) << ": the kana comes first";
        if (row.first) {
            EXPECT_EQ(at, 0) << utf8(row.kana);
        }
    }
}

}  // namespace
