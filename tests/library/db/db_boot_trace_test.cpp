// The player's start-up build watched by strace: which entries of the music
// trees it lstats and which music files it opens at a second start, at the
// user's rebuild, without the music list and without the card's database;
// and a player killed in a build's tag phase, whose next start rebuilds.
#include "library/db/db.h"

#include "system/settings/setting.h"
#include "tests/support/board_files.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/library_tree.h"
#include "tests/support/player_label.h"
#include "tests/support/player_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/tag_db_fixtures.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// What one start of the player did to the trees.
struct Boot {
    bool launched = false;  // the UI started: the start-up build completed
    std::set<std::string> lstat;  // device paths
    std::set<std::string> opened;
    std::set<std::string> written;
    std::string out;
};

// The path of a call, its escapes undone (strace writes a byte beyond ASCII
// as \ooo).
std::string quoted_path(const std::string& line, const std::string& call)
{
    const size_t at = line.find(call + "(AT_FDCWD, \"");
    if (at == std::string::npos)
        return "";
    std::string path;
    for (size_t i = at + call.size() + 12; i < line.size() && line[i] != '"'; i++) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            path += line[i];
        } else if (line[i + 1] >= '0' && line[i + 1] <= '7') {
            int value = 0;
            size_t digits = 0;
            for (; digits < 3 && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '7'; digits++, i++)
                value = value * 8 + (line[i + 1] - '0');
            path += static_cast<char>(value);
        } else {
            path += line[++i];
        }
    }
    return path;
}

// The player's pid: the child of strace that runs the program (strace may
// fork probes of its own first); -1 when none shows within the wait.
pid_t player_under(pid_t strace, const std::string& program)
{
    pid_t found = -1;
    wait_until([&] {
        std::ifstream in("/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children");
        for (pid_t child; in >> child;) {
            char exe[4096];
            const std::string link = "/proc/" + std::to_string(child) + "/exe";
            const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
            char real[4096];
            if (n > 0 && ::realpath(program.c_str(), real) != nullptr && std::string(exe, static_cast<size_t>(n)) == real) {
                found = child;
                return true;
            }
        }
        return false;
    }, 20000);
    return found;
}

class BootTraceTest : public DeviceRootTest {
protected:
    std::vector<std::string> songs;
    std::set<std::string> entries;  // every file and folder of the trees, as device paths

    void SetUp() override
    {
        ASSERT_TRUE(tool_exists("strace")) << "scripts/install-deps.sh installs strace";
        ASSERT_TRUE(install_board_files(root));
        songs = make_library_tree(root, {"nand2", "sd"}, {.pictures = pictures()});
        root.write("/sys/class/mmc_host/mmc1/device/sd_attach", "1\n");
        std::string system_settings(32000, '\0');
        system_settings[0] = 100;
        root.write("/nand1/system_setting.cfg", system_settings);
        root.write("/nand1/system_setting.cfg.bk", system_settings);
        root.write("/nand2/ui.swf", swf_write_movie("", swf_write_options{}));
        for (const char* storage : {"/nand2", "/sd"}) {
            const ToolResult r = run_tool({"find", root.host(storage), "-mindepth", "1", "-path",
                                           root.host("/nand2/System"), "-prune", "-o", "-print"});
            std::istringstream in(r.out);
            for (std::string line; std::getline(in, line);)
                if (line != root.host("/nand2/ui.swf"))
                    entries.insert(line.substr(root.dir().size()));
        }
        ASSERT_GT(entries.size(), songs.size());
    }
    virtual int pictures() const { return 0; }

    // One start: until the UI starts, then SIGTERM; or SIGKILL once `kill_when` holds.
    Boot boot(bool traced, const std::function<bool()>& kill_when = nullptr)
    {
        const std::string out = root.dir() + "/player.out", trace = root.dir() + "/player.strace",
                          swf_trace = root.dir() + "/player.swf.jsonl";
        ::unlink(swf_trace.c_str());
        PlayerOptions options{.env = {{"KQ_SWF_TRACE", swf_trace}}};
        if (traced)
            // One file per thread: a call that two threads interleave is never split.
            options.wrapper = {"strace", "-ff", "-e", "trace=openat,newfstatat", "-o", trace};
        PlayerProcess process(out, options);
        const pid_t target = traced ? player_under(process.pid(), built_program("player")) : process.pid();
        Boot b;
        // Never a broad kill: without the player's own id, strace itself is ended.
        if (target <= 0) {
            ADD_FAILURE() << "the player under strace was not found";
            process.kill();
            return b;
        }
        process.set_player_pid(target);
        if (kill_when) {
            const bool caught = wait_until(kill_when, 60000);
            process.kill();
            EXPECT_TRUE(caught) << read_file(out);
        } else {
            b.launched = wait_until(
                [&] { return std::ifstream(swf_trace).good() && read_file(swf_trace).find("\"s3wi_createFromMemory\"") != std::string::npos; },
                60000, std::chrono::milliseconds(20));
            b.launched ? process.stop(30000) : process.kill();
        }
        b.out = read_file(out);
        if (!traced)
            return b;
        const ToolResult listed = run_tool({"find", root.dir(), "-maxdepth", "1", "-name", "player.strace.*"});
        std::istringstream files(listed.out);
        std::string lines_of_all;
        for (std::string file; std::getline(files, file);) {
            lines_of_all += read_file(file);
            ::unlink(file.c_str());
        }
        std::istringstream in(lines_of_all);
        for (std::string line; std::getline(in, line);) {
            for (const char* call : {"newfstatat", "openat"}) {
                std::string path = quoted_path(line, call);
                if (path.rfind(root.dir(), 0) != 0)
                    continue;
                path = path.substr(root.dir().size());
                if (std::string(call) == "newfstatat" && line.find("AT_SYMLINK_NOFOLLOW") != std::string::npos)
                    b.lstat.insert(path);
                if (std::string(call) == "openat") {
                    b.opened.insert(path);
                    if (line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos)
                        b.written.insert(path);
                }
            }
        }
        return b;
    }
    std::set<std::string> entries_under(const std::string& storage) const
    {
        std::set<std::string> out;
        for (const std::string& e : entries)
            if (e.rfind(storage + "/", 0) == 0)
                out.insert(e);
        return out;
    }
    // The entries of `want` that are not in `got`.
    static std::set<std::string> missing(const std::set<std::string>& want, const std::set<std::string>& got)
    {
        std::set<std::string> out;
        for (const std::string& e : want)
            if (got.count(e) == 0)
                out.insert(e);
        return out;
    }
    static std::set<std::string> both(const std::set<std::string>& a, const std::set<std::string>& b)
    {
        std::set<std::string> out;
        for (const std::string& e : a)
            if (b.count(e) != 0)
                out.insert(e);
        return out;
    }
    std::set<std::string> music_opened(const Boot& b) const
    {
        return both(b.opened, std::set<std::string>(songs.begin(), songs.end()));
    }
    std::string tag_count() const
    {
        return sqlite_cli(root.host("/nand2/System/.TAGDB/tag.db"), "SELECT COUNT(*) FROM audio;");
    }
    void remove(const std::vector<std::string>& device_paths) const
    {
        for (const std::string& p : device_paths)
            ASSERT_EQ(::unlink(root.host(p).c_str()), 0) << p;
    }
};

const std::set<std::string> kNone;

}  // namespace

PLAYER_TEST_F(BootTraceTest, ASecondStartLoadsAndTheUsersRebuildOpensNoMusicFile)
{
    const Boot first = boot(false);
    ASSERT_TRUE(first.launched) << first.out;
    ASSERT_EQ(tag_count(), std::to_string(songs.size()) + "\n");
    EXPECT_NE(first.out.find("FOPEN RETURN FILE does not exist\n"), std::string::npos)
        << "a root without the album-art image starts with its line";

    const Boot second = boot(true);
    ASSERT_TRUE(second.launched) << second.out;
    EXPECT_EQ(both(second.lstat, entries), kNone) << "no entry of the trees is looked at";
    EXPECT_EQ(music_opened(second), kNone);

    // The user's rebuild: the saved file databases go, the tags are kept.
    remove({"/nand1/DB/storage_intl0.db", "/nand1/DB/storage_extl.db"});
    const Boot rebuild = boot(true);
    ASSERT_TRUE(rebuild.launched) << rebuild.out;
    EXPECT_EQ(missing(entries, rebuild.lstat), kNone) << "every entry is looked at";
    EXPECT_EQ(music_opened(rebuild), kNone) << "no tag is read again";
    EXPECT_EQ(tag_count(), std::to_string(songs.size()) + "\n");
}

PLAYER_TEST_F(BootTraceTest, WithoutTheMusicListBothStoragesAreScannedWithoutTheCardsDatabaseOnlyTheCard)
{
    const Boot first = boot(false);
    ASSERT_TRUE(first.launched) << first.out;

    remove({"/nand1/DB/media.db"});
    const Boot no_list = boot(true);
    ASSERT_TRUE(no_list.launched) << no_list.out;
    EXPECT_EQ(missing(entries, no_list.lstat), kNone);
    EXPECT_EQ(music_opened(no_list), kNone);
    EXPECT_TRUE(root.exists("/nand1/DB/media.db")) << "the music list is remade";
    EXPECT_EQ(tag_count(), std::to_string(songs.size()) + "\n");

    const std::string internal = root.host("/nand1/DB/storage_intl0.db"), kept = root.dir() + "/intl0.copy";
    write_file(kept, read_file(internal));
    remove({"/nand1/DB/storage_extl.db"});
    const Boot no_card_db = boot(true);
    ASSERT_TRUE(no_card_db.launched) << no_card_db.out;
    EXPECT_EQ(missing(entries_under("/sd"), no_card_db.lstat), kNone) << "the card is scanned";
    EXPECT_EQ(both(no_card_db.lstat, entries_under("/nand2")), kNone) << "the internal storage is not";
    EXPECT_EQ(music_opened(no_card_db), kNone);
    EXPECT_EQ(no_card_db.written.count("/nand1/DB/storage_extl.db"), 1u);
    EXPECT_EQ(no_card_db.written.count("/nand1/DB/media.db.tmp"), 1u);
    // The internal storage's file is only re-stamped: its free size, bytes 13 to 16.
    const ToolResult cmp = run_tool({"cmp", "-l", kept, internal});
    std::istringstream in(cmp.out);
    for (long byte = 0; in >> byte;) {
        EXPECT_GE(byte, 13) << cmp.out;
        EXPECT_LE(byte, 16) << cmp.out;
        std::string rest;
        std::getline(in, rest);
    }
}

class KilledBootTraceTest : public BootTraceTest {
protected:
    int pictures() const override { return 300; }
};

PLAYER_TEST_F(KilledBootTraceTest, KilledInTheTagPhaseTheNextStartRebuildsEverything)
{
    // A settings file of a device past its first start: the build's flag is saved.
    root.make_dir("/nand1/System");
    setting_LoadUserSetting();
    setting_FirstBootEnd();
    ASSERT_EQ(setting_SaveUserSetting(), 0);
    const Boot first = boot(false);
    ASSERT_TRUE(first.launched) << first.out;
    // Everything to be built again, so that the next start has a tag phase
    // long enough to be caught in.
    remove({"/nand1/DB/storage_intl0.db", "/nand1/DB/storage_extl.db", "/nand2/System/.TAGDB/tag.db"});
    const std::string images = root.host("/nand2/System/.ALBUMIMG");
    ASSERT_EQ(run_tool({"find", images, "-mindepth", "1", "-delete"}).status, 0);
    auto an_album_image = [&] {
        DIR* d = ::opendir(images.c_str());
        bool found = false;
        for (dirent* e; d != nullptr && (e = ::readdir(d)) != nullptr;)
            found = found || e->d_name[0] != '.';
        if (d != nullptr)
            ::closedir(d);
        return found;
    };
    boot(false, an_album_image);
    setting_LoadUserSetting();
    EXPECT_EQ(setting_GetDBUpdating(), 1) << "saved at the build's start";

    const Boot next = boot(true);
    ASSERT_TRUE(next.launched) << next.out;
    EXPECT_EQ(missing(entries, next.lstat), kNone) << "a full rebuild";
    setting_LoadUserSetting();
    EXPECT_EQ(setting_GetDBUpdating(), 0);
    EXPECT_EQ(tag_count(), std::to_string(songs.size()) + "\n");
}
