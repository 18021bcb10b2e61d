// Every host tool that reads a file a user names, given a path it cannot
// take: a directory, a missing file, an unreadable one, an empty one, and for
// the dictionary tools one cut short or of a size no dictionary has. Each is
// refused with one line on standard error that names the path, in words,
// exit status 1, nothing on standard output, the path left as it was and
// nothing written beside it. A missing --udb FILE stays a new dictionary.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class BadPath { directory, missing, unreadable, empty };

const char* name_of(BadPath bad)
{
    switch (bad) {
    case BadPath::directory:
        return "Directory";
    case BadPath::missing:
        return "Missing";
    case BadPath::unreadable:
        return "Unreadable";
    case BadPath::empty:
        return "Empty";
    }
    return "";
}

void PrintTo(BadPath bad, std::ostream* out)
{
    *out << name_of(bad);
}

struct Row {
    const char* program;            // under tools/
    // {in} is the path named, {device_in} the same as a player path, {dir}
    // the folder it is in, {out} the output, {listing} a listing naming {in}.
    std::vector<std::string> args;
    // The line for an empty {in}, or nullptr where an empty input is taken
    // (no samples, no script, no words).
    const char* empty;
    // The line for the other bad paths, {reason} the system's words.
    const char* line = "{program}: {in}: {reason}";
    bool new_when_missing = false;  // a missing {in} is a new file, as --udb's help says
};

const char kUdbEmpty[] = "ftc-query: {in}: the file is empty, no user dictionary; the file is left as it is";

const Row kRows[] = {
    {"ftc-query", {"--image", "{in}", "zhong"}, "ftc-query: {in}: empty, no dictionary image (the load answers -5)"},
    {"ftc-query", {"--udb", "{in}", "--iterate"}, kUdbEmpty, "{program}: {in}: {reason}", true},
    {"ftc-query", {"--udb", "{in}", "--commit", "中国"}, kUdbEmpty, "{program}: {in}: {reason}", true},
    {"ftj-query", {"--image", "{in}", "かな"}, "ftj-query: {in}: empty, no dictionary image (the engine answers -5)"},
    {"keypad-query", {"--kana", "--image", "{in}", "ka"},
     "keypad-query: {in}: empty, no dictionary image (the engine answers -5)"},
    {"kj-write", {"basic", "{in}", "{out}"}, "kj-write: {in}: a basic dictionary needs a word"},
    {"kj-write", {"container", "{listing}", "{out}"}, "kj-write: {listing}: {in}: empty, no KJ image",
     "{program}: {listing}: {in}: {reason}"},
    {"make-alpha-ldb", {"-l", "1", "{in}", "{out}"}, nullptr},
    {"make-chinese-ldb", {"--source", "{in}", "{out}"}, "make-chinese-ldb: {in}: no \"...\" line before the entries"},
    {"tak-encode", {"{in}", "{out}"}, "tak-encode: {in} is not a WAV of 8, 16 or 24 bits and 1 to 6 channels"},
    {"ape-encode", {"{in}", "{out}"}, "ape-encode: {in}: needs a 16-bit stereo PCM WAV file"},
    {"dsd-write", {"-f", "dsf", "{in}", "{out}"}, nullptr},
    {"dst-encode", {"-c", "2", "{in}", "{out}"}, nullptr},
    {"sacd-image", {"-d", "{in}", "{out}"}, "sacd-image: no frames in {in}"},
    {"sacd-image", {"-f", "{in}", "{out}"}, "sacd-image: no frames in {in}"},
    {"mkswf", {"-o", "{out}", "{in}"}, nullptr},
    {"mkswf", {"-o", "{out}", "-j", "1", "{in}"}, nullptr},
    {"mkswf", {"-o", "{out}", "-t", "1", "{in}"}, "mkswf: {in} is not a JPEG file with a scan"},
    {"mkswf", {"-o", "{out}", "-a", "1", "{in}", "{in}"}, nullptr},
    {"jpeg-to-mls", {"{in}", "{out}"}, "jpeg-to-mls: {in}: not a JPEG file"},
    {"fb-png", {"-o", "{out}", "{in}"}, "fb-png: {in} holds 0 bytes, a 480x800 RGB565 screen needs 768000"},
    // An empty file has no picture: its images are listed as missing.
    {"albumart", {"-o", "{dir}", "{device_in}"}, nullptr, "{program}: {device_in}: {reason}"},
};

std::string replaced(std::string text, const std::string& what, const std::string& by)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
    return text;
}

// The names in a folder.
std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// One row's run in a folder of its own on the root's "/nand2", with the
// listing beside {in}; {out} is never made beforehand.
struct RowRun {
    std::string dir, in, device_in, out, listing;
    std::vector<std::string> argv;

    RowRun(const DeviceRoot& root, int n, const Row& row)
        : dir(root.host("/nand2/row" + std::to_string(n))), in(dir + "/in.mp3"),
          device_in("/nand2/row" + std::to_string(n) + "/in.mp3"), out(dir + "/out.bin"), listing(dir + "/listing.txt")
    {
        std::filesystem::create_directories(dir);
        argv.push_back(built_program(std::string("tools/") + row.program));
        for (const std::string& a : row.args)
            argv.push_back(put_in(a));
        write_file(listing, "slot 0 " + in + "\n");
    }
    std::string put_in(std::string s) const
    {
        s = replaced(replaced(s, "{listing}", listing), "{device_in}", device_in);
        return replaced(replaced(replaced(s, "{in}", in), "{out}", out), "{dir}", dir);
    }
    std::string line(const char* pattern, const char* program, const char* reason) const
    {
        return put_in(replaced(replaced(pattern, "{reason}", reason), "{program}", program)) + "\n";
    }
};

class ToolBadPath : public ::testing::TestWithParam<BadPath> {
protected:
    DeviceRoot root;
};

TEST_P(ToolBadPath, IsRefusedInOneLineNamingItAndNothingIsWritten)
{
    const BadPath bad = GetParam();
    if (bad == BadPath::unreadable && ::geteuid() == 0)
        GTEST_SKIP() << "run as root, which reads a file of mode 000";
    int n = 0;
    for (const Row& row : kRows) {
        if ((bad == BadPath::empty && row.empty == nullptr) || (bad == BadPath::missing && row.new_when_missing))
            continue;
        RowRun run(root, n++, row);
        SCOPED_TRACE(std::string(row.program) + " " + run.argv[1] + " " + run.argv[2]);
        const char* reason = "";
        switch (bad) {
        case BadPath::directory:
            std::filesystem::create_directory(run.in);
            reason = std::strerror(EISDIR);
            break;
        case BadPath::missing:
            reason = std::strerror(ENOENT);
            break;
        case BadPath::unreadable:
            write_file(run.in, "RIFF");
            ::chmod(run.in.c_str(), 0);
            reason = std::strerror(EACCES);
            break;
        case BadPath::empty:
            write_file(run.in, "");
            break;
        }
        const std::set<std::string> before = names_in(run.dir);
        ToolResult r = run_tool(run.argv);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, bad == BadPath::empty ? run.line(row.empty, row.program, "")
                                               : run.line(row.line, row.program, reason));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names_in(run.dir), before) << "a file was written beside {in}";
        struct stat st;
        switch (bad) {
        case BadPath::directory:
            EXPECT_TRUE(std::filesystem::is_directory(run.in) && std::filesystem::is_empty(run.in));
            break;
        case BadPath::missing:
            EXPECT_NE(::stat(run.in.c_str(), &st), 0) << "{in} was made";
            break;
        case BadPath::unreadable:
            ASSERT_EQ(::stat(run.in.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0u);
            ::chmod(run.in.c_str(), 0600);
            EXPECT_EQ(read_file(run.in), "RIFF");
            break;
        case BadPath::empty:
            EXPECT_EQ(read_file(run.in), "");
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolBadPath,
                         ::testing::Values(BadPath::directory, BadPath::missing, BadPath::unreadable, BadPath::empty),
                         [](const ::testing::TestParamInfo<BadPath>& info) { return name_of(info.param); });

// A missing --udb FILE is a new dictionary, as the help says: the run
// answers from an empty one and leaves FILE as a 32768-byte block.
TEST(ToolBadPathUdb, AMissingUserDictionaryIsANewOne)
{
    DeviceRoot root;
    const std::string file = root.dir() + "/new.udb";
    ToolResult r = run_tool({built_program("tools/ftc-query"), "--udb", file, "--iterate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "words 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(file).size(), 32768u);
}

// Dictionary files cut short or of a size no dictionary has: the line says
// what is wrong before the engine's answer, and the file keeps its bytes.
TEST(ToolBadPathUdb, CutAndOddSizedDictionariesAreSaidInWordsAndKept)
{
    DeviceRoot root;
    const std::string saved_file = root.dir() + "/saved.udb";
    ToolResult made = run_tool({built_program("tools/ftc-query"), "--udb", saved_file, "--commit", "中国"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string saved = read_file(saved_file);
    ASSERT_EQ(saved.size(), 32768u);
    const std::string chinese = read_file(std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin");
    const std::string japanese = read_file(std::string(KQ_SOURCE_DIR) + "/keypad/dict/japanese_ldb.bin");
    const struct {
        const char* program;
        std::vector<std::string> args;  // {in} is the file
        std::string bytes;
        std::string words;  // after "PROGRAM: {in}: "; {N} stands for a byte count past the cut
    } rows[] = {
        {"ftc-query", {"--udb", "{in}", "--iterate"}, saved.substr(0, 20001),
         "its size, 20001 bytes, is no multiple of 4, as a user dictionary's is; the file is left as it is"},
        {"ftc-query", {"--udb", "{in}", "--commit", "长城"}, saved + '\0',
         "its size, 32769 bytes, is no multiple of 4, as a user dictionary's is; the file is left as it is"},
        {"ftc-query", {"--image", "{in}", "zhong"}, chinese.substr(0, 1001),
         "cut short: its header gives " + std::to_string(chinese.size()) +
             " bytes, the file holds 1001 (the load answers -5)"},
        {"ftc-query", {"--image", "{in}", "zhong"}, chinese.substr(0, 41),
         "too short for a dictionary image (41 bytes) (the load answers -5)"},
        {"ftc-query", {"--image", "{in}", "zhong"}, japanese,
         "not a main dictionary image of language 135 (the load answers -5)"},
        {"ftc-query", {"--lang", "137", "--image", "{in}", "zhong"}, chinese,
         "a dictionary image of language 135, not 137 (the load answers -5)"},
        {"ftj-query", {"--image", "{in}", "かな"}, japanese.substr(0, 100001),
         "cut short: its dictionaries reach byte {N}, the file holds 100001 (the engine answers -5)"},
        {"ftj-query", {"--image", "{in}", "かな"}, japanese.substr(0, 267),
         "too short for a Japanese dictionary image (267 bytes) (the engine answers -5)"},
        {"keypad-query", {"--kana", "--image", "{in}", "ka"}, chinese,
         "not a Japanese dictionary image (the engine answers -5)"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string dir = root.dir() + "/row" + std::to_string(n++);
        const std::string in = dir + "/in.bin";
        write_file(in, row.bytes);
        std::vector<std::string> argv = {built_program(std::string("tools/") + row.program)};
        for (const std::string& a : row.args)
            argv.push_back(a == "{in}" ? in : a);
        SCOPED_TRACE(std::string(row.program) + " " + row.words);
        ToolResult r = run_tool(argv);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string line = std::string(row.program) + ": " + in + ": " + row.words + "\n";
        const size_t n_at = line.find("{N}");
        if (n_at == std::string::npos) {
            EXPECT_EQ(r.err, line);
        } else {
            // Where the image's dictionaries end: past the cut, within the whole image.
            const std::string after = line.substr(n_at + 3);
            const bool framed = r.err.compare(0, n_at, line, 0, n_at) == 0 && r.err.size() > n_at + after.size() &&
                                r.err.compare(r.err.size() - after.size(), after.size(), after) == 0;
            EXPECT_TRUE(framed) << r.err << "in place of\n" << line;
            if (framed) {
                const std::string number = r.err.substr(n_at, r.err.size() - after.size() - n_at);
                const unsigned long long reach = std::strtoull(number.c_str(), nullptr, 10);
                EXPECT_GT(reach, row.bytes.size()) << number;
                EXPECT_LE(reach, japanese.size()) << number;
            }
        }
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(read_file(in) == row.bytes) << "the file was written";
        EXPECT_EQ(names_in(dir), std::set<std::string>{"in.bin"}) << "a file was written beside it";
    }
}

// A block size that is no multiple of 4 is refused before anything is
// read or written: a missing FILE is not made, a saved one is kept.
TEST(ToolBadPathUdb, AnExpandToASizeNoDictionaryHasWritesNothing)
{
    DeviceRoot root;
    const std::string file = root.dir() + "/my.udb";
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "a saved dictionary" : "a missing file");
        if (saved) {
            ASSERT_EQ(run_tool({built_program("tools/ftc-query"), "--udb", file, "--commit", "中国"}).status, 0);
        }
        const std::string before = saved ? read_file(file) : "";
        for (const char* size : {"32770", "4294967295"}) {
            ToolResult r = run_tool({built_program("tools/ftc-query"), "--udb", file, "--expand", size});
            EXPECT_EQ(r.status, 2) << size;
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                      std::string("ftc-query: --expand: ") + size + " is no multiple of 4, as a user dictionary's size is");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(std::filesystem::exists(file), saved) << size;
            if (saved) {
                EXPECT_TRUE(read_file(file) == before) << size;
            }
            EXPECT_EQ(names_in(root.dir()).count("my.udb.new"), 0u);
        }
    }
}

// tags prints the reader's record for every FILE, as scripts read it; a
// FILE that cannot be read at all is also said in words on standard error.
TEST(ToolBadPathTags, AFileThatCannotBeReadIsSaidInWordsBesideItsRecord)
{
    DeviceRoot root;
    root.make_dir("/nand2/album.mp3");
    const struct {
        const char* path;
        const char* words;
    } rows[] = {
        {"/nand2/album.mp3", "tags: /nand2/album.mp3: Is a directory\n"},
        {"/nand2/gone.mp3", "tags: /nand2/gone.mp3: No such file or directory\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        ToolResult r = run_tool({built_program("tools/tags"), row.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.words);
        EXPECT_EQ(r.out.find(std::string("path ") + row.path + "\nresult -1\n"), 0u) << r.out;
    }
}

}  // namespace
