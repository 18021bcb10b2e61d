// Stage-2 phrases against pinyin_simp: typed as full letters and as 12-key
// digits, each stands on the page with its syllable lengths and spelling.
// One shard of the phrases (every 64th) runs here, in one ftc-query batch.
// Skips by name without pinyin_simp.
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

TEST(PhrasePeers, ShardOfPhrasesTypedAsLettersAndDigits)
{
    ToolResult r = run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/ft/ftc/phrase_peers.py",
                             std::string(KQ_BUILD_DIR) + "/tools/ftc-query",
                             std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin", "0", "64"});
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::cout << r.out;
}

}  // namespace
