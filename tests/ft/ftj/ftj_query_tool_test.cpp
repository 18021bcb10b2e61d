// ftj-query over a test container: the keypad's list for typed romaji, the
// engine's pages with their fields and the sentence's clauses, and its exit
// statuses.
#include "tests/ft/ftj/ftj_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

namespace {

// Every test gets its own image file: the process id in the name keeps test processes that run
// side by side apart, and SetUp writes the file anew, so a test may overwrite or delete it.
class FtjQueryTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = ::testing::TempDir() + "/ftj_query_tool_" + std::to_string(getpid()) + ".ldb";
        write_file(image_, ftj_container(small_japanese()));
    }
    void TearDown() override { unlink(image_.c_str()); }
    // Takes the arguments by value because the tool's path is inserted in front of them.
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
    // The typed romaji comes first as hiragana, katakana and half-width katakana, then the words.
    // 感じる is read longer than かんじ, so the list also holds predictions.
    EXPECT_EQ(r.out, "かんじ|カンジ|ｶﾝｼﾞ|漢字|感じ|感じる|幹事\n");
    r = run({"--image", image_, "--convert", "かんじ"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\t漢字\tかんじ\t4\t4\t500\n1\t感じ\tかんじ\t4\t4\t449\nmore 0\n");
    // One answer per line of standard input, each after its input.
    ToolResult batch = run_tool({std::string(KQ_BUILD_DIR) + "/tools/ftj-query", "--image", image_, "--convert",
                                 "--batch"},
                                "かんじ\nかんじ\n");
    EXPECT_EQ(batch.status, 0) << batch.err;
    // r still holds the output of the single conversion above, so each batch answer must equal it
    // byte for byte; nothing left over from the first line may change the second.
    EXPECT_EQ(batch.out, "input\tかんじ\n" + r.out + "input\tかんじ\n" + r.out);
    r = run({"--image", image_, "--convert", "--all", "わたしはがっこうに"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The page offers only 私は, which covers the front part of the input, while the sentence covers
    // all of it: its clauses 私は and 学校に joined give 私は学校に.
    EXPECT_EQ(r.out,
              "0\t私は\tわたしは\t4\t5\t500\nmore 0\n"
              "sentence\t私は学校に\tわたしはがっこうに\t-1005\n"
              "clause\t私は\tわたしは\t4\t5\t500\n"
              "clause\t学校に\tがっこうに\t4\t5\t495\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(FtjQueryTool, ExitStatusesSayWhatWentWrong)
{
    // Status 2 stands for a command line that makes no sense, including an empty one, and 1 for an
    // image that cannot be used.
    const struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"--help"}, 0},
        {{}, 2},
        {{"--unknown", "か"}, 2},
        {{"か", "き"}, 2},
        {{"--batch", "か"}, 2},
        {{"--batch", "--pages"}, 2},
        {{"--image", "/nonexistent/ftj.ldb", "か"}, 1},
        {{"--image", "/dev/null", "か"}, 1},
        {{"か"}, 0},  // the embedded image
    };
    for (const auto& row : rows) {
        ToolResult r = run(row.args);
        // The row without arguments needs the guard, since args[0] of an empty vector is
        // undefined.
        EXPECT_EQ(r.status, row.status) << (row.args.empty() ? "" : row.args[0]);
        if (row.status == 0)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find("ftj-query: "), std::string::npos) << r.err;
    }
}

// The dumper refuses what the load refuses, and also damage inside an image
// that the load leaves to the searches (they answer "image broken").
TEST_F(FtjQueryTool, TheDumperListsEachSlotAndRefusesWhatTheLoadRefuses)
{
    const std::string dumper = std::string(KQ_SOURCE_DIR) + "/tools/dict/ftj_dump.py";
    ToolResult r = run_tool({"/usr/bin/python3", dumper, image_});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* part : {"language 53\n", "\nslot 5 offset ", " type 0x20002\n", "==> slot 6 <==\n",
                             "閑雅\t4\t4\t", "==> rule 0 <==\n", "\nconnect 4 5\n"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    const std::string good = ftj_container(small_japanese());
    // Container header fields are stored low byte first; fields inside a slot or a rule are
    // changed through the kj_put helpers instead.
    auto le32 = [](std::string& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>(v >> (8 * i));
    };
    auto get_le32 = [](const std::string& b, size_t at) {
        uint32_t v = 0;
        // Goes from the highest byte down, so that each shift makes room for the next lower one.
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(b[at + i]);
        return v;
    };
    // The header's four-byte tables start at 28 (slot offsets), 108 (slot sizes) and 188 (rule
    // offsets), so slot 5 has its offset at 48 and its size at 128.
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
    } rows[] = {
        {"another language", [&](std::string& b) { le32(b, 4, 54); }},
        {"a slot past the end", [&](std::string& b) { le32(b, 108 + 4 * 5, get_le32(b, 108 + 4 * 5) + 1); }},
        {"no fore parts of speech", [&](std::string& b) { kj_put_u16(b, get_le32(b, 188) + 28, 0); }},
        {"a slot's trie broken", [&](std::string& b) { kj_put_u32(b, get_le32(b, 28 + 4 * 5) + 28, 0xFFFFFF); }},
    };
    for (const auto& row : rows) {
        // A fresh copy per row keeps the damages from adding up.
        std::string bad = good;
        row.damage(bad);
        write_file(image_, bad);
        r = run_tool({"/usr/bin/python3", dumper, image_});
        EXPECT_EQ(r.status, 1) << row.what;
        // rfind with position 0 matches only at the very start, so the message has to begin with
        // this prefix.
        EXPECT_EQ(r.err.rfind("ftj_dump: " + image_ + ": ", 0), 0u) << r.err;
    }
    // A file that is gone answers 2, unlike a refused one. TearDown's second unlink then merely
    // fails, and its result is ignored.
    unlink(image_.c_str());
    EXPECT_EQ(run_tool({"/usr/bin/python3", dumper, image_}).status, 2);
}

}  // namespace
