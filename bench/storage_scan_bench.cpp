// The storage scan, the file-database file and the track-list pass on
// generated libraries (bench/library_tree.py: copies of a tagged MP3 and FLAC,
// cached under the build tree), shapes albums, wide and flat, at 1,000 and
// 10,000 entries (--full adds 70,000, a full storage). Each side runs in a
// child of its own after one untimed pass; medians of 5, with the child's
// peak memory.
//
// Rows, lower is better for every ratio:
// - scan / find: our scan beside `find R/nand2 -printf '%s %T@ %p\n'` (the
//   I/O floor; find's own start, timed on an empty folder, taken off). Goal
//   at most 2, and ns per entry flat across sizes.
// - load / scan: loading the saved database over scanning. Goal below 1.
// - the track-list pass (parse and bind every sheet and list) in ns per track.
#include "bench/bench_child.h"
#include "bench/bench_stats.h"
#include "bench/spawn.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/file_db_file.h"
#include "library/db/storage_scan.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "system/base/char_encoding.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 5;

BenchSample median_sample(const std::function<BenchSample()>& run)
{
    run();  // untimed
    std::vector<BenchSample> samples;
    for (int i = 0; i < kRuns; i++)
        samples.push_back(run());
    std::sort(samples.begin(), samples.end(), [](const BenchSample& a, const BenchSample& b) { return a.ns < b.ns; });
    return samples[kRuns / 2];
}

double find_ns(const std::string& folder)
{
    const auto start = std::chrono::steady_clock::now();
    if (!bench_run({"find", folder, "-printf", "%s %T@ %p\\n"}, true))
        return -1;
    return elapsed_us(start) * 1000;
}

double median_find_ns(const std::string& folder)
{
    find_ns(folder);
    std::vector<double> v;
    for (int i = 0; i < kRuns; i++)
        v.push_back(find_ns(folder));
    return median(v);
}

void scan() { DB_make_db_by_scan(0, 0, 0, 1); }

}  // namespace

int main(int argc, char** argv)
{
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    std::vector<int> sizes = {1000, 10000};
    if (full)
        sizes.push_back(70000);
    const std::string cache = std::string(KQ_BUILD_DIR) + "/bench-trees";
    bench_run({"mkdir", "-p", cache});
    const std::string empty = cache + "/empty";
    bench_run({"mkdir", "-p", empty});
    const double find_start = median_find_ns(empty);

    std::printf("find's own start (an empty folder): %.2f ms, taken off the find column\n", find_start / 1e6);
    std::printf("%-8s %7s %10s %10s %7s %9s %10s %7s %10s %9s\n", "shape", "entries", "scan ms", "find ms",
                "scan/find", "ns/entry", "load ms", "load/scan", "scan KiB", "ns/track");
    for (const char* shape : {"albums", "wide", "flat"}) {
        for (int size : sizes) {
            const std::string root = cache + "/" + shape + "-" + std::to_string(size);
            if (!bench_run({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/bench/library_tree.py", shape,
                            std::to_string(size), root})) {
                std::fprintf(stderr, "storage scan bench: library_tree.py could not make %s\n", root.c_str());
                return 1;
            }
            // Plain ASCII sheets are read through the display language's code page.
            bench_run({"mkdir", "-p", root + "/nand1/Codepage"});
            bench_run({std::string(KQ_BUILD_DIR) + "/tools/kq_codepage_tables", "--one", "ISO8859.tbl",
                       root + "/nand1/Codepage/ISO8859.tbl"});
            ::setenv("KQ_ROOT", root.c_str(), 1);
            CHAR_ENCODING_SetCodePage(0);
            FDB_initialize();
            const BenchSample scanned = median_sample([] { return bench_in_child([] {}, scan); });
            const double find = median_find_ns(root + "/nand2") - find_start;
            // The saved file the loads read.
            bench_in_child([] {}, [] {
                scan();
                FDB_entry_save_db(0);
            });
            const BenchSample loaded =
                median_sample([] { return bench_in_child([] {}, [] { cpdb_entry_make_db_by_load(0); }); });
            // The track-list pass after an untimed scan, per track.
            int tracks = 0;
            {
                TLIST_destroy_all(0);
                scan();
                TLIST_store_file_flag[0] = 0;
                KQ_CUE_parse_all_and_make_other_info(0);
                tracks = KQ_CUE_tentry_cnt[0];
                TLIST_destroy_all(0);
                FDB_destroy();
            }
            const BenchSample parsed = median_sample([] {
                return bench_in_child(
                    [] {
                        scan();
                        TLIST_store_file_flag[0] = 0;
                        TLIST_parse_flag[0] = 1;
                    },
                    [] { KQ_CUE_parse_all_and_make_other_info(0); });
            });
            // Below a millisecond find's time is its start's noise: no ratio.
            char ratio[16] = "-";
            if (find > 1e6)
                std::snprintf(ratio, sizeof ratio, "%.2f", scanned.ns / find);
            std::printf("%-8s %7d %10.2f %10.2f %9s %9.0f %10.2f %9.2f %10ld %9s\n", shape, size, scanned.ns / 1e6,
                        find / 1e6, ratio, scanned.ns / size, loaded.ns / 1e6, loaded.ns / scanned.ns,
                        scanned.max_rss_kib,
                        tracks > 0 ? std::to_string(static_cast<long>(parsed.ns / tracks)).c_str() : "-");
        }
    }
    return 0;
}
