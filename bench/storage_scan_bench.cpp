// The storage scan, the file-database file, the track-list pass and the
// music list on generated libraries (bench/library_tree.py: copies of a
// tagged MP3 and FLAC, cached under the build tree), shapes albums, wide and
// flat, at 1,000 and 10,000 entries (--full adds 70,000, a full storage;
// --sd puts a copy of each tree on the SD card too, so the track lists and
// the music list cover both storages, a list near 140,004 at 70,000). Each
// side runs in a child of its own after one untimed pass; medians of 5, with
// the child's peak memory (wait4's ru_maxrss).
//
// Rows, lower is better for every figure and ratio:
// - scan / find: our scan of "/nand2" beside `find R/nand2 -printf '%s %T@
//   %p\n'` (the I/O floor; find's own start, timed on an empty folder, taken
//   off). Goal at most 2, and ns per entry flat across sizes.
// - load / scan: loading the saved database over scanning. Goal below 1.
// - parse-all (parse and bind every sheet and list) in ns per track, and the
//   music list built after the scan in ns per music file; each beside the
//   shape's first size (1.00 is linear).
#include "bench/bench_child.h"
#include "bench/bench_stats.h"
#include "bench/spawn.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/file_db_file.h"
#include "library/db/music_list.h"
#include "library/db/storage_scan.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "system/base/char_encoding.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 5;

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

bool with_sd = false;

void scan()
{
    DB_make_db_by_scan(STORAGE_INTL0, 0, 0, 1);
    if (with_sd) {
        DB_make_db_by_scan(STORAGE_EXTL, 0, 0, 1);
        DB_info_set_is_EXTL_exist(1);
    }
}

// Sheets and lists of the scanned storages are parsed again, not read back
// from their saved file.
void arm_parse_all()
{
    for (int s : {STORAGE_INTL0, STORAGE_EXTL}) {
        TLIST_store_file_flag[s] = 0;
        TLIST_parse_flag[s] = 1;
    }
}

void parse_all()
{
    if (with_sd)
        KQ_CUE_parse_all_and_make_other_info_all();
    else
        KQ_CUE_parse_all_and_make_other_info(STORAGE_INTL0);
}

void music_list() { DB_update_media_DB(with_sd ? STORAGE_ALL : STORAGE_INTL0, 1, 1); }

struct Counts {
    int tracks = -1;
    int files = -1;
};

// The tracks and music files the per-item figures divide by, from one pass in
// a child: the parent never holds a library, so every child's peak memory
// starts from the same parent.
Counts counts_in_child()
{
    Counts counts;
    int fds[2];
    if (::pipe(fds) != 0)
        return counts;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        scan();
        arm_parse_all();
        parse_all();
        music_list();
        const Counts got{KQ_CUE_tentry_cnt[0] + (with_sd ? KQ_CUE_tentry_cnt[1] : 0), pstMTPUIDB->music_count};
        const ssize_t written = ::write(fds[1], &got, sizeof got);
        ::_exit(written == sizeof got ? 0 : 1);
    }
    ::close(fds[1]);
    if (pid < 0 || ::read(fds[0], &counts, sizeof counts) != sizeof counts)
        counts = Counts{};
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return counts;
}

struct Row {
    const char* shape;
    int size;
    BenchSample scanned, loaded, parsed, listed;
    double find_ns;
    int tracks, files;
};

// Nanoseconds per item; "-" without items.
std::string per_item(double ns, int items)
{
    return items > 0 ? std::to_string(static_cast<long>(ns / items)) : "-";
}

// Nanoseconds per item over those of the shape's first size.
std::string beside_first(double ns, int items, double first_ns, int first_items)
{
    if (items <= 0 || first_items <= 0 || first_ns <= 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", (ns / items) / (first_ns / first_items));
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    bool full = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--full") == 0) {
            full = true;
        } else if (std::strcmp(argv[i], "--sd") == 0) {
            with_sd = true;
        } else {
            std::fprintf(stderr, "usage: bench_storage_scan [--full] [--sd]\n");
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
    const double find_start = median_find_ns(empty);

    std::vector<Row> rows;
    for (const char* shape : {"albums", "wide", "flat"}) {
        for (int size : sizes) {
            const std::string root = cache + "/" + shape + "-" + std::to_string(size);
            std::vector<std::string> make = {"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/bench/library_tree.py"};
            if (with_sd)
                make.push_back("--sd");
            for (const std::string& a : {std::string(shape), std::to_string(size), root})
                make.push_back(a);
            if (!bench_run(make)) {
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
            Row row{};
            row.shape = shape;
            row.size = size;
            // The scan and its saved file are of the internal storage only.
            row.scanned = bench_median_sample([] { return bench_in_child([] {}, [] { DB_make_db_by_scan(0, 0, 0, 1); }); });
            row.find_ns = median_find_ns(root + "/nand2") - find_start;
            // The saved file the loads read.
            bench_in_child([] {}, [] {
                DB_make_db_by_scan(0, 0, 0, 1);
                FDB_entry_save_db(0);
            });
            row.loaded =
                bench_median_sample([] { return bench_in_child([] {}, [] { cpdb_entry_make_db_by_load(0); }); });
            const Counts counts = counts_in_child();
            row.tracks = counts.tracks;
            row.files = counts.files;
            row.parsed = bench_median_sample([] {
                return bench_in_child(
                    [] {
                        scan();
                        arm_parse_all();
                    },
                    parse_all);
            });
            row.listed = bench_median_sample([] { return bench_in_child(scan, music_list); });
            rows.push_back(row);
        }
    }

    std::printf("find's own start (an empty folder): %.2f ms, taken off the find column\n", find_start / 1e6);
    std::printf("Scan of /nand2 and its saved file; lower is better (goals: scan/find <= 2, load/scan < 1)\n");
    std::printf("%-8s %7s %10s %10s %9s %9s %10s %9s %10s\n", "shape", "entries", "scan ms", "find ms", "scan/find",
                "ns/entry", "load ms", "load/scan", "scan KiB");
    for (const Row& r : rows) {
        // Below a millisecond find's time is its start's noise: no ratio.
        char ratio[16] = "-";
        if (r.find_ns > 1e6)
            std::snprintf(ratio, sizeof ratio, "%.2f", r.scanned.ns / r.find_ns);
        std::printf("%-8s %7d %10.2f %10.2f %9s %9.0f %10.2f %9.2f %10ld\n", r.shape, r.size, r.scanned.ns / 1e6,
                    r.find_ns / 1e6, ratio, r.scanned.ns / r.size, r.loaded.ns / 1e6, r.loaded.ns / r.scanned.ns,
                    r.scanned.max_rss_kib);
    }
    std::printf("\nParse-all and the music list after the scan, %s; lower is better (x first: per item beside the "
                "shape's first size, 1.00 linear)\n",
                with_sd ? "/nand2 and its copy on /sd" : "/nand2");
    std::printf("%-8s %7s %7s %9s %8s %8s %9s %7s %9s %8s %8s %9s\n", "shape", "entries", "tracks", "parse ms",
                "ns/track", "x first", "parse KiB", "files", "list ms", "ns/file", "x first", "list KiB");
    const Row* first = nullptr;
    for (const Row& r : rows) {
        if (first == nullptr || std::strcmp(first->shape, r.shape) != 0)
            first = &r;
        std::printf("%-8s %7d %7d %9.2f %8s %8s %9ld %7d %9.3f %8s %8s %9ld\n", r.shape, r.size, r.tracks,
                    r.parsed.ns / 1e6, per_item(r.parsed.ns, r.tracks).c_str(),
                    beside_first(r.parsed.ns, r.tracks, first->parsed.ns, first->tracks).c_str(),
                    r.parsed.max_rss_kib, r.files, r.listed.ns / 1e6, per_item(r.listed.ns, r.files).c_str(),
                    beside_first(r.listed.ns, r.files, first->listed.ns, first->files).c_str(), r.listed.max_rss_kib);
    }
    return 0;
}
