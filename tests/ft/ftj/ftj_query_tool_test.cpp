// ftj-query over a test container: the keypad's list for typed romaji, the
// engine's pages with their fields and the sentence's clauses, and its exit
// statuses.
#include "tests/ft/ftj/ftj_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

class FtjQueryTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = ::testing::TempDir() + "/ftj_query_tool_" + std::to_string(getpid()) + ".ldb";
        write_file(image_, ftj_container(small_japanese()));
    }
    void TearDown() override { unlink(image_.c_str()); }
    ToolResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), std::string(KQ_BUILD_DIR) + "/tools/ftj-query");
        return run_tool(args);
    }
    std::string image_;
};

TEST_F(FtjQueryTool, PrintsTheKeypadListThePagesAndTheSentence)
{
    ToolResult r = run({"--image", image_, "--romaji", "kanji", "--pages"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "かんじ|カンジ|ｶﾝｼﾞ|漢字|感じ|感じる|幹事\n");
    r = run({"--image", image_, "--convert", "かんじ"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\t漢字\tかんじ\t4\t4\t500\n1\t感じ\tかんじ\t4\t4\t449\nmore 0\n");
    r = run({"--image", image_, "--convert", "--all", "わたしはがっこうに"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "0\t私は\tわたしは\t4\t5\t500\nmore 0\n"
              "sentence\t私は学校に\tわたしはがっこうに\t-1005\n"
              "clause\t私は\tわたしは\t4\t5\t500\n"
              "clause\t学校に\tがっこうに\t4\t5\t495\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(FtjQueryTool, ExitStatusesSayWhatWentWrong)
{
    const struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"--help"}, 0},
        {{}, 2},
        {{"--unknown", "か"}, 2},
        {{"か", "き"}, 2},
        {{"--image", "/nonexistent/ftj.ldb", "か"}, 1},
        {{"--image", "/dev/null", "か"}, 1},
        {{"か"}, 0},  // the embedded image
    };
    for (const auto& row : rows) {
        ToolResult r = run(row.args);
        EXPECT_EQ(r.status, row.status) << (row.args.empty() ? "" : row.args[0]);
        if (row.status == 0)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find("ftj-query: "), std::string::npos) << r.err;
    }
}

}  // namespace
