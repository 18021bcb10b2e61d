// The Japanese engine on the shipped image against models of ours
// (tests/ft/ftj/ftj_peers.py): the prediction pages against the slots'
// listings.
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(FtjPeers, PredictionPagesFollowTheSlotListings)
{
    ToolResult r = run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/ft/ftj/ftj_peers.py",
                             "predictions", built_program("tools/ftj-query"),
                             std::string(KQ_SOURCE_DIR) + "/keypad/dict/japanese_ldb.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::printf("%s", r.out.c_str());
}

}  // namespace
