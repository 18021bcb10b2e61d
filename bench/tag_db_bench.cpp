// Tag database against Debian's sqlite3 shell on the same fill databases:
// opening, saving, making the list tables, reading the whole track list, the
// first and last song's position and deleting 4 and 5 songs. Each row runs in
// a child of its own (time, and peak memory from wait4); medians of 5.
// Ratios are ours over the shell's: lower is better.
#include "bench/bench_stats.h"
#include "library/db/tag_db.h"
#include "library/db/tag_db_internal.h"
#include "tools/tag_db_fill.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Odd on purpose of the index in median_sample: kRuns / 2 = 2 is the third of five sorted samples,
// so exactly two lie on each side.
constexpr int kRuns = 5;

struct Sample {
    // Time of the timed part alone, or -1 when the child ended without reporting one.
    double us;
    long max_rss_kb;
};

// Forks a child that runs set_up untimed and timed under the clock, then sends the elapsed time
// back through a pipe. The child starts from the parent's memory, so both callables may use
// captured variables, but nothing they change in memory reaches the parent or the next run.
Sample in_child(const std::function<void()>& set_up, const std::function<void()>& timed)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    std::fflush(stdout);  // or the child prints it again
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        set_up();
        const auto begun = std::chrono::steady_clock::now();
        timed();
        const double us = elapsed_us(begun);
        // One double is far below PIPE_BUF, so it is written in one piece and the parent's single
        // read gets it whole.
        const ssize_t written = ::write(fds[1], &us, sizeof us);
        ::_exit(written == sizeof us ? 0 : 1);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now, so a child that exits early (open_quietly
    // failing, for instance) gives end of file here instead of a read that blocks for good.
    double us = -1;
    if (::read(fds[0], &us, sizeof us) != sizeof us)
        us = -1;
    ::close(fds[0]);
    rusage usage{};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    // ru_maxrss is the peak over the child's whole life, in kilobytes on Linux, so the memory
    // set_up needs is counted although its time is not.
    return {us, usage.ru_maxrss};
}

// Wall time of the shell with these arguments and standard input, and the sum
// of its "Run Time: real" lines (ms resolution) when it timed statements.
struct ShellRun {
    double wall_us;
    double timed_us;
};

// Runs one sqlite3 process to its end. With only a database name in args the shell reads its
// commands from the input; with further arguments it runs those in order and exits without reading
// the input. KQ_ROOT must be set, because the input file is written there.
ShellRun shell(const std::vector<std::string>& args, const std::string& input)
{
    const std::string in_file = std::string(std::getenv("KQ_ROOT")) + "/shell_in.sql";
    FILE* f = std::fopen(in_file.c_str(), "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
    std::string cmd = "sqlite3";
    // The quotes keep an argument with spaces, such as ".restore <path>", in one piece for the
    // command shell. An argument must not contain a single quote itself.
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    cmd += " < '" + in_file + "'";
    const auto begun = std::chrono::steady_clock::now();
    FILE* out = ::popen(cmd.c_str(), "r");
    double timed = 0;
    char line[512];
    // Reads to end of file, so that the shell can't stall on a full pipe. Lines that are not timer
    // lines are dropped; a line with real 0.012 adds 12000 us.
    while (std::fgets(line, sizeof line, out) != nullptr) {
        double real = 0;
        if (std::sscanf(line, "Run Time: real %lf", &real) == 1)
            timed += real * 1e6;
    }
    ::pclose(out);
    // Taken after pclose, so the wall time spans process start, the commands and the exit.
    return {elapsed_us(begun), timed};
}

double median_us(const std::function<double()>& run)
{
    std::vector<double> v;
    for (int i = 0; i < kRuns; ++i)
        v.push_back(run());
    return median(v);
}

// Picks one whole run by its time, so the peak memory shown belongs to the same child as the time
// and is not a median of its own.
Sample median_sample(const std::function<Sample()>& run)
{
    std::vector<Sample> v;
    for (int i = 0; i < kRuns; ++i)
        v.push_back(run());
    std::sort(v.begin(), v.end(), [](const Sample& a, const Sample& b) { return a.us < b.us; });
    return v[kRuns / 2];
}

// A library of `songs` songs in folders of 100 (and the same again on the SD
// card when `sd_copy`), with titles in a scrambled order.
tag_fill library(int songs, bool sd_copy)
{
    tag_fill f;
    for (int copy = 0; copy < (sd_copy ? 2 : 1); ++copy) {
        for (int i = 0; i < songs; ++i) {
            tag_fill_song s;
            s.storage = copy == 0 ? TDB_STORAGE_INTERNAL : TDB_STORAGE_SD;
            s.folder = "Music/f" + std::to_string(i / 100);
            s.file_name = "t" + std::to_string(i) + ".mp3";
            // Unsigned arithmetic wraps at 32 bits by definition, so the titles are the same on
            // every run. Songs 1 and 2 become "title 427799" and "title 901187"; neighbours in a
            // folder end up far apart in title order.
            const unsigned scrambled = static_cast<unsigned>(i) * 2654435761u;
            s.title = "title " + std::to_string(scrambled % 1000003);
            // The group counts grow with the library: 1000 songs give 51 artists and 101 albums,
            // so artist 0 has songs 0, 51, 102 and so on. Genres stay at 25 for every size.
            s.artist = "artist " + std::to_string(i % (songs / 20 + 1));
            s.album = "album " + std::to_string(i % (songs / 10 + 1));
            s.genre = "genre " + std::to_string(i % 25);
            s.track = i % 15 + 1;
            s.disc = 1;
            // Keeps the ids of the two storages apart: with 69000 songs the internal ones run from
            // 2 to 69001 and the card's start at 140006.
            s.file_db_id = copy * 140004 + i + 2;
            f.songs.push_back(s);
        }
    }
    return f;
}

std::string tag_db_path() { return std::string(std::getenv("KQ_ROOT")) + "/nand2/System/.TAGDB/tag.db"; }

// Opens the database or ends the process. In a child this happens before a time is sent, so
// in_child reports -1; in the parent it ends the bench.
void open_quietly()
{
    if (tdb_open() != 1)
        std::exit(1);
}

// The statements of the five list tables, as a rebuild runs them.
std::string group8_sql()
{
    std::string sql;
    for (const char* t : {"audio_list_ordered_by_title", "audio_list_ordered_by_track", "album_list", "artist_list",
                          "genre_list"})
        sql += std::string("DROP TABLE IF EXISTS ") + t + ";\n";
    // The creating statements come from the library itself, so the shell builds the same tables as
    // our side. All five tables are dropped before the first is made.
    for (const char* t : {"audio_list_ordered_by_title", "audio_list_ordered_by_track", "album_list", "artist_list",
                          "genre_list"})
        sql += std::string(tdb_db_list_table_sql(t)) + "\n";
    return sql;
}

// The statements a deletion of these songs runs (the small road for 4 or
// fewer), less those that delete albums: the shell lacks the trigger's function.
std::string delete_sql(const std::vector<int>& ids)
{
    std::string sql;
    if (ids.size() > 4) {
        for (int id : ids)
            sql += "DELETE FROM audio WHERE audio_id = " + std::to_string(id) + ";\n";
        // The IS NOT NULL filters matter: a single NULL in the subquery would keep NOT IN from
        // being true for any row, and no unused genre or artist would be deleted.
        sql += "DELETE FROM genre WHERE genre_id NOT IN (SELECT genre_id FROM audio WHERE genre_id IS NOT NULL);\n"
               "DELETE FROM artist WHERE artist_id NOT IN (SELECT artist_id FROM audio WHERE artist_id IS NOT NULL);\n"
               "DELETE FROM album_art WHERE audio_id NOT IN (SELECT audio_id FROM audio);\n"
               "DELETE FROM favorite_song WHERE audio_id NOT IN (SELECT audio_id FROM audio);\n";
        return sql + group8_sql();
    }
    for (int id : ids) {
        // Filled as storage, genre, artist and album, the order in which the conditions below use
        // it.
        int d[4] = {};
        tdb_get_audio_data_by_audio_id(id, d);
        const std::string a = std::to_string(id), sg = " storage_type = " + std::to_string(d[0]) +
                                                     " AND genre_id = " + std::to_string(d[1]);
        // Each condition narrows the one before: genre within a storage, artist within that genre,
        // album within that artist, matching the keys of the three group lists.
        const std::string sga = sg + " AND artist_id = " + std::to_string(d[2]);
        const std::string sgaa = sga + " AND album_id = " + std::to_string(d[3]);
        for (const char* t : {"audio", "album_art", "favorite_song", "audio_list_ordered_by_title",
                              "audio_list_ordered_by_track"})
            sql += std::string("DELETE FROM ") + t + " WHERE audio_id = " + a + ";\n";
        // A group row goes only when no song of that group is left. The song must already be gone
        // from audio_list_ordered_by_track, which is why the five deletes by audio_id come first.
        sql += "DELETE FROM genre_list WHERE" + sg + " AND NOT EXISTS (SELECT 1 FROM audio_list_ordered_by_track WHERE" +
               sg + ");\n";
        sql += "DELETE FROM artist_list WHERE" + sga +
               " AND NOT EXISTS (SELECT 1 FROM audio_list_ordered_by_track WHERE" + sga + ");\n";
        sql += "DELETE FROM album_list WHERE" + sgaa +
               " AND NOT EXISTS (SELECT 1 FROM audio_list_ordered_by_track WHERE" + sgaa + ");\n";
    }
    return sql;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::printf("usage: %s\nTag database against the sqlite3 shell; ratios ours/shell, lower is better.\n",
                    argv[0]);
        return std::string(argv[1]) == "--help" ? 0 : 2;
    }
    char dir[] = "/tmp/tag_db_bench.XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return 1;
    ::setenv("KQ_ROOT", dir, 1);
    std::printf("%-9s %-22s %11s %11s %7s %9s\n", "songs", "row", "ours us", "shell us", "ratio", "peak kB");
    struct Size {
        int songs;
        bool sd_copy;
    } sizes[] = {{1000, false}, {10000, false}, {69000, false}, {69000, true}};
    for (const Size& size : sizes) {
        const int total = size.songs * (size.sd_copy ? 2 : 1);
        // The fill, saved once as tag.db.
        tdb_rmdir("/nand2");
        ::mkdir((std::string(dir) + "/nand2").c_str(), 0755);
        open_quietly();
        tag_db_fill(library(size.songs, size.sd_copy));
        gTDBDATA.dirty = 1;
        tdb_db_save();
        int first_id = 0, last_id = 0;
        // The card counts as present here and in the sql_row children, as the shell's statements
        // read the lists without a storage filter.
        gTDBDATA.card_present = 1;
        tdb_get_audio_id_by_index(-1, -1, -1, 0, &first_id);
        tdb_get_audio_id_by_index(-1, -1, -1, total - 1, &last_id);
        // With 1000 songs these are 3, 30, 300 and 500, and the five below are 4, 40, 400, 333 and
        // 999. The list lengths select the two branches of delete_sql.
        const std::vector<int> four = {3, 30, 300 % total, total / 2};
        const std::vector<int> five = {4, 40, 400 % total, total / 3, total - 1};
        // Built while the parent still has the database open; the children later open the saved
        // file themselves.
        const std::string del4 = delete_sql(four), del5 = delete_sql(five);
        // Already saved above; with the flag cleared, the close has nothing to save again.
        gTDBDATA.dirty = 0;
        tdb_close();
        const std::string db = tag_db_path();
        // Cost of starting and ending an idle shell, taken off the shell's side of the opening
        // row.
        const double shell_start = median_us([] { return shell({":memory:"}, "").wall_us; });

        auto print = [&](const char* name, const Sample& ours, double theirs) {
            std::printf("%-9d %-22s %11.0f %11.0f %7.2f %9ld\n", total, name, ours.us, theirs, ours.us / theirs,
                        ours.max_rss_kb);
        };
        // Opening: tag.db into memory.
        print("tdb_open", median_sample([] { return in_child([] {}, [] { open_quietly(); }); }),
              median_us([&] { return shell({":memory:", ".restore " + db}, "").wall_us - shell_start; }));
        // Saving: VACUUM and the copy out (the shell's restore taken off its side).
        const std::string out_db = std::string(dir) + "/out.db";
        print("tdb_db_save", median_sample([] {
                  return in_child(
                      [] {
                          open_quietly();
                          gTDBDATA.dirty = 1;
                      },
                      [] { tdb_db_save(); });
              }),
              median_us([&] {
                  // The second call repeats the start and the restore, so the difference leaves
                  // VACUUM and the backup.
                  return shell({":memory:", ".restore " + db, "VACUUM;", ".backup " + out_db}, "").wall_us -
                         shell({":memory:", ".restore " + db}, "").wall_us;
              }));
        // Times one operation of ours against its SQL. Opening is untimed on both sides: ours
        // happens in set_up, and the shell's .restore runs before .timer on. Returns our median,
        // which the position rows need for their ratio.
        auto sql_row = [&](const char* name, const std::function<void()>& ours, const std::string& sql) {
            const Sample s = median_sample([&] {
                return in_child(
                    [] {
                        open_quietly();
                        gTDBDATA.card_present = 1;
                    },
                    ours);
            });
            const double theirs = median_us([&] {
                return shell({":memory:"}, ".restore " + db + "\n.output /dev/null\n.timer on\n" + sql).timed_us;
            });
            print(name, s, theirs);
            return s.us;
        };
        sql_row("group 8", [] { tdb_db_drop_schema(TDB_SCHEMA_LIST); tdb_db_create_schema(TDB_SCHEMA_LIST); },
                group8_sql());
        sql_row("whole track list",
                [] {
                    int count = 0;
                    int* list = nullptr;
                    // The call allocates the list and the caller frees it; both are inside the
                    // timed part.
                    tdb_get_audio_file_db_id_list(-1, -1, -1, &count, &list);
                    std::free(list);
                },
                "SELECT COUNT(*) FROM audio_list_ordered_by_title;\nSELECT memory_db_id FROM audio_list_ordered_by_title "
                "ORDER BY ROWID;\n");
        // A format string with two %d, both given the same id. The second statement counts the
        // rows ahead of the song, so its work grows with the position.
        const std::string pos_sql = "SELECT ROWID FROM audio_list_ordered_by_title WHERE audio_id = %d;\n"
                                    "SELECT COUNT(*) FROM audio_list_ordered_by_title WHERE ROWID < (SELECT ROWID FROM "
                                    "audio_list_ordered_by_title WHERE audio_id = %d);\n";
        char first_sql[512], last_sql[512];
        std::snprintf(first_sql, sizeof first_sql, pos_sql.c_str(), first_id, first_id);
        std::snprintf(last_sql, sizeof last_sql, pos_sql.c_str(), last_id, last_id);
        const double first_us =
            sql_row("first song's position", [&] { tdb_get_audio_index_by_id(-1, -1, -1, first_id); }, first_sql);
        const double last_us =
            sql_row("last song's position", [&] { tdb_get_audio_index_by_id(-1, -1, -1, last_id); }, last_sql);
        // Four and five ids fall on either side of the limit in delete_sql, so these rows set the
        // row-by-row deletion beside the one that rebuilds the lists.
        sql_row("delete 4 songs", [&] { tdb_list_delete_audio_id_list(4, four.data()); }, del4);
        sql_row("delete 5 songs", [&] { tdb_list_delete_audio_id_list(5, five.data()); }, del5);
        std::printf("%-9d %-22s %11.2f   (last/first position: the count's linear cost)\n", total, "last/first",
                    last_us / first_us);
    }
    tdb_rmdir("/");
    return 0;
}
