// ftc-query's user-dictionary file: a saved dictionary that the engine
// would only re-initialise (a damaged header, a cut file) is refused with
// one error line and a failing exit, and the file keeps its bytes; a zeroed
// or missing file still becomes an empty dictionary. The Chinese engine and
// the alphabetic one (--lang) take the same road.
#include "tests/ft/fto/fto_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kFtcQuery = std::string(KQ_BUILD_DIR) + "/tools/ftc-query";

// A temporary folder of the test, removed with its files.
class Folder {
public:
    Folder()
    {
        std::string pattern = "/tmp/ftc-udb-file.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("mkdtemp");
        dir_ = pattern;
    }
    ~Folder() { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

struct Damage {
    const char* name;
    size_t byte;    // a bit flipped here, or
    size_t cut_to;  // the file cut to this many bytes
};

// The header's magic, size, language, kind and major version, and three cuts.
const Damage kDamages[] = {
    {"magic", 1, 0},           {"size", 6, 0},     {"language", 8, 0}, {"kind", 12, 0},
    {"version", 16, 0},        {"cut 8192", 0, 8192}, {"cut 16384", 0, 16384}, {"cut 20000", 0, 20000},
};

std::string damaged(const std::string& bytes, const Damage& d)
{
    if (d.cut_to != 0)
        return bytes.substr(0, d.cut_to);
    std::string out = bytes;
    out[d.byte] = static_cast<char>(out[d.byte] ^ 0x04);
    return out;
}

int lines_of(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// Every damage of a saved dictionary, run with `listing` over the file.
void expect_refused(const Folder& folder, const std::string& saved, const std::vector<std::string>& listing)
{
    ASSERT_EQ(saved.size(), 32768u);
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        const std::string file = folder.path("damaged.udb");
        const std::string bytes = damaged(saved, d);
        write_file(file, bytes);
        std::vector<std::string> argv = {kFtcQuery, "--udb", file};
        argv.insert(argv.end(), listing.begin(), listing.end());
        ToolResult r = run_tool(argv);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_EQ(lines_of(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("damaged.udb"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("words 0"), std::string::npos) << r.out;
        EXPECT_TRUE(read_file(file) == bytes) << "the file was written";
        EXPECT_EQ(::access((file + ".new").c_str(), F_OK), -1);
    }
}

TEST(FtcQueryUdbFile, DamagedChineseDictionaryIsRefusedAndKept)
{
    Folder folder;
    const std::string file = folder.path("my.udb");
    ToolResult made = run_tool({kFtcQuery, "--udb", file, "--commit", "国中", "--commit", "中国"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string saved = read_file(file);

    // The file as saved lists its words and stays as it is.
    ToolResult listed = run_tool({kFtcQuery, "--udb", file, "--iterate"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("words 2\n"), std::string::npos) << listed.out;
    EXPECT_TRUE(read_file(file) == saved);

    expect_refused(folder, saved, {"--iterate"});

    // A zeroed block is the empty dictionary the player lends.
    const std::string zeros = folder.path("zeros.udb");
    write_file(zeros, std::string(16384, '\0'));
    ToolResult fresh = run_tool({kFtcQuery, "--udb", zeros, "--commit", "中国", "--iterate"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_NE(fresh.out.find("words 1\n"), std::string::npos) << fresh.out;
    EXPECT_EQ(read_file(zeros).compare(0, 4, std::string("FTD\0", 4)), 0);
}

TEST(FtcQueryUdbFile, DamagedAlphabeticDictionaryIsRefusedAndKept)
{
    Folder folder;
    const std::string image = folder.path("alpha.ldb");
    write_file(image, alpha_ldb_write(alpha_source({{u"hello", 50}, {u"world", 40}, {u"help", 30}})));
    const std::string file = folder.path("alpha.udb");
    const std::vector<std::string> engine = {"--lang", std::to_string(kAlphaLanguage), "--image", image};
    std::vector<std::string> argv = {kFtcQuery, "--udb", file, "--commit", "lord", "--commit", "plod"};
    argv.insert(argv.end(), engine.begin(), engine.end());
    ToolResult made = run_tool(argv);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string saved = read_file(file);
    ASSERT_EQ(saved.size(), 32768u);

    // A word the file holds is found again: committing it answers 1 with 0x100.
    argv = {kFtcQuery, "--udb", file, "--commit", "lord", "--flags", "0x100"};
    argv.insert(argv.end(), engine.begin(), engine.end());
    ToolResult again = run_tool(argv);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("commit lord 1\n"), std::string::npos) << again.out;

    std::vector<std::string> listing = {"--use-rate"};
    listing.insert(listing.end(), engine.begin(), engine.end());
    expect_refused(folder, saved, listing);
}

}  // namespace
