// The Japanese engine on the shipped image against models of ours
// (tests/ft/ftj/ftj_peers.py): the prediction pages against the slots'
// listings, and clause and sentence conversion of the manpages-ja pages the
// image's word counts hold out, as MeCab splits them (printed; at least 70 %
// of the bunsetsu first and of the sentence characters right; skips without
// mecab, NAIST-jdic or manpages-ja).
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

ToolResult peer(const char* check)
{
    return run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/ft/ftj/ftj_peers.py", check,
                     built_program("tools/ftj-query"), std::string(KQ_SOURCE_DIR) + "/keypad/dict/japanese_ldb.bin"});
}

TEST(FtjPeers, PredictionPagesFollowTheSlotListings)
{
    ToolResult r = peer("predictions");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::printf("%s", r.out.c_str());
}

TEST(FtjPeers, ManpagesJaBunsetsuConvertAsClausesAndSentences)
{
    ToolResult r = peer("mecab");
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("clause: "), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());
}

}  // namespace
