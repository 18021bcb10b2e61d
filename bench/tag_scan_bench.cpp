// The tag scan on generated libraries (bench/library_tree.py, the "albums"
// shape at 1,000 and 10,000 entries; --full adds 70,000): the first pass
// from an empty tag database and the second over the unchanged tree, each the
// storage scan, the feed, the finish and the lists with their save, beside
// Debian's mpd (its first `mpc update --wait`, the next one, and `mpc rescan
// --wait` beside our full scan) and two floors: find over the tree (I/O) and a
// mutagen.File loop (tags). Each timed side runs in a child of its own after
// one untimed pass, neither side's start-up timed, the two in turns; medians
// of 5 of wall and CPU time with the peak memory (ru_maxrss; mpd's VmHWM) and
// the medians of the turns' ratios.
//
// Then browsing and searching (bench/tagged_tree.py, tags that differ from
// file to file, 10,000 entries; --full adds 70,000): the internal storage
// without the card, then with the card's copy. Per list: the step that opens
// it (making its tag_list), row 0 and the last row; a search against its
// repeat; beside each, the same SQL (captured from the connection) in the
// sqlite3 shell with ".timer on" over the saved tag.db loaded into memory.
//
// Lower is better for every figure and ratio. Goals: first and second pass
// no slower than mpd (ratios <= 1) and a second pass that opens and reads no
// file; last row / row 0 <= 1.5; a repeated search <= 1 % of the first.
#include "bench/bench_child.h"
#include "bench/bench_stats.h"
#include "bench/mpd_peer.h"
#include "bench/spawn.h"
#include "bench/tool_time.h"
#include "bench/sqlite_cli.h"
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
#include <ctime>
#include <fstream>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 5;

void remove_tag_db() { bench_run({"rm", "-rf", kq_device_path("/nand2/System")}); }

// A whole pass: the storage scan, then the tag scan with its lists and save.
tag_feed_counts pass_of_kind(int kind)
{
    tag_feed_counts counts;
    DB_make_db_by_scan(STORAGE_INTL0, 0, 0, 1);
    tdb_open();
    tag_feed(0, TDB_RESCAN_INTERNAL, kind, nullptr, &counts);
    tdb_close();
    return counts;
}
void pass() { pass_of_kind(0); }
void full_pass() { pass_of_kind(2); }

// A value of plain data made in a child of its own, all bytes 0xff when it
// failed; `usage`, when given, receives the child's resource use.
template <class T>
T in_child(const std::function<T()>& make, rusage* usage = nullptr)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const T value = make();
        const ssize_t written = ::write(fds[1], &value, sizeof value);
        ::_exit(written == sizeof value ? 0 : 1);
    }
    ::close(fds[1]);
    T value;
    size_t got = 0;
    ssize_t n = 0;
    while (pid > 0 && got < sizeof value &&
           (n = ::read(fds[0], reinterpret_cast<char*>(&value) + got, sizeof value - got)) > 0)
        got += static_cast<size_t>(n);
    ::close(fds[0]);
    rusage ignored{};
    if (pid > 0)
        ::wait4(pid, nullptr, 0, usage != nullptr ? usage : &ignored);
    if (got != sizeof value)
        std::memset(static_cast<void*>(&value), 0xff, sizeof value);
    return value;
}

// Where a pass goes: the storage scan, the tag.db load, the feed with the
// finish and the lists (and their save), the close (a save when dirty).
struct PassPhases {
    double ns[4] = {};
};
constexpr const char* kPhaseNames[] = {"storage scan", "tag.db load", "feed, finish, lists", "close"};

PassPhases pass_phases()
{
    PassPhases p;
    auto start = std::chrono::steady_clock::now();
    auto lap = [&](int phase) {
        p.ns[phase] = elapsed_us(start) * 1000;
        start = std::chrono::steady_clock::now();
    };
    DB_make_db_by_scan(STORAGE_INTL0, 0, 0, 1);
    lap(0);
    tdb_open();
    lap(1);
    tag_feed(0, TDB_RESCAN_INTERNAL, 0, nullptr, nullptr);
    lap(2);
    tdb_close();
    lap(3);
    return p;
}

// The median of each phase over 5 second passes after a warm one.
PassPhases median_phases()
{
    std::vector<double> v[4];
    for (int r = 0; r < kRuns + 1; ++r) {
        const PassPhases p = in_child<PassPhases>(pass_phases);
        for (int i = 0; i < 4 && r > 0; ++i)
            v[i].push_back(p.ns[i]);
    }
    PassPhases m;
    for (int i = 0; i < 4; ++i)
        m.ns[i] = median(v[i]);
    return m;
}

// One timed run: wall and CPU time (user + system, every thread) and the
// peak memory.
struct Timed {
    double wall_ns = -1;
    double cpu_ns = -1;
    long max_rss_kib = 0;
};

double cpu_of_self_ns()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) *
           1e3;
}

// Our side once, in a child of its own: its set-up untimed.
Timed ours_once(const std::function<void()>& set_up, const std::function<void()>& timed)
{
    struct Times {
        double wall, cpu;
    };
    rusage u{};
    const Times t = in_child<Times>(
        [&] {
            set_up();
            const double cpu = cpu_of_self_ns();
            const auto start = std::chrono::steady_clock::now();
            timed();
            return Times{elapsed_us(start) * 1000, cpu_of_self_ns() - cpu};
        },
        &u);
    return {t.wall, t.cpu, u.ru_maxrss};
}

// mpd's side once: a fresh peer (untimed), then `mpc <command> --wait`
// timed; with `twice` a first update runs untimed before. mpd's VmHWM.
Timed mpd_once(const std::string& music, const char* command, bool twice)
{
    mpd_peer peer;
    if (!mpd_peer_start(&peer, music))
        return {};
    if (twice)
        mpd_peer_mpc(peer, {"update", "--wait"});
    const double cpu = mpd_peer_cpu_ns(peer);
    const auto start = std::chrono::steady_clock::now();
    mpd_peer_mpc(peer, {command, "--wait"});
    const double wall = elapsed_us(start) * 1000;
    const Timed t{wall, mpd_peer_cpu_ns(peer) - cpu, mpd_peer_vmhwm_kib(peer)};
    mpd_peer_stop(&peer);
    return t;
}

// Ours against mpd in turns (ours, mpd, ours, mpd ...) after one untimed
// turn, so that a machine whose speed drifts slows both sides alike: the
// medians of each side and the medians of the turns' ratios ours/mpd, by
// wall time and by CPU time. Without mpd, our medians alone.
struct Paired {
    Timed ours, mpd;
    double wall_ratio = 0, cpu_ratio = 0;
};

Timed median_of(const std::vector<Timed>& runs)
{
    std::vector<double> wall, cpu;
    std::vector<Timed> by_wall = runs;
    for (const Timed& t : runs) {
        wall.push_back(t.wall_ns);
        cpu.push_back(t.cpu_ns);
    }
    std::sort(by_wall.begin(), by_wall.end(), [](const Timed& x, const Timed& y) { return x.wall_ns < y.wall_ns; });
    return {median(wall), median(cpu), by_wall[by_wall.size() / 2].max_rss_kib};
}

Paired paired(const std::function<Timed()>& ours, const std::function<Timed()>* mpd)
{
    ours();
    if (mpd != nullptr)
        (*mpd)();
    std::vector<Timed> a, b;
    std::vector<double> wall, cpu;
    for (int i = 0; i < kRuns; ++i) {
        a.push_back(ours());
        if (mpd == nullptr)
            continue;
        b.push_back((*mpd)());
        wall.push_back(a.back().wall_ns / b.back().wall_ns);
        cpu.push_back(a.back().cpu_ns / b.back().cpu_ns);
    }
    Paired p;
    p.ours = median_of(a);
    if (mpd != nullptr) {
        p.mpd = median_of(b);
        p.wall_ratio = median(wall);
        p.cpu_ratio = median(cpu);
    }
    return p;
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
    int second_read = -1;  // files the second pass read or failed on
    PassPhases second_phases;
    Paired first, second, full;  // beside mpd's first update, next update and rescan
    double find_ns = 0, mutagen_ns = 0;
};

// ---------------------------------------------------------------------------
// Browsing and searching a scanned library (bench/tagged_tree.py: tags that
// differ from file to file), without the card and with its copy.

constexpr int kCliRuns = 21;  // the shell's timings are noisier

// One list: the mode, then the rows entered; the last step is the timed one
// (the mode change itself for an empty path).
struct BrowseCase {
    const char* name;
    int mode;
    std::vector<int> rows;
};

const BrowseCase kBrowseCases[] = {
    {"all tracks", TDB_MODE_ALL_TRACKS, {}},
    {"artists", TDB_MODE_ARTIST, {}},
    {"an artist's albums", TDB_MODE_ARTIST, {0}},
    {"albums", TDB_MODE_ALBUM, {}},
    {"an album's tracks", TDB_MODE_ALBUM, {0}},
    {"genres", TDB_MODE_GENRE, {}},
    {"a genre's artists", TDB_MODE_GENRE, {0}},
    {"a genre's tracks", TDB_MODE_GENRE, {0, 0}},
    {"recently added", TDB_MODE_RECENTLY_ADDED, {}},
    {"favourite groups", TDB_MODE_FAVORITE, {}},
    {"a group's songs", TDB_MODE_FAVORITE, {0}},  // "bench" sorts before "my favorite"
};
constexpr int kBrowseCaseCount = sizeof kBrowseCases / sizeof kBrowseCases[0];
const char* const kSearchText = "love";

struct BrowseFigures {
    int songs = 0;
    int rows[kBrowseCaseCount] = {};
    double change_ns[kBrowseCaseCount] = {};  // the step that opens the list (and makes its tag_list)
    bool change_sql[kBrowseCaseCount] = {};   // whether that step runs SQL
    double row0_ns[kBrowseCaseCount] = {};
    double last_ns[kBrowseCaseCount] = {};
    int found = 0;
    double search_ns = 0, repeat_ns = 0;
};

// Leaves a tag_list that no case uses (the last album's tracks), so that the
// timed step makes its own.
void browse_elsewhere()
{
    const int albums = tdb_list_set_mode(TDB_MODE_ALBUM);
    tdb_list_go_next_step(albums - 1);
}

// CPU time of the process (user + system), as the shell's timer reports it.
double cpu_ns()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// A case's steps before the timed one, and the timed one.
void enter_before(const BrowseCase& c)
{
    if (c.rows.empty())
        return;
    tdb_list_set_mode(c.mode);
    for (size_t i = 0; i + 1 < c.rows.size(); ++i)
        tdb_list_go_next_step(c.rows[i]);
}
int timed_step(const BrowseCase& c)
{
    return c.rows.empty() ? tdb_list_set_mode(c.mode) : tdb_list_go_next_step(c.rows.back());
}

// The rows read by tdb_list_get_data_by_index: an 'all' row (id 0) is not one.
int data_rows() { return tdb_list_get_cnt() - (tdb_list_get_id_by_index(0) == 0 ? 1 : 0); }

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Scans the tree's storages into a fresh tag database with a favourite group
// "bench" of the first songs (up to the group's limit), and saves it.
void make_browse_db(bool card)
{
    remove_tag_db();
    FDB_initialize();
    DB_make_db_by_scan(STORAGE_INTL0, 0, 0, 1);
    if (card) {
        DB_make_db_by_scan(STORAGE_EXTL, 0, 0, 1);
        DB_info_set_is_EXTL_exist(1);
    }
    tdb_open();
    tag_feed(card ? 2 : 0, TDB_RESCAN_INTERNAL | (card ? TDB_RESCAN_SD : 0), 0, nullptr, nullptr);
    int group = -1;
    tdb_favorite_get_group_id_by_index(tdb_favorite_add_group("bench"), &group);
    std::vector<int> ids;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(gTDB, "SELECT audio_id FROM audio_list_ordered_by_title ORDER BY ROWID;", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW && ids.size() < static_cast<size_t>(TDB_FAVORITE_GROUP_LIMIT))
        ids.push_back(sqlite3_column_int(stmt, 0));
    sqlite3_finalize(stmt);
    tdb_favorite_add_song_by_audio_id_list(group, static_cast<int>(ids.size()), ids.data());
    tdb_close();
}

// Our side, in a child holding the saved database: each case's opening step
// (5 runs after a warm one, from elsewhere), row 0 and the last row (loops of
// 2000), and a search against its repeat. The SQL of each of those goes into
// a script for the sqlite3 shell, `kCliRuns` lines each, in the same order:
// opening, row 0, last row per case, then the search.
BrowseFigures browse_ours(bool card, const std::string& script_path)
{
    BrowseFigures got;
    std::ofstream script(script_path);
    script << ".restore " << quoted(kq_device_path("/nand2/System/.TAGDB/tag.db")) << "\n"
           << "PRAGMA temp_store = 2;\n";
    tdb_open();
    {
        sql_capture prepare(gTDB);
        tdb_list_prepare(card ? 1 : 0);
        script << prepare.line() << "\n";
    }
    script << ".output /dev/null\n.timer on\n";
    // A step that runs no SQL gets no lines: false.
    auto lines = [&](const std::string& line) {
        for (int i = 0; i < kCliRuns && !line.empty(); ++i)
            script << line << "\n";
        return !line.empty();
    };
    got.songs = tdb_list_set_mode(TDB_MODE_ALL_AUDIO);
    for (int i = 0; i < kBrowseCaseCount; ++i) {
        const BrowseCase& c = kBrowseCases[i];
        std::vector<double> v;
        for (int r = 0; r < kRuns + 1; ++r) {
            browse_elsewhere();
            enter_before(c);
            const double start = cpu_ns();
            timed_step(c);
            if (r > 0)
                v.push_back(cpu_ns() - start);
        }
        got.change_ns[i] = median(v);
        // Once more, for its SQL.
        browse_elsewhere();
        enter_before(c);
        {
            sql_capture change(gTDB);
            timed_step(c);
            got.change_sql[i] = lines(change.line());
        }
        got.rows[i] = data_rows();
        const int last = got.rows[i] - 1;
        const char* text = nullptr;
        for (int row : {0, last}) {
            sql_capture read(gTDB);
            tdb_list_get_data_by_index(row, nullptr, &text, nullptr);
            lines(read.line());
        }
        got.row0_ns[i] = per_call_ns([&] { tdb_list_get_data_by_index(0, nullptr, &text, nullptr); }, 2000);
        got.last_ns[i] = per_call_ns([&] { tdb_list_get_data_by_index(last, nullptr, &text, nullptr); }, 2000);
    }
    // A search after another text is a first search; the same text again its repeat.
    tdb_search_info info{};
    std::vector<double> first, repeat;
    for (int r = 0; r < kRuns + 1; ++r) {
        tdb_search_find("zz", &info);
        double start = cpu_ns();
        tdb_search_find(kSearchText, &info);
        const double ns = cpu_ns() - start;
        start = cpu_ns();
        tdb_search_find(kSearchText, &info);
        if (r > 0) {
            first.push_back(ns);
            repeat.push_back(cpu_ns() - start);
        }
    }
    got.found = info.total;
    got.search_ns = median(first);
    got.repeat_ns = median(repeat);
    tdb_search_find("zz", &info);
    {
        sql_capture search(gTDB);
        tdb_search_find(kSearchText, &info);
        lines(search.line());
    }
    script.close();
    gTDBDATA.dirty = 0;
    tdb_close();
    return got;
}

struct CliFigures {
    bool ok = false;
    double change_ns[kBrowseCaseCount] = {}, row0_ns[kBrowseCaseCount] = {}, last_ns[kBrowseCaseCount] = {};
    double search_ns = 0;
};

CliFigures browse_cli(const std::string& script_path, const BrowseFigures& our)
{
    CliFigures cli;
    std::string error;
    const std::vector<double> t = sqlite_cli_times(script_path, &error);
    size_t want = static_cast<size_t>(kCliRuns) * (2 * kBrowseCaseCount + 1);
    for (bool runs_sql : our.change_sql)
        want += runs_sql ? kCliRuns : 0;
    if (t.size() != want) {
        std::fprintf(stderr, "tag scan bench: the sqlite3 shell gave %zu timings, not %zu: %s\n", t.size(), want,
                     error.c_str());
        return cli;
    }
    size_t at = 0;
    auto next_median = [&] {
        const double m = median(std::vector<double>(t.begin() + static_cast<long>(at),
                                                    t.begin() + static_cast<long>(at + kCliRuns)));
        at += kCliRuns;
        return m * 1e9;
    };
    for (int i = 0; i < kBrowseCaseCount; ++i) {
        cli.change_ns[i] = our.change_sql[i] ? next_median() : 0;
        cli.row0_ns[i] = next_median();
        cli.last_ns[i] = next_median();
    }
    cli.search_ns = next_median();
    cli.ok = true;
    return cli;
}

void print_browse(int entries, bool card, const BrowseFigures& our, const CliFigures& cli)
{
    std::printf("\n%d songs (tagged tree of %d entries, %s), lower is better; goal: last/row 0 <= 1.5\n", our.songs,
                entries, card ? "internal storage and the card's copy, card in" : "internal storage, no card");
    std::printf("(open: the step that opens the list and makes its tag_list, CPU time; sqlite3: the same SQL in the "
                "shell, its user+sys time per line, each statement prepared anew; rows: wall time per call)\n");
    std::printf("%-20s %7s %10s %10s %9s %9s %7s %9s %9s %7s\n", "list", "rows", "open ms", "sqlite3 ms", "row 0 us",
                "last us", "last/0", "sq row 0", "sq last", "last/0");
    for (int i = 0; i < kBrowseCaseCount; ++i)
        std::printf("%-20s %7d %10.3f %10.3f %9.2f %9.2f %7.2f %9.2f %9.2f %7.2f\n", kBrowseCases[i].name, our.rows[i],
                    our.change_ns[i] / 1e6, cli.change_ns[i] / 1e6, our.row0_ns[i] / 1e3, our.last_ns[i] / 1e3,
                    our.row0_ns[i] > 0 ? our.last_ns[i] / our.row0_ns[i] : 0.0, cli.row0_ns[i] / 1e3,
                    cli.last_ns[i] / 1e3, cli.row0_ns[i] > 0 ? cli.last_ns[i] / cli.row0_ns[i] : 0.0);
    std::printf("search \"%s\" (%d found): first %.2f ms (sqlite3 %.2f ms), repeat %.3f us, repeat/first %.6f "
                "(goal <= 0.01)\n",
                kSearchText, our.found, our.search_ns / 1e6, cli.search_ns / 1e6, our.repeat_ns / 1e3,
                our.search_ns > 0 ? our.repeat_ns / our.search_ns : 0.0);
    if (!cli.ok)
        std::printf("(the sqlite3 shell did not run the script: its columns are 0)\n");
}

void print_scans(const std::vector<Row>& rows, bool with_mpd)
{
    std::printf("Tag scan of /nand2 (albums shape), storage scan included; lower is better\n");
    std::printf("(goal: second/first well below 1; the floors are find's I/O and mutagen reading every file)\n");
    std::printf("(opens: music files a second `library --tags` opens, by strace; read: files the second pass read "
                "instead of giving 0; goal 0 for both)\n");
    std::printf("%7s %6s %10s %9s %10s %9s %9s %6s %5s %10s %12s %12s\n", "entries", "songs", "first ms", "first KiB",
                "second ms", "sec KiB", "sec/first", "opens", "read", "find ms", "mutagen ms", "first/mutag");
    for (const Row& r : rows)
        std::printf("%7d %6d %10.2f %9ld %10.2f %9ld %9.3f %6d %5d %10.2f %12.2f %12.2f\n", r.size, r.songs,
                    r.first.ours.wall_ns / 1e6, r.first.ours.max_rss_kib, r.second.ours.wall_ns / 1e6,
                    r.second.ours.max_rss_kib, r.second.ours.wall_ns / r.first.ours.wall_ns, r.opens, r.second_read,
                    r.find_ns / 1e6, r.mutagen_ns / 1e6,
                    r.mutagen_ns > 0 ? r.first.ours.wall_ns / r.mutagen_ns : 0.0);
    if (with_mpd) {
        std::printf("\nBeside Debian's mpd, in turns (first: mpc update --wait from an empty database; second: the "
                    "next update of the unchanged tree; full: our full scan beside mpc rescan --wait); ratio: the "
                    "median of the turns' ours/mpd, lower is better, goal <= 1\n");
        std::printf("(mpd scans in a thread at SCHED_IDLE, ours at the normal policy: on a busy machine its wall "
                    "time grows more than ours; CPU time is user + system of every thread, mpd's in 10 ms steps)\n");
        std::printf("%7s %6s %10s %10s %7s %10s %10s %7s %10s %10s %7s %8s %8s\n", "entries", "time", "first ms",
                    "mpd ms", "ratio", "second ms", "mpd ms", "ratio", "full ms", "rescan ms", "ratio", "our KiB",
                    "mpd KiB");
        for (const Row& r : rows)
            for (bool cpu : {false, true}) {
                auto ms = [cpu](const Timed& t) { return (cpu ? t.cpu_ns : t.wall_ns) / 1e6; };
                auto ratio = [cpu](const Paired& p) { return cpu ? p.cpu_ratio : p.wall_ratio; };
                std::printf("%7d %6s %10.2f %10.2f %7.2f %10.2f %10.2f %7.2f %10.2f %10.2f %7.2f %8ld %8ld\n",
                            r.size, cpu ? "cpu" : "wall", ms(r.first.ours), ms(r.first.mpd), ratio(r.first),
                            ms(r.second.ours), ms(r.second.mpd), ratio(r.second), ms(r.full.ours), ms(r.full.mpd),
                            ratio(r.full), r.first.ours.max_rss_kib, r.first.mpd.max_rss_kib);
            }
    } else {
        std::printf("\nmpd or mpc is missing (scripts/install-deps.sh installs them): no mpd rows\n");
    }
    std::printf("\nWhere the second pass goes (ms, medians of 5, wall time)\n%7s", "entries");
    for (const char* name : kPhaseNames)
        std::printf(" %20s", name);
    std::printf("\n");
    for (const Row& r : rows) {
        std::printf("%7d", r.size);
        for (double ns : r.second_phases.ns)
            std::printf(" %20.2f", ns / 1e6);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool full = false;
    bool scans = true, browsing = true;
    bool with_mpd = bench_run({"mpd", "--version"}, true) && bench_run({"mpc", "help"}, true);
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--full") == 0) {
            full = true;
        } else if (std::strcmp(argv[i], "--scan") == 0) {
            browsing = false;
        } else if (std::strcmp(argv[i], "--browse") == 0) {
            scans = false;
        } else {
            std::fprintf(stderr, "usage: bench_tag_scan [--full] [--scan | --browse]\n");
            return 2;
        }
    }
    std::vector<int> sizes;
    if (scans)
        sizes = {1000, 10000};
    if (scans && full)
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
        const std::string music = root + "/nand2";
        const std::function<Timed()> ours_first = [] { return ours_once(remove_tag_db, pass); };
        const std::function<Timed()> ours_second = [] { return ours_once([] {}, pass); };
        const std::function<Timed()> ours_full = [] { return ours_once([] {}, full_pass); };
        const std::function<Timed()> mpd_first = [&] { return mpd_once(music, "update", false); };
        const std::function<Timed()> mpd_second = [&] { return mpd_once(music, "update", true); };
        const std::function<Timed()> mpd_rescan = [&] { return mpd_once(music, "rescan", true); };
        row.first = paired(ours_first, with_mpd ? &mpd_first : nullptr);
        // The saved tag database the second passes start from; a second pass
        // reads no file (every tdb_scan_set_file gives 0).
        bench_in_child(remove_tag_db, pass);
        const tag_feed_counts again = in_child<tag_feed_counts>([] { return pass_of_kind(0); });
        row.songs = again.files;
        row.second_read = again.read + again.failed;
        row.second = paired(ours_second, with_mpd ? &mpd_second : nullptr);
        row.second_phases = median_phases();
        row.opens = second_pass_opens(root);
        row.full = paired(ours_full, with_mpd ? &mpd_rescan : nullptr);
        row.find_ns = median_tool_ns({"find", root + "/nand2", "-type", "f", "-printf", "%s %T@\\n"}) - find_start;
        row.mutagen_ns = median_tool_ns({"/usr/bin/python3", "-c", kMutagenLoop, root + "/nand2"}) - python_start;

        rows.push_back(row);
        FDB_destroy();
    }

    if (scans)
        print_scans(rows, with_mpd);
    std::fflush(stdout);

    std::vector<int> browse_sizes;
    if (browsing)
        browse_sizes.push_back(10000);
    if (browsing && full)
        browse_sizes.push_back(70000);
    for (int size : browse_sizes) {
        const std::string root = cache + "/tagged-" + std::to_string(size);
        if (!bench_run({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/bench/tagged_tree.py", "--sd",
                        std::to_string(size), root})) {
            std::fprintf(stderr, "tag scan bench: tagged_tree.py could not make %s\n", root.c_str());
            return 1;
        }
        ::setenv("KQ_ROOT", root.c_str(), 1);
        for (bool card : {false, true}) {
            const std::string script = root + (card ? "/browse-card.sql" : "/browse.sql");
            bench_in_child([] {}, [card] { make_browse_db(card); });
            const BrowseFigures our = in_child<BrowseFigures>([&] { return browse_ours(card, script); });
            print_browse(size, card, our, browse_cli(script, our));
            std::fflush(stdout);
            std::remove(script.c_str());
        }
    }
    return 0;
}
