// Whole-sentence conversion on real text (tests/keypad/sentence_peers.py):
// manpages-zh runs typed as letters into the simplified keypad; prints the
// first candidate's character accuracy (no floor). Skips by name without
// manpages-zh, python3-jieba or pinyin_simp.
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(SentencePeers, ManpagesZhRunsTypedAsLetters)
{
    ToolResult r = run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/keypad/sentence_peers.py",
                             std::string(KQ_BUILD_DIR) + "/tools/keypad-query"});
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::printf("%s", r.out.c_str());
}

}  // namespace
