// ftc-query's user-dictionary file: a saved dictionary that the engine
// would only re-initialise (a damaged header, a cut file) or that its load
// refuses (damaged tables, counts that do not add up), and an empty file,
// are refused with one line in words that names the file and exit 1, and the
// file keeps its bytes; a zeroed or missing file still becomes an empty
// dictionary. The Chinese engine and the alphabetic one (--lang) take the
// same road. A file written is synced.
#include "tests/ft/fto/fto_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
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

const char kDamaged[] = "the user dictionary is damaged";
const char kEmpty[] = "the file is empty, no user dictionary";

// What a file of a size that is no multiple of 4 is refused with.
std::string odd_size(size_t bytes)
{
    return "its size, " + std::to_string(bytes) + " bytes, is no multiple of 4, as a user dictionary's is";
}

// The one line a refused file gets.
std::string refusal(const std::string& file, const char* why)
{
    return "ftc-query: " + file + ": " + why + "; the file is left as it is\n";
}

// `bytes` as the file, run with `args` after --udb FILE: exit 1, the line
// that says why, nothing on stdout, and the file as it was.
void expect_refused_as(const std::string& file, const std::string& bytes, const std::vector<std::string>& args,
                       const char* why)
{
    write_file(file, bytes);
    std::vector<std::string> argv = {kFtcQuery, "--udb", file};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult r = run_tool(argv);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, refusal(file, why));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(read_file(file) == bytes) << "the file was written";
    EXPECT_EQ(::access((file + ".new").c_str(), F_OK), -1);
}

// Every damage of a saved dictionary, run with `listing` over the file.
void expect_refused(const Folder& folder, const std::string& saved, const std::vector<std::string>& listing)
{
    ASSERT_EQ(saved.size(), 32768u);
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        expect_refused_as(folder.path("damaged.udb"), damaged(saved, d), listing, kDamaged);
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

// Damaged tables, cut files the header cannot be laid over again, fields out
// of range and items that do not add up are refused by the load itself; each
// is said in the words of a damaged header (a size that is no multiple of 4
// in words of its own), even by a run that would commit. An empty file holds
// no dictionary at all and is said to be empty.
TEST(FtcQueryUdbFile, EveryRefusedChineseDictionaryIsSaidInWordsAndKept)
{
    Folder folder;
    const std::string file = folder.path("my.udb");
    ToolResult made =
        run_tool({kFtcQuery, "--udb", file, "--commit", "国中", "--select", "中", "--select", "国", "--commit-cands"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string saved = read_file(file);
    ASSERT_EQ(saved.size(), 32768u);
    constexpr uint32_t words = 0, links = 1;  // the tables as laid out
    ASSERT_EQ(ftd_get_u32(saved, ftd_table_field_at(links, FTD_COUNT)), 1u) << "one link phrase";

    using Change = std::function<void(std::string&)>;
    auto set = [](uint32_t at, uint32_t value) -> Change { return [=](std::string& b) { ftd_put_u32(b, at, value); }; };
    auto add = [](uint32_t at, uint32_t delta) -> Change {
        return [=](std::string& b) { ftd_put_u32(b, at, ftd_get_u32(b, at) + delta); };
    };
    auto tables = [](std::vector<uint32_t> order) -> Change {
        return [=](std::string& b) { b = ftd_with_tables(b, order); };
    };
    auto cut = [](size_t size) -> Change { return [=](std::string& b) { b.resize(size); }; };
    // The first item of the word table, the first entry of the link index.
    auto word_item = [](const std::string& b) { return ftd_get_u32(b, ftd_table_field_at(words, FTD_OFFSET)); };
    auto link_entry = [](const std::string& b) { return ftd_get_u32(b, ftd_table_field_at(links, FTD_OFFSET)); };
    const struct {
        const char* what;
        Change damage;
        std::string why = kDamaged;
    } rows[] = {
        {"the link table labelled a word table", set(ftd_table_field_at(links, FTD_TYPE), 0x1010)},
        {"the word table labelled a link table", set(ftd_table_field_at(words, FTD_TYPE), 0x1011)},
        {"a table of an unknown type", set(ftd_table_field_at(links, FTD_TYPE), 0x1012)},
        {"the link table before the word table", tables({1, 0})},
        {"a word table twice", tables({0, 1, 0})},
        {"a link table twice", tables({0, 1, 1})},
        {"a link table alone", tables({1})},
        {"cut below the smallest block", cut(8188)},
        {"cut to 100 bytes", cut(100)},
        {"cut to a size that is no multiple of 4", cut(20001), odd_size(20001)},
        // Re-laid to its size, the link table would end in a length that no
        // later run takes: the words would be written where none can read them.
        {"a byte appended", [](std::string& b) { b += '\0'; }, odd_size(32769)},
        {"a table offset past the block", set(ftd_table_field_at(words, FTD_OFFSET), 40000)},
        {"a table offset that is no multiple of 4", add(ftd_table_field_at(words, FTD_OFFSET), 2)},
        {"a table length past the block", add(ftd_table_field_at(links, FTD_LENGTH), 4)},
        {"a table of an input mode the language lacks", set(ftd_table_field_at(words, FTD_MODE), 14)},
        {"three tables counted", set(FTD_TABLE_COUNT_AT, 3)},
        {"a table count near 4 G", set(FTD_TABLE_COUNT_AT, 0xFFFFFFFFu)},
        {"one word more than the items", add(ftd_table_field_at(words, FTD_COUNT), 1)},
        {"links beyond their capacity", set(ftd_table_field_at(links, FTD_COUNT), 1750)},
        {"words used past half the length", set(ftd_table_field_at(words, FTD_USED), 8161)},
        {"words used beyond the items", add(ftd_table_field_at(words, FTD_USED), 1)},
        {"an item longer than the units", [&](std::string& b) { b[word_item(b)] = 7; }},  // eight characters
        {"a link index and text past the table", set(ftd_table_field_at(links, FTD_AUX), 5000)},
        {"link text used beyond the entries", add(ftd_table_field_at(links, FTD_USED), 1)},
        {"a link text past the start of the area", [&](std::string& b) { add(link_entry(b), 1)(b); }},
        {"a link of frequency 0", [&](std::string& b) {
             ftd_put_u32(b, link_entry(b), ftd_get_u32(b, link_entry(b)) & 0x03FFFFFFu);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string bytes = saved;
        row.damage(bytes);
        ASSERT_NE(bytes, saved);
        expect_refused_as(file, bytes, {"--commit", "长城", "--iterate"}, row.why.c_str());
    }

    // Whatever the run would do, an empty file is not filled.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--commit", "长城", "--iterate"},
                                                 std::vector<std::string>{"zhongguo"}}) {
        SCOPED_TRACE(args.front());
        expect_refused_as(folder.path("empty.udb"), "", args, kEmpty);
    }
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

// A table relabelled as the other table's type (the Chinese link table as
// a second word table, the alphabetic upper-case alphabet as a second word
// table) is refused as damaged, a commit over it writes nothing, and with
// the label put back the file holds its words.
TEST(FtcQueryUdbFile, ARelabelledTableIsRefusedAndACommitDoesNotWriteOverIt)
{
    Folder folder;
    const std::string image = folder.path("alpha.ldb");
    write_file(image, alpha_ldb_write(alpha_source({{u"hello", 50}, {u"world", 40}, {u"help", 30}})));
    const std::vector<std::string> alphabetic = {"--lang", std::to_string(kAlphaLanguage), "--image", image};
    struct Case {
        const char* engine;
        std::vector<std::string> engine_args;
        std::vector<std::string> make;
        uint32_t table;
        uint32_t type;
        std::vector<std::string> held;  // a run that shows the words held
        const char* holds;
        const char* commit;
    } cases[] = {
        {"Chinese", {}, {"--commit", "国中", "--select", "中", "--select", "国", "--commit-cands"}, 1, 0x1010,
         {"--iterate"}, "words 2\n", "人民"},
        {"alphabetic", alphabetic, {"--commit", "lord", "--commit", "plod"}, 1, 0x2003,
         {"--commit", "lord", "--flags", "0x100"}, "commit lord 1\n", "hold"},
    };
    auto run = [](const std::string& file, const Case& c, std::vector<std::string> args) {
        std::vector<std::string> argv = {kFtcQuery, "--udb", file};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), c.engine_args.begin(), c.engine_args.end());
        return run_tool(argv);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        const std::string file = folder.path(std::string(c.engine) + ".udb");
        ToolResult made = run(file, c, c.make);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        const std::string saved = read_file(file);
        const uint32_t type_at = ftd_table_field_at(c.table, FTD_TYPE);
        const uint32_t type = ftd_get_u32(saved, type_at);
        ASSERT_NE(type, c.type);
        std::string damaged = saved;
        ftd_put_u32(damaged, type_at, c.type);
        for (std::vector<std::string> args : {c.held, std::vector<std::string>{"--commit", c.commit}}) {
            args.insert(args.end(), c.engine_args.begin(), c.engine_args.end());
            expect_refused_as(file, damaged, args, kDamaged);
        }
        std::string mended = read_file(file);
        ftd_put_u32(mended, type_at, type);
        write_file(file, mended);
        ToolResult held = run(file, c, c.held);
        EXPECT_EQ(held.status, 0) << held.err;
        EXPECT_NE(held.out.find(c.holds), std::string::npos) << held.out;
    }
}

// The new file is synced before it replaces the old one, and the folder
// after, so that a cut leaves one of them whole.
TEST(FtcQueryUdbFile, TheNewFileAndItsFolderAreSyncedAroundTheRename)
{
    if (!tool_exists("strace"))
        GTEST_SKIP() << "strace missing";
    Folder folder;
    const std::string file = folder.path("my.udb");
    const std::string trace = folder.path("calls.trace");
    // LeakSanitizer cannot run under ptrace.
    ToolResult r = run_tool({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-y", "-e",
                             "trace=fsync,fdatasync,rename,renameat,renameat2", "-e", "signal=none", "-o", trace,
                             kFtcQuery, "--udb", file, "--commit", "中国"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(read_file(file).size(), 32768u);
    std::vector<std::string> lines;
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    auto first = [&](const std::string& call, const std::string& naming) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(call) != std::string::npos && lines[i].find(naming) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    };
    const int file_synced = first("fsync(", "<" + file + ".new>");
    const int renamed = first("rename", "my.udb.new");
    const int folder_synced = first("fsync(", "<" + file.substr(0, file.rfind('/')) + ">");
    const std::string calls = read_file(trace);
    EXPECT_GE(file_synced, 0) << calls;
    EXPECT_GT(renamed, file_synced) << calls;
    EXPECT_GT(folder_synced, renamed) << calls;
}

}  // namespace
