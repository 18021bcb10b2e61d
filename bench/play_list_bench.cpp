// The play list.
//
// Lists on generated libraries (bench/library_tree.py, shapes albums and
// wide, cached under the build tree) of 1,000 and 10,000 entries (--full
// adds 70,000, a full internal storage; --sd puts a copy of each tree on the
// SD card too, and a cached tree keeps it), the library built once by the
// build thread, untimed: the all-music list (play
// scope 0) and the list of one folder (scope 2: "Artist 000" or
// "Folder 000"), with shuffle off, plain, AI Normal and AI High (the
// listening history knowing one track in three). Beside mpd on the same
// folders in the same run (its database made by an untimed `mpc update
// --wait`, max_playlist_length 200000): the commands `mpc clear`, `mpc add`
// of the folder and `mpc shuffle` send, over mpd's socket (mpc's own process
// start, a few ms, would hide the work). Each
// tree runs in a child of its own; ms are medians of the runs, and the peak
// memory (VmHWM) of our process (its library included) and of mpd's.
// ours / mpd: lower is better, goal 1.00 or less.
//
// Single operations on a list of 140,004 entries, shuffle on: a forward
// wrap (a new order, plain and AI Normal), and PLIST_get_item_by_pl_index at
// positions 0 and 140,003 (with the path), which should cost the same.
//
// Shuffles alone: the shuffle orders of play lists of 1,000, 10,000 and
// 140,004 entries, the listening history knowing one track in three (with
// many equal weights): nanoseconds per entry of the plain order and of the AI
// orders High, Reverse and Normal, medians of the runs, and the ratio of the
// 140,004-entry list to the 10,000-entry one (1.0 is linear; lower is better,
// goal at most 1.5). Beside them at 1,000 and 10,000 entries the quadratic
// bubble sort and linear draw that the AI orders replace, on the same list in
// the same second: the ratio quadratic / ours (how many times faster ours
// is; higher is better) and whether the orders are the same.
//
//   build/bench/bench_play_list [runs] [--full] [--sd]
#include "bench/bench_stats.h"
#include "bench/mpd_peer.h"
#include "bench/spawn.h"
#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/browse/plist_shuffle.h"
#include "library/browse/plist_state.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "platform/board/system_clock_control.h"
#include "playback/engine/ai_audio.h"
#include "system/settings/setting.h"
#include "tests/support/listening_history.h"
#include "tests/support/shuffle_literal.h"
#include "tools/play_list_of_files.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFirstDb = 2;
constexpr time_t kSecond = 1710063000;

bool write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// One track in three known, priorities -11 to 11.
bool lay_history(const std::string& root)
{
    std::vector<history_track> tracks;
    for (int i = 0; i < PLIST_MAX_ITEMS; i += 3)
        tracks.push_back({1 + i / 3, kFirstDb + i, (i * 7919) % 23 - 11, {}});
    for (const char* dir : {"/proc", "/nand2", "/nand2/System"})
        ::mkdir((root + dir).c_str(), 0755);
    return write_file(root + "/proc/kq_partitions", kListeningHistoryPartitions) &&
           write_file(root + kListeningHistoryFile, listening_history_image(tracks)) && ai_audio_load_info() == 1;
}

void set_list(int n)
{
    for (int i = 0; i < n; i++)
        uiPlayFileList[i] = kFirstDb + i;
    gPLMusicVideoCount = n;
}

struct Kind {
    const char* name;
    int preference;  // -1 the plain order
};
const Kind kKinds[] = {{"plain", -1}, {"AI High", 1}, {"AI Reverse", 2}, {"AI Normal", 0}};

void make_ours(const Kind& kind)
{
    if (kind.preference < 0) {
        list_Music_Make_Normal_ShuffleList(-1);
        return;
    }
    list_Music_Make_AI_ShuffleList(1);
}

double ns_per_entry(const std::function<void()>& make, int n, int runs)
{
    make();
    std::vector<double> us;
    for (int r = 0; r < runs; r++) {
        const auto begun = std::chrono::steady_clock::now();
        make();
        us.push_back(elapsed_us(begun));
    }
    return median(us) * 1000.0 / n;
}

std::vector<int32_t> current_order()
{
    return std::vector<int32_t>(MTPUI_GetShuffleList(), MTPUI_GetShuffleList() + MTPUI_GetTotalShuffleNum());
}

// The quadratic draw leaves -1 where it drew nothing; ours puts the undrawn
// entries there, so only the positions it wrote are compared.
bool same_order(const std::vector<int32_t>& literal, const std::vector<int32_t>& ours)
{
    if (literal.size() != ours.size())
        return false;
    for (size_t i = 0; i < literal.size(); i++)
        if (literal[i] != -1 && literal[i] != ours[i])
            return false;
    return true;
}

// ---- Lists on generated libraries ----

double ms_of(const std::function<void()>& call, int runs)
{
    call();
    std::vector<double> v;
    for (int r = 0; r < runs; r++) {
        const auto begun = std::chrono::steady_clock::now();
        call();
        v.push_back(elapsed_us(begun) / 1000);
    }
    return median(v);
}

long vmhwm_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The library of KQ_ROOT built. Without a tag database the build's tag
// phase says so for every file: its lines go nowhere.
int quiet_build()
{
    std::fflush(stdout);
    const int out_fd = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null_fd, 1);
    const int built = play_list_build_library();
    std::fflush(stdout);
    ::dup2(out_fd, 1);
    ::close(out_fd);
    ::close(null_fd);
    return built;
}

// The listening history, in a root of its own, knowing one music file of
// the built library in three.
bool lay_history_of_library(const std::string& history_root)
{
    std::vector<history_track> tracks;
    for (int i = 0; i < UI_DRV_GetTotalMusicFileNum(); i += 3)
        tracks.push_back({1 + i / 3, uiPlayFileList[i], (i * 7919) % 23 - 11, {}});
    const std::string library_root = std::getenv("KQ_ROOT");
    ::setenv("KQ_ROOT", history_root.c_str(), 1);
    const bool laid = write_file(history_root + kListeningHistoryFile, listening_history_image(tracks)) &&
                      ai_audio_load_info() == 1;
    // Lists below 1000 entries read their genres from a tag database: an empty one here.
    if (gTDB == nullptr)
        tdb_open();
    ::setenv("KQ_ROOT", library_root.c_str(), 1);
    return laid;
}

struct ListKind {
    const char* name;
    int shuffle;     // 0 off, 1 on
    int ai;          // AI shuffle switch
    int preference;  // AI preference
};
const ListKind kListKinds[] = {
    {"off", 0, 0, 0}, {"plain", 1, 0, 0}, {"AI Normal", 1, 1, 0}, {"AI High", 1, 1, 1}};

// mpd's own protocol over its socket, as mpc speaks it: the commands are
// timed without mpc's process start.
class mpd_connection {
public:
    explicit mpd_connection(const mpd_peer& peer)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", peer.dir.c_str());
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            answer().rfind("OK MPD", 0) != 0) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
        }
    }
    ~mpd_connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Sends one command line and waits for its "OK" (false on "ACK").
    bool command(const std::string& line)
    {
        const std::string sent = line + "\n";
        if (::write(fd_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
            return false;
        return answer().rfind("OK", 0) == 0;
    }

private:
    // The last line of an answer ("OK ...", or "ACK ...").
    std::string answer()
    {
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.rfind("OK", 0) == 0 || line.rfind("ACK", 0) == 0)
                    return line;
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return "";
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
    int fd_ = -1;
    std::string pending_;
};

// mpd's time in ms of the commands in a row: the median of the runs.
double mpd_ms(mpd_connection& mpd, const std::vector<std::string>& commands, int runs)
{
    std::vector<double> v;
    for (int r = 0; r <= runs; r++) {
        const auto begun = std::chrono::steady_clock::now();
        for (const std::string& c : commands)
            if (!mpd.command(c))
                return -1;
        if (r > 0)
            v.push_back(elapsed_us(begun) / 1000);
    }
    return median(v);
}

// One tree: its rows. In a child: each tree's memory is its own.
void bench_tree(const std::string& root, const std::string& folder, const std::string& history_root, bool with_sd,
                int runs)
{
    ::setenv("KQ_ROOT", root.c_str(), 1);
    // The trees' plain ASCII sheets are read through the display language's code page.
    bench_run({"mkdir", "-p", root + "/nand1/Codepage"});
    bench_run({std::string(KQ_BUILD_DIR) + "/tools/kq_codepage_tables", "--one", "ISO8859.tbl",
               root + "/nand1/Codepage/ISO8859.tbl"});
    setting_SetDisplayLanguage(0, 0);
    if (quiet_build() != 0)
        std::exit(1);
    setting_SetMusicShuffle(0, 0);
    settingSetAIShuffleOnOff(0, 0);
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_FOLDER);
    setting_SetMusicBoundary(0, 0);
    const int all = PLIST_make_media_list("/nand2", 0, 0);
    setting_SetMusicBoundary(2, 0);
    const int in_folder = PLIST_make_media_list(folder.c_str(), 0, 0);
    setting_SetMusicBoundary(0, 0);
    PLIST_make_media_list("/nand2", 0, 0);
    if (all <= 0 || in_folder <= 0 || !lay_history_of_library(history_root)) {
        std::fprintf(stderr, "play_list bench: %s: no list (%d, %d) or no history\n", root.c_str(), all, in_folder);
        std::exit(1);
    }

    // mpd over the same folders: the storages as links in one folder.
    const std::string music = history_root + "/mpd-music";
    std::filesystem::remove_all(music);
    ::mkdir(music.c_str(), 0755);
    std::filesystem::create_directory_symlink(root + "/nand2", music + "/nand2");
    if (with_sd)
        std::filesystem::create_directory_symlink(root + "/sd", music + "/sd");
    mpd_peer peer;
    bool have_mpd = mpd_peer_start(&peer, music, {"max_playlist_length \"200000\""});
    if (have_mpd)
        mpd_peer_mpc(peer, {"update", "--wait"});
    mpd_connection mpd(peer);
    have_mpd = have_mpd && mpd.ok();
    const std::string mpd_folder = "nand2" + folder.substr(std::strlen("/nand2"));
    struct Scope {
        const char* name;
        int boundary;
        int length;
        std::string mpd_path;
    } scopes[] = {{"all music", 0, all, ""}, {"one folder", 2, in_folder, mpd_folder}};
    for (const Scope& scope : scopes) {
        double mpd_add = -1;
        double mpd_shuffle = -1;
        if (have_mpd) {
            const std::string add = "add \"" + scope.mpd_path + "\"";
            mpd_add = mpd_ms(mpd, {"clear", add}, runs);
            mpd_shuffle = mpd_ms(mpd, {"clear", add, "shuffle"}, runs);
        }
        for (const ListKind& kind : kListKinds) {
            setting_SetMusicBoundary(scope.boundary, 0);
            setting_SetMusicShuffle(kind.shuffle, 0);
            settingSetAIShuffleOnOff(kind.ai, 0);
            settingSetAIShufflePreferences(kind.preference, 0);
            const double ours = ms_of([&] { PLIST_make_media_list(folder.c_str(), 0, 0); }, runs);
            const double theirs = kind.shuffle != 0 ? mpd_shuffle : mpd_add;
            char ratio[16] = "-";
            if (theirs > 0)
                std::snprintf(ratio, sizeof ratio, "%.2f", ours / theirs);
            std::printf("  %-10s %7d %-10s %10.2f %10.2f %10s\n", scope.name, scope.length, kind.name, ours,
                        theirs, ratio);
        }
    }
    const long mpd_kib = have_mpd ? mpd_peer_vmhwm_kib(peer) : -1;
    if (have_mpd)
        mpd_peer_stop(&peer);
    std::printf("  peak memory: ours %ld KiB (the library included), mpd %ld KiB\n", vmhwm_kib(), mpd_kib);
    std::fflush(stdout);
}

// ---- Single operations ----

void bench_single_operations(const std::string& history_root, int runs)
{
    // Entries of one real file of a small library, so that each resolves to a path.
    ::setenv("KQ_ROOT", history_root.c_str(), 1);
    const std::string folder = history_root + "/nand2/Music";
    std::filesystem::create_directories(folder);
    write_file(folder + "/a.mp3", "not really audio");
    if (quiet_build() != 0)
        return;
    const int db_index = play_list_db_index("/nand2/Music/a.mp3");
    std::vector<int> items(PLIST_MAX_ITEMS, db_index);
    setting_SetMusicShuffle(1, 0);
    play_list_set(items);
    std::printf("\nSingle operations on a list of %d entries, shuffle on (median of %d)\n", PLIST_MAX_ITEMS, runs);
    for (int ai : {0, 1}) {
        settingSetAIShuffleOnOff(ai, 0);
        settingSetAIShufflePreferences(0, 0);
        const double ms = ms_of(
            [] {
                UI_DRV_SetCurrentFileNum(PLIST_MAX_ITEMS - 1);
                UI_DRV_GetPlayModeNextFileNum(0, 1, 0);
            },
            runs);
        std::printf("  forward wrap, %-9s %10.2f ms\n", ai != 0 ? "AI Normal" : "plain", ms);
    }
    char path[2048];
    for (int position : {0, PLIST_MAX_ITEMS - 1}) {
        constexpr int kCalls = 100000;
        const double ms = ms_of(
            [&] {
                for (int i = 0; i < kCalls; i++)
                    PLIST_get_item_by_pl_index(position, 0, nullptr, path, nullptr);
            },
            runs);
        std::printf("  PLIST_get_item_by_pl_index(%6d) %8.1f ns per call\n", position, ms * 1e6 / kCalls);
    }
    settingSetAIShuffleOnOff(0, 0);
    setting_SetMusicShuffle(0, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    bool full = false;
    bool with_sd = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--full") == 0) {
            full = true;
        } else if (std::strcmp(argv[i], "--sd") == 0) {
            with_sd = true;
        } else if (std::atoi(argv[i]) >= 1) {
            runs = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: bench_play_list [runs] [--full] [--sd]\n");
            return 2;
        }
    }
    char root_template[] = "/tmp/play-list-bench-XXXXXX";
    const char* root = ::mkdtemp(root_template);
    if (root == nullptr) {
        std::perror("play_list bench: mkdtemp");
        return 1;
    }
    ::setenv("KQ_ROOT", root, 1);
    if (!lay_history(root)) {
        std::fprintf(stderr, "play_list bench: cannot lay the listening history\n");
        return 1;
    }
    std::vector<int> tree_sizes = {1000, 10000};
    if (full)
        tree_sizes.push_back(70000);
    const std::string cache = std::string(KQ_BUILD_DIR) + "/bench-trees";
    bench_run({"mkdir", "-p", cache});
    std::printf("Lists on generated libraries (ms, median of %d; ours / mpd: lower is better, goal <= 1.00)\n",
                runs);
    std::printf("  %-10s %7s %-10s %10s %10s %10s\n", "list", "entries", "shuffle", "ours", "mpd", "ours/mpd");
    for (const char* shape : {"albums", "wide"}) {
        for (int size : tree_sizes) {
            const std::string tree = cache + "/" + shape + "-" + std::to_string(size);
            std::vector<std::string> make = {"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/bench/library_tree.py"};
            if (with_sd)
                make.push_back("--sd");
            for (const std::string& a : {std::string(shape), std::to_string(size), tree})
                make.push_back(a);
            if (!bench_run(make)) {
                std::fprintf(stderr, "play_list bench: library_tree.py could not make %s\n", tree.c_str());
                return 1;
            }
            std::printf("%s-%d%s\n", shape, size,
                        std::filesystem::is_directory(tree + "/sd") ? ", both storages" : "");
            std::fflush(stdout);
            const std::string folder =
                std::string("/nand2/") + (std::strcmp(shape, "albums") == 0 ? "Artist 000" : "Folder 000");
            const pid_t child = ::fork();
            if (child == 0) {
                bench_tree(tree, folder, root, with_sd, runs);
                std::fflush(stdout);
                ::_exit(0);
            }
            int status = 0;
            if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "play_list bench: %s failed\n", tree.c_str());
                return 1;
            }
        }
    }
    ::setenv("KQ_ROOT", root, 1);
    bench_single_operations(root, runs);
    ::setenv("KQ_ROOT", root, 1);
    std::printf("\n");

    // Every order of one list in one second is the same: ours and the quadratic one can be compared.
    struct timeval second = {kSecond, 0};
    kq_clock_fix(&second);

    const int sizes[] = {1000, 10000, PLIST_MAX_ITEMS};
    std::printf("Shuffles alone (ns per entry, median of %d; 140004 / 10000: 1.0 linear, lower is better, "
                "goal <= 1.5)\n",
                runs);
    std::printf("%-11s %10s %10s %10s %14s\n", "kind", "1000", "10000", "140004", "140004/10000");
    std::vector<double> ours_at[2];
    for (const Kind& kind : kKinds) {
        if (kind.preference >= 0)
            settingSetAIShufflePreferences(kind.preference, 0);
        double ns[3];
        for (int s = 0; s < 3; s++) {
            set_list(sizes[s]);
            ns[s] = ns_per_entry([&kind] { make_ours(kind); }, sizes[s], runs);
        }
        ours_at[0].push_back(ns[0]);
        ours_at[1].push_back(ns[1]);
        std::printf("%-11s %10.1f %10.1f %10.1f %14.2f\n", kind.name, ns[0], ns[1], ns[2], ns[2] / ns[1]);
    }

    std::printf("\nQuadratic sort and draw beside ours (ns per entry, median of %d; quadratic / ours: higher is "
                "better)\n",
                runs);
    std::printf("%-11s %6s %12s %10s %16s %12s\n", "kind", "n", "quadratic", "ours", "quadratic/ours", "same order");
    bool all_same = true;
    for (size_t k = 1; k < sizeof kKinds / sizeof kKinds[0]; k++) {
        const Kind& kind = kKinds[k];
        settingSetAIShufflePreferences(kind.preference, 0);
        for (int s = 0; s < 2; s++) {
            set_list(sizes[s]);
            make_ours(kind);
            const std::vector<int32_t> ours = current_order();
            shuffle_literal_make_ai();
            const bool same = same_order(current_order(), ours);
            all_same = all_same && same;
            const double literal_ns = ns_per_entry(shuffle_literal_make_ai, sizes[s], runs);
            const double ours_ns = ours_at[s][k];
            std::printf("%-11s %6d %12.1f %10.1f %16.1f %12s\n", kind.name, sizes[s], literal_ns, ours_ns,
                        literal_ns / ours_ns, same ? "yes" : "NO");
        }
    }
    kq_clock_release();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return all_same ? 0 : 1;
}
