// The lock rule kept true: every lock of the player is a kq_ lock or a POSIX
// mutex taken through system/base/lock_holder.h, so that any function may
// assert its caller's lock. The check reads the tracked sources and names
// each line that takes a lock past the record.
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Left out by name: the record itself; the engines and the keypad, which
// link nothing of the player (they hold no lock today); the ALSA plugins in
// "standalone" folders, which other programs load; and the programs around
// the player (tests, benchmarks, fuzz targets, host tools), whose locks no
// player function asserts.
const char* const kLeftOut[] = {
    "system/base/lock_holder.h", "system/base/lock_holder.cpp", "ft/", "keypad/", "tests/", "bench/", "fuzz/", "tools/",
};

bool is_source(const std::string& path)
{
    for (const char* suffix : {".cpp", ".cc", ".c", ".h", ".hpp"}) {
        const size_t n = std::char_traits<char>::length(suffix);
        if (path.size() > n && path.compare(path.size() - n, n, suffix) == 0)
            return true;
    }
    return false;
}

bool rule_covers(const std::string& path)
{
    if (!is_source(path) || path.find("/standalone/") != std::string::npos)
        return false;
    for (const char* out : kLeftOut) {
        const std::string name(out);
        if (name.back() == '/' ? path.compare(0, name.size(), name) == 0 : path == name)
            return false;
    }
    return true;
}

// Locks taken past the record: the standard mutexes (a kq_ type notes its
// holder) and the POSIX calls that take, give back or wait on a lock.
const char* const kBareLocks[] = {
    "std::mutex",
    "std::timed_mutex",
    "std::recursive_mutex",
    "std::recursive_timed_mutex",
    "std::shared_mutex",
    "std::shared_timed_mutex",
    "pthread_mutex_lock",
    "pthread_mutex_trylock",
    "pthread_mutex_timedlock",
    "pthread_mutex_clocklock",
    "pthread_mutex_unlock",
    "pthread_cond_wait",
    "pthread_cond_timedwait",
    "pthread_cond_clockwait",
    "pthread_rwlock_rdlock",
    "pthread_rwlock_wrlock",
    "pthread_rwlock_tryrdlock",
    "pthread_rwlock_trywrlock",
    "pthread_rwlock_timedrdlock",
    "pthread_rwlock_timedwrlock",
    "pthread_rwlock_unlock",
    "pthread_spin_lock",
    "pthread_spin_trylock",
    "pthread_spin_unlock",
};

bool identifier_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Offence {
    int line;
    std::string what;
};

// The code of a source with its comments and the insides of its string and
// character literals blanked (lines kept), so that only code is matched.
std::string code_of(const std::string& text)
{
    std::string code = text;
    enum { plain, line_comment, block_comment, string, character } state = plain;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state) {
        case plain:
            if (c == '/' && next == '/')
                state = line_comment;
            else if (c == '/' && next == '*')
                state = block_comment;
            else if (c == '"')
                state = string;
            else if (c == '\'' && !(i > 0 && identifier_char(text[i - 1])))  // not a digit separator
                state = character;
            else
                continue;
            code[i] = ' ';
            break;
        case line_comment:
            if (c == '\n')
                state = plain;
            else
                code[i] = ' ';
            break;
        case block_comment:
            if (c == '*' && next == '/') {
                code[i] = code[i + 1] = ' ';
                ++i;
                state = plain;
            } else if (c != '\n') {
                code[i] = ' ';
            }
            break;
        case string:
        case character:
            if (c == '\\' && next != '\0' && next != '\n') {
                code[i] = code[i + 1] = ' ';
                ++i;
            } else if ((state == string && c == '"') || (state == character && c == '\'') || c == '\n') {
                code[i] = c == '\n' ? '\n' : ' ';
                state = plain;
            } else {
                code[i] = ' ';
            }
            break;
        }
    }
    return code;
}

// Each bare lock in a source, by line (from 1).
std::vector<Offence> bare_locks_in(const std::string& text)
{
    std::vector<Offence> found;
    std::istringstream lines(code_of(text));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        for (const char* bare : kBareLocks) {
            const std::string name(bare);
            for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
                const bool starts = at == 0 || !identifier_char(line[at - 1]);
                const size_t end = at + name.size();
                const bool ends = end == line.size() || !identifier_char(line[end]);
                if (starts && ends)
                    found.push_back({number, name});
            }
        }
    }
    return found;
}

std::vector<std::string> tracked_files(const std::string& root)
{
    std::vector<std::string> files;
    ToolResult listed = run_tool({"git", "-C", root, "ls-files", "-z"});
    if (listed.status == 0) {
        std::string name;
        for (char c : listed.out) {
            if (c != '\0') {
                name += c;
            } else {
                files.push_back(name);
                name.clear();
            }
        }
        return files;
    }
    // Not a checkout (an unpacked copy of the tree): every file but the build
    // trees and the hidden folders.
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string leaf = it->path().filename().string();
        if (it->is_directory() && (leaf.rfind("build", 0) == 0 || leaf[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files.push_back(fs::relative(it->path(), root).generic_string());
    }
    return files;
}

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(LockRuleTest, EveryLockOfThePlayerIsTakenThroughTheLockRecord)
{
    const std::string root = KQ_SOURCE_DIR;
    const std::vector<std::string> files = tracked_files(root);
    int covered = 0;
    std::string offences;
    for (const std::string& path : files) {
        if (!rule_covers(path))
            continue;
        ++covered;
        for (const Offence& o : bare_locks_in(read_whole(root + "/" + path)))
            offences += path + ":" + std::to_string(o.line) + ": " + o.what + "\n";
    }
    // The player's sources were found: a check of nothing passes nothing.
    EXPECT_GT(covered, 300) << "sources covered of " << files.size() << " listed";
    EXPECT_EQ(offences, "") << "take these locks through system/base/lock_holder.h (kq_mutex, kq_timed_mutex, "
                               "kq_shared_mutex, kq_pthread_lock, kq_pthread_guard, kq_pthread_cond_wait ...):\n"
                            << offences;
}

// The same matcher on planted lines: each way of taking a lock past the
// record is caught, and the record's own calls, names that only contain a
// bare call's name, comments and strings are not.
TEST(LockRuleTest, TheMatcherCatchesEachBareLockAndPassesTheRecordsOwn)
{
    struct Case {
        const char* text;
        std::vector<std::string> caught;
    };
    const Case cases[] = {
        {"std::mutex lock;", {"std::mutex"}},
        {"    static std::mutex lock;  // guards nothing", {"std::mutex"}},
        {"std::lock_guard<std::mutex> hold(lock);", {"std::mutex"}},
        {"std::unique_lock<std::mutex> hold(g.lock);", {"std::mutex"}},
        {"std::scoped_lock<std::mutex, std::mutex> both(a, b);", {"std::mutex", "std::mutex"}},
        {"std::timed_mutex scenario_work;", {"std::timed_mutex"}},
        {"std::lock_guard<std::timed_mutex> working(scenario_work);", {"std::timed_mutex"}},
        {"std::recursive_mutex r; std::recursive_timed_mutex t;", {"std::recursive_mutex", "std::recursive_timed_mutex"}},
        {"std::shared_lock<std::shared_mutex> hold(slots_lock);", {"std::shared_mutex"}},
        {"using lock_type = ::std::mutex;", {"std::mutex"}},
        {"pthread_mutex_lock(&g_volume_mutex);", {"pthread_mutex_lock"}},
        {"    pthread_mutex_unlock(&queue->mutex);", {"pthread_mutex_unlock"}},
        {"if (pthread_mutex_trylock(&m) == 0)", {"pthread_mutex_trylock"}},
        {"pthread_mutex_timedlock(&m, &deadline);", {"pthread_mutex_timedlock"}},
        {"::pthread_mutex_lock(&m);", {"pthread_mutex_lock"}},
        {"pthread_cond_wait(&sem->condition, &sem->mutex);", {"pthread_cond_wait"}},
        {"waited = pthread_cond_timedwait(&q->ready, &q->mutex, deadline);", {"pthread_cond_timedwait"}},
        {"auto take = &pthread_mutex_lock;", {"pthread_mutex_lock"}},
        {"pthread_rwlock_wrlock(&table); pthread_spin_lock(&spin);", {"pthread_rwlock_wrlock", "pthread_spin_lock"}},
        {"x = 1; /* a comment */ pthread_mutex_lock(&m);", {"pthread_mutex_lock"}},
        {"const char* s = \"a \\\" quote\"; std::mutex m;", {"std::mutex"}},
        {"int n = 1'000; std::mutex m;", {"std::mutex"}},
        // Allowed.
        {"kq_mutex lock;  // guards pending", {}},
        {"std::lock_guard<kq_mutex> hold(lock);", {}},
        {"std::unique_lock<kq_timed_mutex> hold(m, std::chrono::milliseconds(5));", {}},
        {"std::shared_lock<kq_shared_mutex> hold(slots_lock);", {}},
        {"kq_noted_mutex<std::mutexes> m;", {}},
        {"kq_pthread_lock(&g_volume_mutex); kq_pthread_unlock(&g_volume_mutex);", {}},
        {"kq_pthread_trylock(&m); kq_pthread_cond_wait(&c, &m); kq_pthread_cond_timedwait(&c, &m, &t);", {}},
        {"kq_pthread_guard lock(priv->flush_mutex);", {}},
        {"pthread_mutex_init(&m, nullptr); pthread_mutex_destroy(&m); pthread_cond_signal(&c);", {}},
        {"pthread_cond_broadcast(&c); pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;", {}},
        {"int my_pthread_mutex_lock_count = 0; void pthread_mutex_locked_here();", {}},
        {"// not std::mutex: a kq_mutex, taken as pthread_mutex_lock would be", {}},
        {"/* std::mutex */ kq_mutex m;", {}},
        {"trace(\"pthread_mutex_lock failed\"); char c = '\"';", {}},
        {"std::condition_variable_any changed; kq_condition_variable wake;", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> caught;
        for (const Offence& o : bare_locks_in(c.text)) {
            EXPECT_EQ(o.line, 1) << c.text;
            caught.push_back(o.what);
        }
        std::sort(caught.begin(), caught.end());
        std::vector<std::string> expected = c.caught;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(caught, expected) << c.text;
    }

    // Over several lines: a block comment that spans them hides what it
    // holds; the lines after it count again, and each offence has its line.
    const std::vector<Offence> found = bare_locks_in("kq_mutex a;\n"
                                                     "/* the old form:\n"
                                                     "   std::mutex a;\n"
                                                     "   pthread_mutex_lock(&m); */\n"
                                                     "std::mutex b;\n"
                                                     "const char* s = \"unended\n"
                                                     "pthread_mutex_unlock(&m);\n");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].line, 5);
    EXPECT_EQ(found[0].what, "std::mutex");
    EXPECT_EQ(found[1].line, 7);
    EXPECT_EQ(found[1].what, "pthread_mutex_unlock");
}

// Which files the rule covers: the player's layers and its stand-ins, with
// the record, the engines, the keypad, the plugins and the programs around
// the player left out by name.
TEST(LockRuleTest, TheRuleCoversThePlayersSourcesAndLeavesOutWhatCannotUseTheRecord)
{
    const struct {
        const char* path;
        bool covered;
    } cases[] = {
        {"playback/engine/audio_dec_process.cpp", true},
        {"omx/omx_base_port.h", true},
        {"omx/tsem.cpp", true},
        {"platform/board/system_clock.cpp", true},
        {"platform/swf_engine/swf_engine.cpp", true},
        {"system/base/message_queue.cpp", true},
        {"system/main.cpp", true},
        {"ext_libs/alac/ALACDecoder.cpp", true},
        {"common_api/cdk/src/container/audio/aiff/aiff_reader.c", true},
        {"system/base/lock_holder.h", false},
        {"system/base/lock_holder.cpp", false},
        {"system/base/lock_holder_extra.h", true},
        {"ft/ftc/ftc_api.cpp", false},
        {"keypad/Hiragana.cpp", false},
        {"platform/board/alsa/standalone/pcm_kqpaced.c", false},
        {"tests/system/base/lock_holder_test.cpp", false},
        {"bench/handoff_tunnel.h", false},
        {"fuzz/fsc2_args_fuzz.cpp", false},
        {"tools/play.cpp", false},
        {"CONTRIBUTING.md", false},
        {"tests/CMakeLists.txt", false},
        {"scripts/test.sh", false},
        {"software/tests/x.cpp", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule_covers(c.path), c.covered) << c.path;
}
