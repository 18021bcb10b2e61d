// The music list and the file database's path look-ups: nanoseconds per
// entry for databases of 1,000, 10,000 and 70,000 entries per storage (both
// storages filled), and the ratio to the 1,000-entry row (1.0 is linear;
// lower is better, goal at most 2 for the list rows). Each row runs in a
// child of its own, which fills its databases untimed and times only the
// operation; its peak memory is the child's ru_maxrss. Medians of 5.
//
// media.db is saved and loaded beside dd copying the same file with
// conv=fsync, less dd's own start: the ratio ours / dd, lower is better,
// goal at most 2.
#include "bench/bench_child.h"
#include "bench/spawn.h"
#include "library/db/file_db.h"
#include "library/db/music_list.h"
#include "tools/file_db_fill.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr int kFilesPerFolder = 100;

struct Sample {
    double ns = 0;
    long max_rss_kib = 0;
};

// Device paths of about `entries` slots: folders of 100 music files.
std::vector<std::string> storage_paths(const char* root, int entries)
{
    std::vector<std::string> paths;
    int files = entries * kFilesPerFolder / (kFilesPerFolder + 1) - 2;
    for (int i = 0; i < files; i++)
        paths.push_back(std::string(root) + "/f" + std::to_string(i / kFilesPerFolder) + "/t" + std::to_string(i) +
                        ".mp3");
    return paths;
}

double seconds_of(const std::function<void()>& run)
{
    auto begun = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

Sample in_child(const std::function<void()>& set_up, const std::function<void()>& timed)
{
    const BenchSample got = bench_in_child(set_up, timed);
    return {got.ns, got.max_rss_kib};
}

Sample median_of(const std::function<Sample()>& run)
{
    std::vector<Sample> samples;
    for (int i = 0; i < kRuns; i++)
        samples.push_back(run());
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ns < b.ns; });
    return samples[kRuns / 2];
}

void fill_both(int entries)
{
    FDB_initialize();
    file_db_fill(0, storage_paths("/nand2", entries));
    file_db_fill(1, storage_paths("/sd", entries));
}

// Slots of both storages: files, their folders, the dummy and the root.
int slots_of(int entries)
{
    int files = static_cast<int>(storage_paths("/nand2", entries).size());
    return 2 * (files + (files + kFilesPerFolder - 1) / kFilesPerFolder + 2);
}

void delete_share(int entries, int percent)
{
    std::vector<std::string> paths = storage_paths("/nand2", entries);
    int every = 100 / percent;
    for (size_t i = 0; i < paths.size(); i += every)
        file_db_fill_mark_deleted(paths[i]);
}

struct Row {
    const char* name;
    bool has_goal;
    std::function<void(int)> set_up;  // entries per storage
    std::function<void(int)> timed;
};

}  // namespace

int main()
{
    char root_template[] = "/tmp/music-list-bench-XXXXXX";
    const char* root = ::mkdtemp(root_template);
    if (root == nullptr) {
        std::perror("music_list bench: mkdtemp");
        return 1;
    }
    ::setenv("KQ_ROOT", root, 1);
    for (const char* dir : {"/nand1", "/nand1/DB", "/nand2", "/sd"})
        ::mkdir((std::string(root) + dir).c_str(), 0755);

    const int sizes[] = {1000, 10000, 70000};
    const std::vector<Row> rows = {
        {"list of both storages", true, [](int n) { fill_both(n); }, [](int) { DB_update_media_DB(2, 1, 1); }},
        {"SD card removed, appended", true,
         [](int n) {
             fill_both(n);
             DB_update_media_DB(2, 1, 1);
         },
         [](int) {
             DB_update_media_DB(1, 0, 0);
             DB_update_media_DB(1, 0, 1);
         }},
        {"delete, 1% gone", true,
         [](int n) {
             fill_both(n);
             DB_update_media_DB(2, 1, 1);
             delete_share(n, 1);
         },
         [](int) { DB_update_media_DB_by_delete_file(0); }},
        {"delete, 50% gone", true,
         [](int n) {
             fill_both(n);
             DB_update_media_DB(2, 1, 1);
             delete_share(n, 50);
         },
         [](int) { DB_update_media_DB_by_delete_file(0); }},
        {"path to db_index", false, [](int n) { fill_both(n); },
         [](int n) {
             for (const std::string& p : storage_paths("/nand2", n))
                 if (DB_info_get_db_index_by_filepath(p.c_str()) <= 0)
                     std::_Exit(1);
         }},
        {"db_index to path", false, [](int n) { fill_both(n); },
         [](int) {
             char path[2048];
             const db_st* db = cpdb_entry_get_db(0);
             for (int i = 2; i < db->count; i++)
                 DB_info_get_filepath(i, path);
         }},
    };

    std::printf("%-28s %8s %12s %8s %10s\n", "row (per storage)", "entries", "ns/entry", "ratio", "peak MiB");
    for (const Row& row : rows) {
        double base = 0;
        for (int n : sizes) {
            Sample s = median_of([&] { return in_child([&] { row.set_up(n); }, [&] { row.timed(n); }); });
            const int entries = slots_of(n);
            double per_entry = s.ns / entries;
            if (base == 0)
                base = per_entry;
            std::printf("%-28s %8d %12.1f %8.2f %10.1f%s\n", row.name, entries, per_entry, per_entry / base,
                        s.max_rss_kib / 1024.0, row.has_goal && per_entry / base > 2 ? "  (above the goal of 2)" : "");
        }
    }

    // media.db against dd.
    const std::string file = std::string(root) + "/nand1/DB/media.db";
    const std::string copy = std::string(root) + "/nand1/DB/copy";
    fill_both(70000);
    DB_update_media_DB(2, 1, 1);
    std::vector<double> save, load, dd, dd_start;
    for (int i = 0; i < kRuns; i++) {
        // dd's own start, taken off its times: neither side counts a start-up.
        dd_start.push_back(seconds_of([] {
            bench_run({"dd", "if=/dev/zero", "of=/dev/null", "count=0", "status=none"}, true);
        }));
        save.push_back(seconds_of([] { FDB_save_media_DB(); }));
        load.push_back(seconds_of([] { FDB_load_media_DB(); }));
        dd.push_back(seconds_of([&] {
            bench_run({"dd", "if=" + file, "of=" + copy, "bs=32000", "conv=fsync", "status=none"}, true);
        }));
    }
    for (auto* v : {&save, &load, &dd, &dd_start})
        std::sort(v->begin(), v->end());
    const double peer = dd[kRuns / 2] - dd_start[kRuns / 2];
    std::printf("\nmedia.db (1,120,048 bytes)   ours ms   dd ms   ratio (ours / dd, lower is better, goal <= 2)\n");
    std::printf("  save                     %8.2f %7.2f %8.2f\n", save[kRuns / 2] * 1e3, peer * 1e3, save[kRuns / 2] / peer);
    std::printf("  load                     %8.2f %7.2f %8.2f\n", load[kRuns / 2] * 1e3, peer * 1e3, load[kRuns / 2] / peer);
    bench_run({"rm", "-rf", root}, true);
    return 0;
}
