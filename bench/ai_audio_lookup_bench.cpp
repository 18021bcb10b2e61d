// Lookups of the listening history by db_index over a full table of 140006
// records, through the history's index against a linear scan of the same
// records (the way the table was searched before it had an index).
//
//   build/bench/bench_ai_audio_lookup [runs]
//
// Prints lookups per second of CPU time for both, median and minimum of the
// runs, and the ratio index / scan (how many times as many lookups the index
// answers in the same time).
#include "playback/engine/ai_audio.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRecords = 140006;
constexpr int kRecordBytes = 32;
constexpr int kDbIndexOffset = 24;

double thread_cpu_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The scan from record 0 upward over the file's bytes.
int scan_for(const std::vector<char>& table, int32_t db_index)
{
    for (int i = 0; i < kRecords; ++i) {
        int32_t value;
        std::memcpy(&value, table.data() + static_cast<size_t>(i) * kRecordBytes + kDbIndexOffset, sizeof value);
        if (value == db_index)
            return i;
    }
    return -1;
}

struct Figures {
    double median;
    double best;
};

Figures summary(std::vector<double> rates)
{
    std::sort(rates.begin(), rates.end());
    return {rates[rates.size() / 2], rates.back()};
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1)
        runs = 5;
    char dir[] = "/tmp/kq-history-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = dir;
    setenv("KQ_ROOT", root.c_str(), 1);
    mkdir((root + "/proc").c_str(), 0755);
    mkdir((root + "/nand2").c_str(), 0755);
    mkdir((root + "/nand2/System").c_str(), 0755);
    {
        std::ofstream table(root + "/proc/kq_partitions");
        table << "/nand2 4096 62500000 50000000 0x4d44\n";  // large enough for the AI features
    }
    if (ai_audio_is_enabled() != 1) {
        std::fprintf(stderr, "bench_ai_audio_lookup: the history is not enabled on the bench root\n");
        return 1;
    }

    // A full library: audio id i is db_index i + 1.
    ai_audio_init();
    for (int id = 0; id < kRecords; ++id)
        ai_audio_set_audio_id_to_db_index(id, id + 1);
    if (ai_audio_save_info() != 1) {
        std::fprintf(stderr, "bench_ai_audio_lookup: the history file could not be written\n");
        return 1;
    }
    std::string file = root + "/nand2/System/ai_audio.cfg";
    std::vector<char> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() != static_cast<size_t>(kRecords) * kRecordBytes) {
        std::fprintf(stderr, "bench_ai_audio_lookup: the history file has %zu bytes\n", bytes.size());
        return 1;
    }

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> any_track(1, kRecords);
    const int index_lookups = 2000000;
    const int scan_lookups = 2000;
    std::vector<double> index_rates;
    std::vector<double> scan_rates;
    long checksum = 0;
    for (int run = 0; run < runs; ++run) {
        double start = thread_cpu_seconds();
        for (int n = 0; n < index_lookups; ++n) {
            int priority = 0;
            checksum += ai_auido_get_priority(any_track(random), &priority);
        }
        index_rates.push_back(index_lookups / (thread_cpu_seconds() - start));

        start = thread_cpu_seconds();
        for (int n = 0; n < scan_lookups; ++n)
            checksum += scan_for(bytes, any_track(random)) >= 0 ? 1 : 0;
        scan_rates.push_back(scan_lookups / (thread_cpu_seconds() - start));
    }
    if (checksum != static_cast<long>(runs) * (index_lookups + scan_lookups)) {
        std::fprintf(stderr, "bench_ai_audio_lookup: a lookup missed its record\n");
        return 1;
    }
    Figures index = summary(index_rates);
    Figures scan = summary(scan_rates);
    std::printf("%d records, %d runs; lookups per second of CPU time (median, best)\n", kRecords, runs);
    std::printf("%-14s %14.0f %14.0f\n", "index", index.median, index.best);
    std::printf("%-14s %14.0f %14.0f\n", "linear scan", scan.median, scan.best);
    std::printf("index / scan %.0f (times as many lookups in the same CPU time)\n", index.median / scan.median);

    std::remove(file.c_str());
    std::remove((root + "/proc/kq_partitions").c_str());
    rmdir((root + "/nand2/System").c_str());
    rmdir((root + "/nand2").c_str());
    rmdir((root + "/proc").c_str());
    rmdir(root.c_str());
    return 0;
}
