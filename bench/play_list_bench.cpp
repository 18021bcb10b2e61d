// The play list.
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
//   build/bench/bench_play_list [runs]
#include "bench/bench_stats.h"
#include "library/browse/plist_shuffle.h"
#include "library/browse/plist_state.h"
#include "platform/board/system_clock_control.h"
#include "playback/engine/ai_audio.h"
#include "system/settings/setting.h"
#include "tests/support/listening_history.h"
#include "tests/support/shuffle_literal.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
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

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1)
        runs = 5;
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
