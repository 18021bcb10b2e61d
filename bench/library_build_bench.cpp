// The library build as the player runs it at start-up (DB_initialize_onBooting,
// DB_make_DB on its thread, the power-off's saves) on generated libraries
// (bench/library_tree.py, the "albums" and "wide" shapes at 1,000 and 10,000
// entries; --full adds 70,000, a full storage; --sd copies each storage to
// the SD card, so that the music list holds both): a first build from
// nothing saved, the user's rebuild over the unchanged tree (the saved file
// databases removed, the tag database kept) and a boot with valid files.
// Each pass runs in a child of its own after one untimed pass, timed from
// the child's start of the build; medians of 5 with the child's peak memory
// (ru_maxrss). Beside them, after an untimed pass warming the page cache:
// find's stat of every file (the stat floor), a mutagen.File loop (the
// tag-reading floor) and Debian's mpd, timed from its start on an empty
// database to the end of `mpc update --wait` (first pass), then that update
// again (second pass), with its VmHWM.
//
// Lower is better for every time and ratio. Goals: first/mpd and
// rebuild/mpd-second <= 1.00; the music files the rebuild opens (strace,
// an untimed run of its own) 0. Every build saves the user settings twice,
// each file write followed by the flash's settling pause: that cost is
// measured on its own and shown, and left out in two more ratios.
#include "bench/bench_child.h"
#include "bench/bench_stats.h"
#include "bench/mpd_peer.h"
#include "bench/spawn.h"
#include "bench/tool_time.h"
#include "library/db/db.h"
#include "library/db/music_list.h"
#include "system/base/char_encoding.h"
#include "system/base/device_path.h"
#include "system/settings/setting.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 5;

void remove_device_path(const char* device_path) { bench_run({"rm", "-rf", kq_device_path(device_path)}); }

// Nothing saved: no file databases, music list, track lists, tag database or album images.
void forget_everything()
{
    remove_device_path("/nand1/DB");
    remove_device_path("/nand2/System");
    bench_run({"mkdir", "-p", kq_device_path("/nand1/DB"), kq_device_path("/nand2/System/.ALBUMIMG")});
}

// The user's rebuild: the saved file databases go, the rest stays.
void forget_file_databases() { DB_remove_saved_FDB(); }

bool card_in() { return ::access(kq_device_path("/sd").c_str(), F_OK) == 0; }

// A start-up's build and the power-off after it.
void start_build_power_off()
{
    CHAR_ENCODING_SetCodePage(0);
    DB_initialize_onBooting();
    const bool sd = card_in();
    if (DB_make_DB(sd ? STORAGE_ALL : STORAGE_INTL0, 1, 1, sd ? 1 : 2, 0) == 0) {
        // The build thread sets its state to 1 before DB_make_DB returns.
        while (DB_get_DB_thread_state() != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    DB_destroy();
}

// What the build's two saves of the user settings cost (each file write is
// followed by the settling pause the device's flash asks for).
void save_settings_twice()
{
    setting_SaveUserSetting();
    setting_SaveUserSetting();
}

BenchSample pass_sample(void (*set_up)())
{
    return bench_median_sample([&] { return bench_in_child(set_up, start_build_power_off); }, kRuns);
}

// mpd's side: a fresh peer (untimed), then `mpc update --wait` timed; with
// `twice` a first update runs untimed before. Median of 5 with mpd's VmHWM.
BenchSample mpd_sample(const std::string& music, bool twice)
{
    std::vector<BenchSample> samples;
    for (int i = 0; i < kRuns + 1; ++i) {
        mpd_peer peer;
        if (!mpd_peer_start(&peer, music))
            return {-1, 0};
        if (twice)
            mpd_peer_mpc(peer, {"update", "--wait"});
        const auto start = std::chrono::steady_clock::now();
        mpd_peer_mpc(peer, {"update", "--wait"});
        const double ns = elapsed_us(start) * 1000;
        const long kib = mpd_peer_vmhwm_kib(peer);
        mpd_peer_stop(&peer);
        if (i > 0)
            samples.push_back({ns, kib});
    }
    std::sort(samples.begin(), samples.end(), [](const BenchSample& a, const BenchSample& b) { return a.ns < b.ns; });
    return samples[kRuns / 2];
}

// The music files of the storages that the user's rebuild opens, counted
// under strace in a run of this program of its own (--rebuild-once); -1
// without strace.
int rebuild_opens(const char* self, const std::string& root)
{
    const std::string trace = root + "/openat.trace";
    if (!bench_run({"strace", "-f", "-e", "trace=openat", "-o", trace, self, "--rebuild-once", root}, true))
        return -1;
    char real[4096];
    if (::realpath(root.c_str(), real) == nullptr)
        return -1;
    const std::string nand2 = std::string(real) + "/nand2/", sd = std::string(real) + "/sd/";
    std::ifstream in(trace);
    int opens = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("openat(") != std::string::npos &&
            (line.find(nand2) != std::string::npos || line.find(sd) != std::string::npos) &&
            (line.find(".mp3\"") != std::string::npos || line.find(".flac\"") != std::string::npos))
            ++opens;
    std::remove(trace.c_str());
    return opens;
}

// The size of the music list a build makes, from a child.
int music_files()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        CHAR_ENCODING_SetCodePage(0);
        DB_initialize_onBooting();
        const int n = pstMTPUIDB->music_count;
        const ssize_t written = ::write(fds[1], &n, sizeof n);
        ::_exit(written == sizeof n ? 0 : 1);
    }
    ::close(fds[1]);
    int n = -1;
    if (::read(fds[0], &n, sizeof n) != sizeof n)
        n = -1;
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return n;
}

struct Row {
    std::string shape;
    int size = 0;
    bool sd = false;
    int music = 0;
    int opens = -1;
    BenchSample first, rebuild, boot, settings;
    BenchSample mpd_first, mpd_second;
    double find_ns = 0, mutagen_ns = 0;
};

double ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

}  // namespace

int main(int argc, char** argv)
{
    bool full = false;
    bool sd = false;
    if (argc == 3 && std::strcmp(argv[1], "--rebuild-once") == 0) {
        ::setenv("KQ_ROOT", argv[2], 1);
        forget_file_databases();
        start_build_power_off();
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--full") == 0) {
            full = true;
        } else if (std::strcmp(argv[i], "--sd") == 0) {
            sd = true;
        } else {
            std::fprintf(stderr, "usage: bench_library_build [--full] [--sd]\n");
            return 2;
        }
    }
    const bool with_mpd = bench_run({"mpd", "--version"}, true) && bench_run({"mpc", "help"}, true);
    std::vector<int> sizes = {1000, 10000};
    if (full)
        sizes.push_back(70000);
    const std::string cache = std::string(KQ_BUILD_DIR) + "/bench-trees";
    bench_run({"mkdir", "-p", cache + "/empty"});
    const double find_start = median_tool_ns({"find", cache + "/empty", "-type", "f", "-printf", "%s %T@\\n"});
    const double python_start = median_tool_ns({"/usr/bin/python3", "-c", kMutagenLoop, cache + "/empty"});

    std::vector<Row> rows;
    for (const char* shape : {"albums", "wide"}) {
        for (int size : sizes) {
            Row row;
            row.shape = shape;
            row.size = size;
            row.sd = sd;
            // A tree of its own: the builds write their files into it.
            const std::string root = cache + "/build-" + shape + "-" + std::to_string(size) + (sd ? "-sd" : "");
            std::vector<std::string> make = {"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/bench/library_tree.py"};
            if (sd)
                make.push_back("--sd");
            make.insert(make.end(), {shape, std::to_string(size), root});
            if (!bench_run(make)) {
                std::fprintf(stderr, "library build bench: library_tree.py could not make %s\n", root.c_str());
                return 1;
            }
            ::setenv("KQ_ROOT", root.c_str(), 1);
            // The code pages the sheets and lists are read through.
            if (::access((root + "/nand1/Codepage").c_str(), F_OK) != 0) {
                bench_run({"mkdir", "-p", root + "/nand1/Codepage"});
                bench_run({std::string(KQ_BUILD_DIR) + "/tools/kq_codepage_tables", root + "/nand1/Codepage"}, true);
            }
            row.first = pass_sample([] { forget_everything(); });
            row.rebuild = pass_sample([] { forget_file_databases(); });
            row.boot = pass_sample([] {});
            // After the passes, which made the settings' folders.
            row.settings = bench_median_sample([] { return bench_in_child([] {}, save_settings_twice); }, kRuns);
            row.music = music_files();
            row.opens = rebuild_opens(argv[0], root);
            const std::vector<std::string> storages = sd ? std::vector<std::string>{root + "/nand2", root + "/sd"}
                                                         : std::vector<std::string>{root + "/nand2"};
            std::vector<std::string> find = {"find"};
            find.insert(find.end(), storages.begin(), storages.end());
            find.insert(find.end(), {"-type", "f", "-printf", "%s %T@\\n"});
            row.find_ns = median_tool_ns(find) - find_start;
            for (const std::string& s : storages)
                row.mutagen_ns += median_tool_ns({"/usr/bin/python3", "-c", kMutagenLoop, s}) - python_start;
            if (with_mpd) {
                row.mpd_first = mpd_sample(sd ? root : root + "/nand2", false);
                row.mpd_second = mpd_sample(sd ? root : root + "/nand2", true);
            }
            rows.push_back(row);
        }
    }

    std::printf("Library build at start-up (storage scan, tag scan, track lists, saves and power-off)%s; lower is "
                "better\n",
                sd ? ", both storages" : ", internal storage");
    std::printf("(first: nothing saved; rebuild: the saved file databases removed, tags kept; boot: all saved)\n");
    std::printf("(settings ms: the two saves of the user settings every build makes, included in each pass)\n");
    std::printf("%-6s %7s %7s %10s %9s %10s %9s %9s %9s %6s %11s\n", "shape", "entries", "music", "first ms",
                "first KiB", "rebuild ms", "reb KiB", "boot ms", "boot KiB", "opens", "settings ms");
    for (const Row& r : rows)
        std::printf("%-6s %7d %7d %10.1f %9ld %10.1f %9ld %9.1f %9ld %6d %11.1f\n", r.shape.c_str(), r.size, r.music,
                    r.first.ns / 1e6, r.first.max_rss_kib, r.rebuild.ns / 1e6, r.rebuild.max_rss_kib,
                    r.boot.ns / 1e6, r.boot.max_rss_kib, r.opens, r.settings.ns / 1e6);
    std::printf("\nFloors, for context: find's stat of every file and a mutagen loop reading every music file\n");
    std::printf("%-6s %7s %10s %12s %11s %13s %12s\n", "shape", "entries", "find ms", "mutagen ms", "first/find",
                "first/mutagen", "rebuild/find");
    for (const Row& r : rows)
        std::printf("%-6s %7d %10.1f %12.1f %11.2f %13.2f %12.2f\n", r.shape.c_str(), r.size, r.find_ns / 1e6,
                    r.mutagen_ns / 1e6, ratio(r.first.ns, r.find_ns), ratio(r.first.ns, r.mutagen_ns),
                    ratio(r.rebuild.ns, r.find_ns));
    if (with_mpd) {
        std::printf("\nBeside Debian's mpd (first: its start on an empty database to the end of mpc update --wait; "
                    "second: that update again); ours/mpd, lower is better, goal <= 1.00\n");
        std::printf("(the -set columns leave the settings saves out of ours)\n");
        std::printf("%-6s %7s %10s %10s %11s %10s %10s %13s %10s %10s %9s %9s\n", "shape", "entries", "first ms",
                    "mpd ms", "first/mpd", "rebuild ms", "mpd 2nd ms", "rebuild/2nd", "first-set", "reb-set",
                    "our KiB", "mpd KiB");
        for (const Row& r : rows)
            std::printf("%-6s %7d %10.1f %10.1f %11.2f %10.1f %10.1f %13.2f %10.2f %10.2f %9ld %9ld\n",
                        r.shape.c_str(), r.size, r.first.ns / 1e6, r.mpd_first.ns / 1e6,
                        ratio(r.first.ns, r.mpd_first.ns), r.rebuild.ns / 1e6, r.mpd_second.ns / 1e6,
                        ratio(r.rebuild.ns, r.mpd_second.ns), ratio(r.first.ns - r.settings.ns, r.mpd_first.ns),
                        ratio(r.rebuild.ns - r.settings.ns, r.mpd_second.ns), r.first.max_rss_kib,
                        r.mpd_first.max_rss_kib);
    } else {
        std::printf("\nmpd or mpc is missing (scripts/install-deps.sh installs them): no mpd rows\n");
    }
    return 0;
}
