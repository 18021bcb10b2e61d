// The tag scan on generated libraries (bench/library_tree.py, the "albums"
// shape at 1,000 and 10,000 entries; --full adds 70,000): the first pass
// from an empty tag database and the second over the unchanged tree, each the
// storage scan, the feed, the finish and the lists with their save, beside
// two floors: find over the tree (I/O) and a mutagen.File loop (tags). Then
// browsing the all-tracks list (row 0 against the last row) and a search
// against its repeat. Each timed side runs in a child of its own after one
// untimed pass, neither side's start-up timed; medians of 5 with the child's
// peak memory (ru_maxrss).
//
// Lower is better for every figure and ratio. Goals: second/first well below
// 1 (the second pass opens no file); last row / row 0 <= 1.5; a repeated
// search <= 1 % of the first.
#include "bench/bench_child.h"
#include "bench/bench_stats.h"
#include "bench/mpd_peer.h"
#include "bench/spawn.h"
#include "library/db/file_db.h"
#include "library/db/storage_scan.h"
#include "library/db/tag_db.h"
#include "system/base/char_encoding.h"
#include "system/base/device_path.h"
#include "tools/tag_feed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 5;

double median_tool_ns(const std::vector<std::string>& argv)
{
    auto once = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (!bench_run(argv, true))
            return -1.0;
        return elapsed_us(start) * 1000;
    };
    once();
    std::vector<double> v;
    for (int i = 0; i < kRuns; i++)
        v.push_back(once());
    return median(v);
}

void remove_tag_db() { bench_run({"rm", "-rf", kq_device_path("/nand2/System")}); }

// A whole pass: the storage scan, then the tag scan with its lists and save.
void pass_of_kind(int kind)
{
    DB_make_db_by_scan(STORAGE_INTL0, 0, 0, 1);
    tdb_open();
    tag_feed(0, TDB_RESCAN_INTERNAL, kind, nullptr, nullptr);
    tdb_close();
}
void pass() { pass_of_kind(0); }
void full_pass() { pass_of_kind(2); }

// mpd's side: a fresh peer (untimed), then `mpc <command> --wait` timed; with
// `twice` a first update runs untimed before. Median of 5 with mpd's VmHWM.
BenchSample mpd_sample(const std::string& music, const char* command, bool twice)
{
    std::vector<BenchSample> samples;
    for (int i = 0; i < kRuns + 1; ++i) {
        mpd_peer peer;
        if (!mpd_peer_start(&peer, music))
            return {-1, 0};
        if (twice)
            mpd_peer_mpc(peer, {"update", "--wait"});
        const auto start = std::chrono::steady_clock::now();
        mpd_peer_mpc(peer, {command, "--wait"});
        const double ns = elapsed_us(start) * 1000;
        const long kib = mpd_peer_vmhwm_kib(peer);
        mpd_peer_stop(&peer);
        if (i > 0)
            samples.push_back({ns, kib});
    }
    std::sort(samples.begin(), samples.end(), [](const BenchSample& a, const BenchSample& b) { return a.ns < b.ns; });
    return samples[kRuns / 2];
}

// ns per call of a browse or search step, the median of 5 loops of `n`.
double per_call_ns(const std::function<void()>& call, int n)
{
    std::vector<double> v;
    for (int r = 0; r < kRuns + 1; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            call();
        if (r > 0)
            v.push_back(elapsed_us(start) * 1000 / n);
    }
    return median(v);
}

// Music files under the tree's /nand2 that a second pass of `library --tags`
// opens, counted under strace (the tool's track-list pass reads the sheets and
// lists, which are not counted); -1 without strace.
int second_pass_opens(const std::string& root)
{
    const std::string library = std::string(KQ_BUILD_DIR) + "/tools/library";
    const std::string trace = root + "/openat.trace";
    if (!bench_run({library, "--root", root, "--tags"}, true) ||
        !bench_run({"strace", "-f", "-e", "trace=openat", "-o", trace, library, "--root", root, "--tags"}, true))
        return -1;
    char real[4096];
    if (::realpath(root.c_str(), real) == nullptr)
        return -1;
    const std::string tree = std::string(real) + "/nand2/";
    std::ifstream in(trace);
    std::string line;
    int opens = 0;
    while (std::getline(in, line))
        if (line.find("openat(") != std::string::npos && line.find(tree) != std::string::npos &&
            (line.find(".mp3\"") != std::string::npos || line.find(".flac\"") != std::string::npos))
            ++opens;
    std::remove(trace.c_str());
    return opens;
}

struct Row {
    int size = 0;
    int opens = -1;
    int songs = 0;
    BenchSample first, second, full;
    BenchSample mpd_first, mpd_second, mpd_rescan;
    double find_ns = 0, mutagen_ns = 0;
    double row0_ns = 0, last_ns = 0, search_ns = 0, repeat_ns = 0;
};

const char* const kMutagenLoop =
    "import mutagen, os, sys\n"
    "for d, _, fs in os.walk(sys.argv[1]):\n"
    "    for f in fs:\n"
    "        if f.endswith(('.mp3', '.flac')):\n"
    "            mutagen.File(os.path.join(d, f))\n";

}  // namespace

int main(int argc, char** argv)
{
    bool full = false;
    bool with_mpd = bench_run({"mpd", "--version"}, true) && bench_run({"mpc", "help"}, true);
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--full") == 0) {
            full = true;
        } else {
            std::fprintf(stderr, "usage: bench_tag_scan [--full]\n");
            return 2;
        }
    }
    std::vector<int> sizes = {1000, 10000};
    if (full)
        sizes.push_back(70000);
    const std::string cache = std::string(KQ_BUILD_DIR) + "/bench-trees";
    bench_run({"mkdir", "-p", cache});
    const std::string empty = cache + "/empty";
    bench_run({"mkdir", "-p", empty});
    const double find_start = median_tool_ns({"find", empty, "-printf", "%s %T@\\n"});
    const double python_start = median_tool_ns({"/usr/bin/python3", "-c", kMutagenLoop, empty});

    std::vector<Row> rows;
    for (int size : sizes) {
        const std::string root = cache + "/albums-" + std::to_string(size);
        if (!bench_run({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/bench/library_tree.py", "albums",
                        std::to_string(size), root})) {
            std::fprintf(stderr, "tag scan bench: library_tree.py could not make %s\n", root.c_str());
            return 1;
        }
        ::setenv("KQ_ROOT", root.c_str(), 1);
        CHAR_ENCODING_SetCodePage(0);
        FDB_initialize();
        Row row;
        row.size = size;
        row.first = bench_median_sample([] { return bench_in_child(remove_tag_db, pass); });
        // The saved tag database the second passes start from.
        bench_in_child(remove_tag_db, pass);
        row.second = bench_median_sample([] { return bench_in_child([] {}, pass); });
        row.opens = second_pass_opens(root);
        row.full = bench_median_sample([] { return bench_in_child([] {}, full_pass); });
        if (with_mpd) {
            row.mpd_first = mpd_sample(root + "/nand2", "update", false);
            row.mpd_second = mpd_sample(root + "/nand2", "update", true);
            row.mpd_rescan = mpd_sample(root + "/nand2", "rescan", true);
        }
        row.find_ns = median_tool_ns({"find", root + "/nand2", "-type", "f", "-printf", "%s %T@\\n"}) - find_start;
        row.mutagen_ns = median_tool_ns({"/usr/bin/python3", "-c", kMutagenLoop, root + "/nand2"}) - python_start;

        // Browsing and searching in a child holding the scanned library.
        int fds[2];
        if (::pipe(fds) != 0)
            return 1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            DB_make_db_by_scan(STORAGE_INTL0, 0, 0, 1);
            tdb_open();
            tag_feed(0, TDB_RESCAN_INTERNAL, 0, nullptr, nullptr);
            Row got;
            got.songs = tdb_list_set_mode(TDB_MODE_ALL_TRACKS);
            const int last = got.songs - 1;
            const char* text = nullptr;
            got.row0_ns = per_call_ns([&] { tdb_list_get_data_by_index(0, nullptr, &text, nullptr); }, 2000);
            got.last_ns = per_call_ns([&] { tdb_list_get_data_by_index(last, nullptr, &text, nullptr); }, 2000);
            tdb_search_info info{};
            // A fresh text each time: the first search; the same text again: its repeat.
            int n = 0;
            got.search_ns = per_call_ns(
                [&] {
                    const std::string t = (n++ % 2) != 0 ? "song" : "SONG 1";
                    tdb_search_find(t.c_str(), &info);
                },
                4);
            got.repeat_ns = per_call_ns([&] { tdb_search_find("SONG 1", &info); }, 2000);
            const ssize_t written = ::write(fds[1], &got, sizeof got);
            ::_exit(written == sizeof got ? 0 : 1);
        }
        ::close(fds[1]);
        Row browse;
        if (pid < 0 || ::read(fds[0], &browse, sizeof browse) != sizeof browse)
            browse = Row{};
        ::close(fds[0]);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        row.songs = browse.songs;
        row.row0_ns = browse.row0_ns;
        row.last_ns = browse.last_ns;
        row.search_ns = browse.search_ns;
        row.repeat_ns = browse.repeat_ns;
        rows.push_back(row);
        FDB_destroy();
    }

    std::printf("Tag scan of /nand2 (albums shape), storage scan included; lower is better\n");
    std::printf("(goal: second/first well below 1; the floors are find's I/O and mutagen reading every file)\n");
    std::printf("(opens: music files a second `library --tags` opens, by strace; goal 0)\n");
    std::printf("%7s %6s %10s %9s %10s %9s %9s %6s %10s %12s %12s\n", "entries", "songs", "first ms", "first KiB",
                "second ms", "sec KiB", "sec/first", "opens", "find ms", "mutagen ms", "first/mutag");
    for (const Row& r : rows)
        std::printf("%7d %6d %10.2f %9ld %10.2f %9ld %9.3f %6d %10.2f %12.2f %12.2f\n", r.size, r.songs,
                    r.first.ns / 1e6, r.first.max_rss_kib, r.second.ns / 1e6, r.second.max_rss_kib,
                    r.second.ns / r.first.ns, r.opens, r.find_ns / 1e6, r.mutagen_ns / 1e6,
                    r.mutagen_ns > 0 ? r.first.ns / r.mutagen_ns : 0.0);
    if (with_mpd) {
        std::printf("\nBeside Debian's mpd (first: mpc update --wait from an empty database; second: the next update "
                    "of the unchanged tree; full: our full scan beside mpc rescan --wait); ratios ours/mpd, lower is "
                    "better, goal <= 1\n");
        std::printf("%7s %10s %10s %8s %10s %10s %8s %10s %10s %8s %10s %10s\n", "entries", "first ms", "mpd ms",
                    "ratio", "second ms", "mpd ms", "ratio", "full ms", "rescan ms", "ratio", "our KiB", "mpd KiB");
        for (const Row& r : rows)
            std::printf("%7d %10.2f %10.2f %8.2f %10.2f %10.2f %8.2f %10.2f %10.2f %8.2f %10ld %10ld\n", r.size,
                        r.first.ns / 1e6, r.mpd_first.ns / 1e6, r.first.ns / r.mpd_first.ns, r.second.ns / 1e6,
                        r.mpd_second.ns / 1e6, r.second.ns / r.mpd_second.ns, r.full.ns / 1e6, r.mpd_rescan.ns / 1e6,
                        r.full.ns / r.mpd_rescan.ns, r.first.max_rss_kib, r.mpd_first.max_rss_kib);
    } else {
        std::printf("\nmpd or mpc is missing (scripts/install-deps.sh installs them): no mpd rows\n");
    }
    std::printf("\nAll-tracks rows and search; lower is better (goals: last/row 0 <= 1.5, repeat/first <= 0.01)\n");
    std::printf("%7s %6s %10s %10s %9s %12s %12s %13s\n", "entries", "songs", "row 0 us", "last us", "last/0",
                "search us", "repeat us", "repeat/first");
    for (const Row& r : rows)
        std::printf("%7d %6d %10.2f %10.2f %9.2f %12.1f %12.3f %13.5f\n", r.size, r.songs, r.row0_ns / 1e3,
                    r.last_ns / 1e3, r.row0_ns > 0 ? r.last_ns / r.row0_ns : 0.0, r.search_ns / 1e3,
                    r.repeat_ns / 1e3, r.search_ns > 0 ? r.repeat_ns / r.search_ns : 0.0);
    return 0;
}
