// "EtcBrwDeleteAll" on a folder-view list of bench/library_tree.py's trees
// (cached under the build tree): the flat shape (1,000, 10,000 and 65,535
// files in the storage's root) and the wide shape (1,000, 10,000 and 70,000
// entries, a full storage, in folders of 999; the list holds the folders).
// Each run deletes a fresh `cp -a` copy in a child process of its own: the
// library (file database, music list, tag database, a play list of all music
// with its first file current and playback stopped) is made untimed, then the command is timed until a stand-in scenario thread has run
// the play list's message 8; the peak memory (VmHWM) is that of the command,
// the set-up's peak cleared before it. Beside it, `rm -rf` of another copy of
// the same storage in the same run is the file system's floor (its start,
// timed on an empty folder, taken off). Each figure is the median of 5 runs
// after an untimed one.
//
// Rows, lower is better for every time and ratio:
// - us/file: the command's time per file and folder removed.
// - / rm: the command's time over rm's.
// - / 10k: the per-file time over that of the 10,000 row of its shape. Goal
//   at most 1.50 at the top size: no step scans a folder's chain or the
//   target list per entry.
// And the row texts of the wide full storage's all-tracks list:
// "EtcBrwGetListString" of rows 0, 35,000 and 69,929, each over row 0's
// time (goal 1.00).
#include "bench/bench_child.h"
#include "bench/bench_stats.h"
#include "bench/spawn.h"
#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/music_list.h"
#include "library/db/storage_scan.h"
#include "library/db/tag_db.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tools/tag_db_fill.h"
#include "ui_bridge/commands/fsc2_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 5;

struct Tree {
    const char* shape;
    int entries;
};

std::string cache_dir() { return std::string(KQ_BUILD_DIR) + "/bench-trees"; }
std::string work_dir() { return std::string(KQ_BUILD_DIR) + "/bench-work"; }

std::string tree_root(const Tree& t) { return cache_dir() + "/" + t.shape + "-" + std::to_string(t.entries); }

bool make_tree(const Tree& t)
{
    return bench_run({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/bench/library_tree.py", t.shape,
                      std::to_string(t.entries), tree_root(t)});
}

// A fresh copy of a tree's root at `to`.
bool copy_tree(const Tree& t, const std::string& to)
{
    bench_run({"rm", "-rf", to});
    return bench_run({"cp", "-a", tree_root(t), to});
}

// The tag rows of every music file of the internal storage's database.
tag_fill songs_of_database()
{
    tag_fill fill;
    const db_st* db = cpdb_entry_get_db(STORAGE_INTL0);
    for (int local = 2; db != nullptr && local < db->count; local++) {
        const entry_info* e = cpdb_entry_get_entry_p(STORAGE_INTL0, local);
        if (e == nullptr || e->is_deleted != 0 || DB_info_get_brws_type_from_ext(e->ext_info) != 2)
            continue;
        char path[2048];
        if (DB_info_get_filepath(local, path) != 0)
            continue;
        std::string rest = path + std::strlen("/nand2/");
        const size_t slash = rest.rfind('/');
        tag_fill_song s;
        s.folder = slash == std::string::npos ? "" : rest.substr(0, slash);
        s.file_name = slash == std::string::npos ? rest : rest.substr(slash + 1);
        s.title = "Title " + std::to_string(local * 7919 % 100003);
        s.artist = "Artist " + std::to_string(local % 500);
        s.album = "Album " + std::to_string(local % 1000);
        s.genre = "Genre " + std::to_string(local % 20);
        s.file_db_id = local;
        fill.songs.push_back(s);
    }
    return fill;
}

// The scenario thread's part: it runs the queued messages' handlers and
// counts those of message 8.
std::atomic<bool> taking{false};
std::atomic<int> message8_done{0};
std::thread taker;

void start_scenario_thread()
{
    SCN_Message_Queue_Init();
    taking.store(true);
    taker = std::thread([] {
        while (taking.load()) {
            QueueMessage* m = SCN_Message_Queue_Get_Message();
            if (m == nullptr) {
                ::usleep(100);
                continue;
            }
            if (m->handler != nullptr)
                m->handler(m->data);
            if (m->command == 8)
                message8_done.fetch_add(1);
            message_queue_destroy_message(m);
        }
    });
}

void stop_scenario_thread()
{
    taking.store(false);
    if (taker.joinable())
        taker.join();
}

// The library of the root in KQ_ROOT, as a build leaves it, and the folder
// view on the storage's root. Exits the child on a failure.
void make_library()
{
    FDB_initialize();
    setting_Initialize();
    setting_SetMusicBoundary(0, 0);
    set_state_mode(0);
    // Stopped, with the first file current: the delete stops nothing, so no
    // decoder's answer is waited for.
    set_state_play(3);
    if (DB_make_db_by_scan(STORAGE_INTL0, 0, 1, 1) != 0)
        std::_Exit(3);
    DB_update_media_DB(STORAGE_INTL0, 1, 1);
    bench_run({"mkdir", "-p", std::string(std::getenv("KQ_ROOT")) + "/nand2/System/.TAGDB"});
    if (tdb_open() != 1 || tag_db_fill(songs_of_database()) != 1)
        std::_Exit(4);
    tdb_list_prepare(0);
    char path[2048];
    if (pstMTPUIDB->music_count > 0 && DB_info_get_filepath(pstMTPUIDB->list[0], path) == 0)
        PLIST_make_media_list(path, pstMTPUIDB->list[0], 0);
    MTPUI_InitBRWSDB();
    char reply[6];
    BRWS_SetCategory(BRWS_CATEGORY_FOLDER);
    BRWS_set_next_stage(0, reply, 0);
    start_scenario_thread();
}

long vm_hwm_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Measured {
    double ns = -1;
    long peak_kib = -1;
    int rows = 0;     // the list's rows removed
    int entries = 0;  // the storage's files and folders before
};

Measured run_delete(const Tree& t)
{
    const std::string root = work_dir() + "/ours";
    if (!copy_tree(t, root))
        return {};
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const BenchSample sample = bench_in_child(
        [&] {
            ::close(fds[0]);
            ::setenv("KQ_ROOT", root.c_str(), 1);
            make_library();
            // The deleters' lines are not part of the time.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            // Clears the set-up's peak: VmHWM counts from here.
            std::ofstream("/proc/self/clear_refs") << "5";
        },
        [&] {
            const int before = BRWS_GetDisplayListCount();
            const int entries = cpdb_entry_get_db(STORAGE_INTL0)->count - 2;
            char ignored[] = "", done[] = "done";
            char* argv[] = {ignored, done, nullptr};
            EtcBrwDeleteAll(2, argv);
            while (message8_done.load() == 0)
                ::usleep(50);
            long reply[3] = {vm_hwm_kib(), before - BRWS_GetDisplayListCount(), entries};
            if (::write(fds[1], reply, sizeof reply) != sizeof reply)
                std::_Exit(5);
            stop_scenario_thread();
        });
    ::close(fds[1]);
    long reply[3] = {-1, 0, 0};
    if (::read(fds[0], reply, sizeof reply) != sizeof reply)
        reply[0] = -1;
    ::close(fds[0]);
    bench_run({"rm", "-rf", root});
    return {sample.ns, reply[0], static_cast<int>(reply[1]), static_cast<int>(reply[2])};
}

double rm_ns(const std::string& what)
{
    const auto start = std::chrono::steady_clock::now();
    if (!bench_run({"rm", "-rf", what}))
        return -1;
    return elapsed_us(start) * 1000;
}

double run_rm(const Tree& t, double start_ns)
{
    const std::string root = work_dir() + "/rm";
    if (!copy_tree(t, root))
        return -1;
    const double ns = rm_ns(root + "/nand2") - start_ns;
    bench_run({"rm", "-rf", root});
    return ns;
}

std::string ratio(double a, double b)
{
    if (a <= 0 || b <= 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

struct Row {
    Tree tree;
    double ns = -1;
    long peak_kib = -1;
    int rows = 0;
    int entries = 0;
    double rm = -1;
    double per_file_ns() const { return entries > 0 && ns > 0 ? ns / entries : -1; }
};

// The list texts of the all-tracks list: ns per call of three rows.
void list_texts(const Tree& t)
{
    const std::string root = work_dir() + "/texts";
    if (!copy_tree(t, root))
        return;
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    bench_in_child(
        [&] {
            ::close(fds[0]);
            ::setenv("KQ_ROOT", root.c_str(), 1);
            make_library();
            stop_scenario_thread();
        },
        [&] {
            char category[] = "2";
            char* set_argv[] = {category, nullptr};
            EtcBrwSetCategory(1, set_argv);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            double ns[3] = {};
            const int rows[3] = {0, 35000, 69929};
            for (int i = 0; i < 3; i++) {
                std::string row = std::to_string(rows[i]);
                char variable[] = "row";
                char* argv[] = {row.data(), variable, nullptr};
                EtcBrwGetListString(2, argv);
                std::vector<double> v;
                for (int r = 0; r < 9; r++) {
                    const auto start = std::chrono::steady_clock::now();
                    for (int c = 0; c < 200; c++)
                        EtcBrwGetListString(2, argv);
                    v.push_back(elapsed_us(start) * 1000 / 200);
                }
                ns[i] = median(v);
            }
            if (::write(fds[1], ns, sizeof ns) != sizeof ns)
                std::_Exit(5);
        });
    ::close(fds[1]);
    double ns[3] = {-1, -1, -1};
    if (::read(fds[0], ns, sizeof ns) != sizeof ns)
        ns[0] = -1;
    ::close(fds[0]);
    bench_run({"rm", "-rf", root});
    std::printf("\n\"EtcBrwGetListString\" of the all-tracks list of %s %d (us per call; ratio to row 0, goal 1.00):\n",
                t.shape, t.entries);
    std::printf("%8s %10s %8s\n", "row", "us", "ratio");
    const int rows[3] = {0, 35000, 69929};
    for (int i = 0; i < 3; i++)
        std::printf("%8d %10.2f %8s\n", rows[i], ns[i] / 1000, ratio(ns[i], ns[0]).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const Tree all[] = {{"flat", 1000}, {"flat", 10000}, {"flat", 65535},
                        {"wide", 1000}, {"wide", 10000}, {"wide", 70000}};
    // One row alone: "SHAPE ENTRIES" (for a profile of it).
    std::vector<Tree> trees(std::begin(all), std::end(all));
    if (argc == 3) {
        trees.clear();
        for (const Tree& t : all)
            if (std::strcmp(t.shape, argv[1]) == 0 && t.entries == std::atoi(argv[2]))
                trees.push_back(t);
    }
    if ((argc != 1 && argc != 3) || trees.empty()) {
        std::fprintf(stderr, "usage: bench_browser_delete [flat|wide 1000|10000|65535|70000]\n");
        return 2;
    }
    bench_run({"mkdir", "-p", cache_dir(), work_dir() + "/empty"});
    for (const Tree& t : trees) {
        if (!make_tree(t)) {
            std::fprintf(stderr, "browser delete bench: library_tree.py could not make %s\n", tree_root(t).c_str());
            return 1;
        }
    }
    std::vector<Row> rows;
    for (const Tree& t : trees) {
        Row row{t};
        std::vector<double> ours, floor;
        std::vector<long> peaks;
        for (int run = 0; run <= kRuns; run++) {
            bench_run({"mkdir", "-p", work_dir() + "/empty/x"});
            const double start = rm_ns(work_dir() + "/empty/x");
            const Measured m = run_delete(t);
            const double rm = run_rm(t, start);
            if (m.ns < 0 || rm < 0) {
                std::fprintf(stderr, "browser delete bench: a run of %s %d failed\n", t.shape, t.entries);
                return 1;
            }
            // The first run warms the page cache and is not counted.
            if (run == 0)
                continue;
            ours.push_back(m.ns);
            floor.push_back(rm);
            peaks.push_back(m.peak_kib);
            row.rows = m.rows;
            row.entries = m.entries;
        }
        row.ns = median(ours);
        row.rm = median(floor);
        std::sort(peaks.begin(), peaks.end());
        row.peak_kib = peaks[peaks.size() / 2];
        rows.push_back(row);
    }
    std::printf("\"EtcBrwDeleteAll\" on the list, until message 8 has run; rm -rf of a copy (lower is better):\n");
    std::printf("%-5s %7s %8s %11s %9s %10s %9s %7s %7s\n", "shape", "entries", "rows", "ms", "us/file", "rm ms",
                "peak KiB", "/ rm", "/ 10k");
    for (const Row& r : rows) {
        const Row* ten = nullptr;
        for (const Row& o : rows)
            if (std::strcmp(o.tree.shape, r.tree.shape) == 0 && o.tree.entries == 10000)
                ten = &o;
        const double per_file = r.per_file_ns();
        std::printf("%-5s %7d %8d %11.1f %9.2f %10.1f %9ld %7s %7s\n", r.tree.shape, r.tree.entries, r.rows,
                    r.ns / 1e6, per_file / 1000, r.rm / 1e6, r.peak_kib, ratio(r.ns, r.rm).c_str(),
                    ten != nullptr ? ratio(per_file, ten->per_file_ns()).c_str() : "-");
    }
    std::printf("(rows: the list's rows the command removed; us/file: per file and folder of the storage)\n");
    if (trees.size() == std::size(all))
        list_texts(trees.back());
    return 0;
}
