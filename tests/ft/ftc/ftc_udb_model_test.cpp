// The user dictionary block against an independent model of it
// (udb_model.py): seeded scripts of commits, candidate commits, deletes,
// link commits and expands, each step one ftc-query run whose block and
// answers must equal the model's. Skips by name without pinyin_simp.
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

void replay(const std::string& mode, const std::string& seed)
{
    ToolResult r = run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/ft/ftc/udb_model.py",
                             std::string(KQ_BUILD_DIR) + "/tools/ftc-query",
                             std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin", mode, seed});
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::cout << r.out;
}

TEST(UdbModel, WordTableAloneWithoutLinkTablesInTheImage) { replay("nolinks", "1"); }

TEST(UdbModel, WordsAndLinksThroughFillingAndExpanding) { replay("links", "2"); }

TEST(UdbModel, FullLinkIndexEvictsTheRarest) { replay("full-links", "3"); }

}  // namespace
