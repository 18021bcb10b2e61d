// make-alpha-ldb as a host tool: its help, its refusals in words with an exit
// status that means something, an output that is quiet unless asked, the
// frequencies a list gives, and a failed run that leaves the old output.
#include "tests/ft/fto/fto_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

namespace {

// Runs the make-alpha-ldb program with different arguments and judges each run by its exit status,
// its two output streams and the file it leaves. The runs share one good word list and one output
// file that starts as "old", so their order matters: the refusals go first and the file must still
// read "old" after them. Only then does a successful run replace it, and its words are decoded and
// compared.
ToolResult make(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{built_program("tools/make-alpha-ldb")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

TEST(MakeAlphaLdb, AnswersLikeAHostTool)
{
    // Of these four entries the lone z is the one missing from the decoded image, which gives the
    // 3 kept and 1 dropped of the verbose run.
    TempFile list("words.txt", "Zebra\nzoo\t2047\nz\nab'c\t12\n");
    TempFile bad("bad.txt", "ok\nword\t2048\n");
    TempFile out("out.bin", "old");
    ToolResult help = make({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: make-alpha-ldb", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    // Status 2 answers a faulty command line, status 1 a file that cannot be opened or holds a bad
    // entry.
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* says;
    } rows[] = {
        {{list.path(), out.path()}, 2, "no --language given"},
        {{"-l", "1", list.path()}, 2, "needs WORDLIST and OUTPUT"},
        {{"-l", "x", list.path(), out.path()}, 2, "a language id is a number"},
        {{"-l", "1", "--key", "E100=ab", list.path(), out.path()}, 2, "CODE in E000..E0FF"},
        {{"-l", "1", "--frobnicate", list.path(), out.path()}, 2, "unknown option"},
        {{"-l", "1", "--language"}, 2, "--language needs a value"},
        {{"-l", "1", "/nonexistent/words.txt", out.path()}, 1, "No such file or directory"},
        {{"-l", "1", bad.path(), out.path()}, 1, "bad.txt:2: a frequency is 0 to 2047"},
        {{"-l", "1", list.path(), "/nonexistent/out.bin"}, 1, "/nonexistent/out.bin"},
    };
    for (const Row& r : rows) {
        ToolResult t = make(r.args);
        EXPECT_EQ(t.status, r.status) << r.says;
        EXPECT_NE(t.err.find(std::string("make-alpha-ldb: ")), std::string::npos) << t.err;
        EXPECT_NE(t.err.find(r.says), std::string::npos) << t.err;
        EXPECT_EQ(t.out, "") << r.says;
    }
    EXPECT_EQ(read_file(out.path()), "old") << "a failed run leaves the old output";

    ToolResult quiet = make({"-l", "3", "-p", "'", list.path(), out.path()});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
    std::vector<DumpedWord> words = dumped_words(read_file(out.path()), 3);
    ASSERT_EQ(words.size(), 3u);
    // Buckets in alphabet order ("'", a, b, ..., z); a listed frequency stands.
    EXPECT_EQ(words[0].text, "ab'c");
    EXPECT_EQ(words[0].freq, 12u);
    EXPECT_EQ(words[1].text, "Zebra");
    // The list gives Zebra no frequency, so the expected value comes from the rule function.
    EXPECT_EQ(words[1].freq, alpha_rule_freq(u"Zebra"));
    EXPECT_EQ(words[2].text, "zoo");
    EXPECT_EQ(words[2].freq, 2047u);
    ToolResult verbose = make({"-l", "3", "-v", list.path(), out.path()});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out.rfind("3 words kept, 1 dropped, ", 0), 0u) << verbose.out;
}

}  // namespace
