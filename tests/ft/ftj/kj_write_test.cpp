// kj-write, the writer's command: the image it writes is the writer's for
// the same listing and options; help, bad arguments and bad listings answer
// in words with their exit status.
#include "tests/ft/ftj/kj_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

namespace {

// The process id keeps test programs running at the same time from sharing files; within one
// process, the same name gives the same path.
std::string temp_path(const std::string& name)
{
    return testing::TempDir() + "kj_write_" + std::to_string(getpid()) + "_" + name;
}

// Besides plain words it holds a comment, an empty line and a word without the last field, all of
// which the command must accept.
const char kListing[] = "か\t下\t1\t300\t40\t-\n"
                        "かん\t感\t2\t2\t55\n"
                        "# a comment\n"
                        "\n"
                        "き\tキ\t5\t1\t25\tk\n"
                        "は\tは\t2\t3\t0\tc\n";

// The expected images come from the writer functions called in this process on the same words, so
// what is compared is the command's reading of options and files, not the image format itself.
TEST(KjWrite, WritesTheWritersImageOfTheListing)
{
    const std::string listing = temp_path("listing"), out = temp_path("out");
    write_file(listing, kListing);
    std::istringstream in(kListing);
    const std::vector<KjWord> words = kj_read_listing(in);
    // Each options object repeats the switches of its row below: --raw-readings stands for
    // reading_table = false, and the type may be given in decimal or in hexadecimal.
    KjBasicOptions raw;
    raw.type = 4;
    raw.reading_table = false;
    raw.root_split = 0;
    KjQueueOptions queue;
    queue.type = 0x80030000;
    queue.capacity = 12;
    queue.oldest = 9;
    KjNextOptions next;
    next.reading_table = false;
    const struct {
        std::vector<std::string> options;
        std::string kind;
        std::string expected;
    } rows[] = {
        {{}, "basic", kj_write_basic(words)},
        {{"--type", "4", "--raw-readings", "--root-split", "0"}, "basic", kj_write_basic(words, raw)},
        {{"--type", "0x80030000", "--capacity", "12", "--oldest", "9"}, "queue", kj_write_queue(words, queue)},
        {{"--raw-readings"}, "next", kj_write_next(words, next)},
    };
    for (const auto& r : rows) {
        // Options come before the kind, the listing and the output path.
        std::vector<std::string> argv{built_program("tools/kj-write")};
        argv.insert(argv.end(), r.options.begin(), r.options.end());
        for (const std::string& a : {r.kind, listing, out})
            argv.push_back(a);
        ToolResult t = run_tool(argv);
        EXPECT_EQ(t.status, 0) << r.kind << ": " << t.err;
        EXPECT_TRUE(t.out.empty() && t.err.empty()) << "quiet by default: " << t.out << t.err;
        // All rows write to the same path, so an image must fully replace the one before it;
        // leftover bytes of a longer one would break the equality.
        EXPECT_EQ(read_file(out), r.expected) << r.kind;
    }
    // Standard input, and a rule listing.
    ToolResult t = run_tool({built_program("tools/kj-write"), "rule", "-", out}, "fore 8\nrear 9\nspecial 5 2\nconnect 9 8\n");
    EXPECT_EQ(t.status, 0) << t.err;
    // The connect pair {9, 8} comes before the special pair {5, 2} in the structure, although the
    // listing names special first.
    EXPECT_EQ(read_file(out), kj_write_rule(KjRule{8, 9, {{9, 8}}, {{5, 2}}}));
    unlink(listing.c_str());
    unlink(out.c_str());
}

TEST(KjWrite, HelpBadArgumentsAndBadListingsAnswerInWords)
{
    const std::string listing = temp_path("listing"), bad = temp_path("bad"), out = temp_path("out");
    write_file(listing, kListing);
    // 64 is one above the highest value a word can have, so the command must name the line and the
    // number.
    write_file(bad, "か\t下\t1\t300\t64\t-\n");
    const std::string tool = built_program("tools/kj-write");
    ToolResult help = run_tool({tool, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: kj-write"), std::string::npos);
    // Status 2 stands for a command line that cannot be used, status 1 for a listing or output
    // file that fails once the arguments are accepted.
    const struct {
        std::vector<std::string> argv;
        int status;
        const char* error;
    } rows[] = {
        {{"basic", listing}, 2, "KIND, LISTING and OUT are needed"},
        {{"words", listing, out}, 2, "unknown KIND"},
        {{"--type", "x", "basic", listing, out}, 2, "bad option"},
        {{"--low-flags", "4", "basic", listing, out}, 2, "bad option"},
        {{"basic", temp_path("missing"), out}, 1, "No such file"},
        {{"basic", bad, out}, 1, "line 1: \"64\" is no number up to 63"},
        {{"basic", listing, temp_path("no/such/folder/out")}, 1, "cannot write"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), r.argv.begin(), r.argv.end());
        ToolResult t = run_tool(argv);
        EXPECT_EQ(t.status, r.status) << r.error;
        EXPECT_NE(t.err.find("kj-write: "), std::string::npos) << r.error;
        // Looks for a part of the message only, so the wording around it, such as a path, may
        // vary.
        EXPECT_NE(t.err.find(r.error), std::string::npos) << t.err;
    }
    unlink(listing.c_str());
    unlink(bad.c_str());
}

}  // namespace
