// The folder view over one folder of 1,000, 10,000 and 65,535 files
// (bench/library_tree.py's flat shape, cached under the build tree; the
// files lie in the storage's root), scanned into the file database first:
// entering the folder from the list of storages, the row text of its first,
// middle and last row, and positioning on its last file; beside
// `find DIR -maxdepth 1 -printf '%f\n'` listing the same folder with the page
// cache warm (its own start, timed on an empty folder, shown and taken off).
// Each figure is the median of its runs after an untimed one.
//
// Rows, lower is better for every time and ratio:
// - last / first: the last row's text over the first's. Goal at most 1.10.
// - enter / find: entering the folder over find's listing less its start.
//   Goal below 1.
#include "bench/bench_stats.h"
#include "bench/spawn.h"
#include "library/browse/brws.h"
#include "library/browse/brws_list.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/storage_scan.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 9;

// Nanoseconds per call of `op`, timed over `calls` calls; the median of kRuns.
double median_ns(int calls, const std::function<void()>& op)
{
    op();
    std::vector<double> v;
    for (int r = 0; r < kRuns; r++) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; i++)
            op();
        v.push_back(elapsed_us(start) * 1000 / calls);
    }
    return median(v);
}

double find_ns(const std::string& folder)
{
    const auto start = std::chrono::steady_clock::now();
    if (!bench_run({"find", folder, "-maxdepth", "1", "-printf", "%f\\n"}, true))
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

volatile int sink = 0;

void row_text(int position)
{
    int type = 0;
    const char* text = nullptr;
    BRWS_get_list_string_M1(position, 0, &type, &text, nullptr);
    sink += text != nullptr ? text[0] + type : 0;
}

struct Row {
    int files;
    double enter, first, middle, last, position, find, find_start;
};

std::string ratio(double a, double b, int decimals = 2)
{
    if (a <= 0 || b <= 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.*f", decimals, a / b);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: bench_browser\n");
        return 2;
    }
    const std::string cache = std::string(KQ_BUILD_DIR) + "/bench-trees";
    bench_run({"mkdir", "-p", cache + "/empty"});
    const double find_start = median_find_ns(cache + "/empty");
    std::vector<Row> rows;
    for (int files : {1000, 10000, 65535}) {
        const std::string root = cache + "/flat-" + std::to_string(files);
        if (!bench_run({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/bench/library_tree.py", "flat",
                        std::to_string(files), root})) {
            std::fprintf(stderr, "browser bench: library_tree.py could not make %s\n", root.c_str());
            return 1;
        }
        ::setenv("KQ_ROOT", root.c_str(), 1);
        FDB_initialize();
        if (DB_make_db_by_scan(STORAGE_INTL0, 0, 0, 1) != 0) {
            std::fprintf(stderr, "browser bench: the scan of %s failed\n", root.c_str());
            return 1;
        }
        MTPUI_InitBRWSDB();
        Row row{};
        row.files = files;
        char reply[6];
        row.enter = median_ns(20, [&] {
            BRWS_SetCategory(BRWS_CATEGORY_FOLDER);
            sink += BRWS_set_next_stage(0, reply, 0);
        });
        if (BRWS_GetDisplayListCount() != files) {
            std::fprintf(stderr, "browser bench: %d rows, not %d\n", BRWS_GetDisplayListCount(), files);
            return 1;
        }
        row.first = median_ns(20000, [] { row_text(0); });
        row.middle = median_ns(20000, [&] { row_text(files / 2); });
        row.last = median_ns(20000, [&] { row_text(files - 1); });
        const int last_file = MTPUI_GetDisplayFileRealIndex(files - 1);
        row.position = median_ns(20, [&] { sink += UI_BRW_noTagDB_Initialize_M1(0, last_file); });
        if (UI_BRW_GetCurIndex() != files - 1) {
            std::fprintf(stderr, "browser bench: positioned at %d, not %d\n", UI_BRW_GetCurIndex(), files - 1);
            return 1;
        }
        row.find = median_find_ns(root + "/nand2");
        row.find_start = find_start;
        rows.push_back(row);
        FDB_destroy();
    }

    std::printf("browser bench: one folder of N files; medians of %d runs, ns; lower is better throughout\n", kRuns);
    std::printf("%8s %12s %10s %10s %10s %12s %12s %12s %10s %10s\n", "files", "enter", "row first", "row mid",
                "row last", "position", "find", "find - start", "last/first", "enter/find");
    for (const Row& r : rows)
        std::printf("%8d %12.0f %10.0f %10.0f %10.0f %12.0f %12.0f %12.0f %10s %10s\n", r.files, r.enter, r.first,
                    r.middle, r.last, r.position, r.find, r.find - r.find_start, ratio(r.last, r.first).c_str(),
                    ratio(r.enter, r.find - r.find_start, 3).c_str());
    std::printf("goals: last/first at most 1.10; enter/find (find less its own start) below 1\n");
    return sink == 42 ? 3 : 0;
}
