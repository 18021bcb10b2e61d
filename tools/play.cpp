// Host tool: plays a list of the player's own files through the playback
// engine to "kqout", as a play chosen in the browser does, and reports on
// standard output what it played (see the help text below). With --lyrics it
// also shows each track's lyrics and prints them as the lyrics module serves
// them: the start's answer, the unsynchronised lines the movie's queries get,
// and each synchronised row as the overlay plane is pushed with it highlighted.
#include "library/lyrics/lyrics_common.h"
#include "library/lyrics/lyrics_process.h"
#include "library/browse/plist.h"
#include "omx/OMX_Vendor.h"
#include "platform/board/alsa/alsa_setup.h"
#include "platform/board/overlay_device_control.h"
#include "playback/engine/ai_audio.h"
#include "playback/output/alsa_output.h"
#include "playback/output/analog_output.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/gapless_output.h"
#include "playback/output/gapless_queue.h"
#include "playback/output/vexaura.h"
#include "system/hal/hal.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_thread.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "system/scenario/scn_hooks.h"
#include "system/base/device_path.h"
#include "text/font/font.h"
#include "tools/play_list_of_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPathBytes = 2048;
constexpr int kPlayFromBrowserMessage = 6;
// A run is over once nothing has moved for this long (or its track limit is
// reached, or the list has been played through without repeat).
constexpr auto kSettleTime = std::chrono::milliseconds(200);
// How often the end of the run is looked for while it may come without an
// event line; while the output plays a track only an event line can end it.
constexpr int kRestPollMs = 10;
constexpr int kPlayingPollMs = 250;

struct Options {
    bool repeat = false;
    bool verbose = false;
    bool help = false;
    bool lyrics = false;
    bool remove_silence = false;
    int max_tracks = 0;  // 0: no limit
    std::vector<std::string> files;
};

constexpr const char* kUsage = "usage: play [-v|-q] [--repeat] [--max-tracks N] [--lyrics] [--remove-silence] FILE...\n";

// The result codes an event line can carry.
struct ResultRow {
    int code;
    const char* name;
    const char* meaning;
};
constexpr ResultRow kResults[] = {
    {.code = 0, .name = "", .meaning = "started, or played to its end"},
    {.code = AUDIO_DEC_PLAY_FROM_OFFSET, .name = "AUDIO_DEC_PLAY_FROM_OFFSET", .meaning = "started after position 0"},
    {.code = AUDIO_DEC_ERR_UNSUPPORTED, .name = "AUDIO_DEC_ERR_UNSUPPORTED",
     .meaning = "unknown extension, or a format or rate the checks refuse"},
    {.code = AUDIO_DEC_ERR_FILE, .name = "AUDIO_DEC_ERR_FILE", .meaning = "missing file, or any other failed open"},
    {.code = AUDIO_DEC_ERR_DECODER, .name = "AUDIO_DEC_ERR_DECODER", .meaning = "the decoder could not start"},
    {.code = AUDIO_DEC_ERR_DECODE, .name = "AUDIO_DEC_ERR_DECODE", .meaning = "decoding failed again and again"},
    {.code = AUDIO_DEC_ERR_OUTPUT_ROUTE, .name = "AUDIO_DEC_ERR_OUTPUT_ROUTE",
     .meaning = "DSD cannot go to the optical output"},
    {.code = AUDIO_DEC_ERR_GRAPH, .name = "AUDIO_DEC_ERR_GRAPH", .meaning = "the decoding chain failed"},
};

// A track's end carries the decoder's error; the engine reports it as these results.
struct EndRow {
    OMX_ERRORTYPE vendor;
    int result;
};
constexpr EndRow kEndResults[] = {
    {.vendor = OMX_ErrorVendorLibInit, .result = AUDIO_DEC_ERR_DECODER},
    {.vendor = OMX_ErrorVendorDecodeFailed, .result = AUDIO_DEC_ERR_DECODE},
    {.vendor = OMX_ErrorVendorNativeDsdOutput, .result = AUDIO_DEC_ERR_OUTPUT_ROUTE},
};

int end_result(int vendor)
{
    if (vendor == 0)
        return 0;
    for (const EndRow& row : kEndResults)
        if (static_cast<int>(row.vendor) == vendor)
            return row.result;
    return AUDIO_DEC_ERR_GRAPH;
}

void print_help()
{
    std::printf("%s", kUsage);
    std::printf(
        "\n"
        "Plays the FILEs, the player's own paths such as \"/nand2/Music/Demo/01-glide.wav\"\n"
        "(resolved under KQ_ROOT), gaplessly as one play list through the playback\n"
        "engine to the sound device \"kqout\", and writes the listening history at the end.\n"
        "\n"
        "  --repeat         repeat the list (with --max-tracks)\n"
        "  --max-tracks N   stop after the Nth track's end\n"
        "  --lyrics         show each track's lyrics and print them (see below)\n"
        "  --remove-silence cut the silence at track joins, as the player's setting does\n"
        "                   (off by default: the joins stay sample-exact)\n"
        "  -v               also show the player's trace lines on standard error\n"
        "  -q               only play's own lines and the player's errors (the default)\n"
        "  -h, --help       print this text\n"
        "\n"
        "Standard output has one line per event, in the order they happen (POS is the\n"
        "position in the list from 0):\n"
        "  start POS RESULT PATH   the output began to play the track\n"
        "  skip POS RESULT PATH    the file is missing or could not be opened\n"
        "  end POS RESULT PATH     the output played the track's end (RESULT 0), or the\n"
        "                          end of what could be decoded (an error RESULT)\n"
        "With --lyrics, per track whose lyrics were looked for:\n"
        "  lyrics POS ANSWER       0 when lyrics were found, 1600 when none\n"
        "  text POS INDEX TEXT     each line of unsynchronised lyrics, as the movie gets it\n"
        "  lyric POS MS TEXT       a row of time-stamped lyrics newly highlighted on the\n"
        "                          overlay plane, at the push that shows it (MS its line's\n"
        "                          time stamp); rows of one push in their order\n"
        "TEXT is UTF-8 without CR and LF. The lyrics are drawn with the system font\n"
        "(/nand1/Tarsa_Gothic_0707.ttf under the root); without it none are shown.\n"
        "\n"
        "RESULT is one of:\n");
    for (const ResultRow& row : kResults)
        std::printf("  %3d %-27s %s\n", row.code, row.name, row.meaning);
    std::printf(
        "\n"
        "Standard error has play's own lines and the player's error lines (with -v\n"
        "all its trace lines too). A skip line is followed there by its reason in words,\n"
        "\"play: skip POS: PATH: REASON\". When \"kqout\" ran out of sound during the\n"
        "run, a last line says so: \"kqout: N underruns; joins may have gaps\".\n"
        "A FILE that is not in the root's library is refused before anything plays,\n"
        "with \"play: FILE: not found under KQ_ROOT=DIR\" on standard error.\n"
        "Exit status: 0 when every track played to its end, 1 when one was skipped or\n"
        "ended with an error (or \"kqout\" cannot be opened, or a FILE was refused),\n"
        "2 for bad arguments.\n");
}

int usage(const char* message)
{
    std::fprintf(stderr, "play: %s\n%s", message, kUsage);
    return 2;
}

// 0 with the options filled, else the exit status for bad arguments.
int parse(int argc, char** argv, Options& options)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            options.help = true;
            return 0;
        } else if (std::strcmp(argv[i], "-q") == 0) {
            options.verbose = false;
        } else if (std::strcmp(argv[i], "-v") == 0) {
            options.verbose = true;
        } else if (std::strcmp(argv[i], "--repeat") == 0) {
            options.repeat = true;
        } else if (std::strcmp(argv[i], "--lyrics") == 0) {
            options.lyrics = true;
        } else if (std::strcmp(argv[i], "--remove-silence") == 0) {
            options.remove_silence = true;
        } else if (std::strcmp(argv[i], "--max-tracks") == 0) {
            if (++i >= argc)
                return usage("--max-tracks needs a number");
            char* end = nullptr;
            long n = std::strtol(argv[i], &end, 10);
            if (end == argv[i] || *end != '\0' || n < 1 || n > 1000000)
                return usage("--max-tracks needs a whole number from 1");
            options.max_tracks = static_cast<int>(n);
        } else {
            return usage((std::string("unknown option ") + argv[i]).c_str());
        }
    }
    for (; i < argc; i++) {
        if (argv[i][0] != '/')
            return usage((std::string("not a path of the player (it must begin with \"/\"): ") + argv[i]).c_str());
        if (std::strlen(argv[i]) >= kPathBytes)
            return usage("path too long");
        options.files.emplace_back(argv[i]);
    }
    if (options.files.empty())
        return usage("no file to play");
    return 0;
}

// ---- Events ----

Options run;
FILE* events = nullptr;
FILE* own_errors = stderr;  // play's own lines and the player's errors
std::mutex events_lock;
std::atomic<int> started{0};
std::atomic<int> ended{0};
std::atomic<int> failures{0};
// The last position's end or skip line has been written.
std::atomic<bool> last_reported{false};
// Written at every event line: wakes the waiting loop.
int event_fd = -1;
// The files' db_index values in the root's library, in list order.
std::vector<int> db_indexes;

const char* path_at(int position)
{
    if (position < 0 || position >= static_cast<int>(run.files.size()))
        return "";
    return run.files[static_cast<size_t>(position)].c_str();
}

const char* meaning_of(int result)
{
    for (const ResultRow& row : kResults)
        if (row.code == result)
            return row.meaning;
    return "could not be played";
}

// A DSDIFF file whose sound is a "DST " chunk (the player plays plain DSD only).
bool is_dst_dsdiff(const std::string& host)
{
    std::ifstream in(host, std::ios::binary);
    char head[16];
    if (!in.read(head, sizeof head) || std::memcmp(head, "FRM8", 4) != 0 || std::memcmp(head + 12, "DSD ", 4) != 0)
        return false;
    // Top-level chunks: 4-byte id, 8-byte big-endian size, padded to even.
    for (int n = 0; n < 64; ++n) {
        unsigned char chunk[12];
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk))
            return false;
        if (std::memcmp(chunk, "DST ", 4) == 0)
            return true;
        uint64_t size = 0;
        for (int i = 4; i < 12; ++i)
            size = size << 8 | chunk[i];
        if (size > (1ull << 40))
            return false;
        in.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
    }
    return false;
}

std::string not_found()
{
    const char* root = std::getenv("KQ_ROOT");
    return std::string("not found under KQ_ROOT=") + (root != nullptr && *root != '\0' ? root : "/");
}

// Why a track was skipped, in words, for the line on standard error.
std::string skip_reason(int position, int result)
{
    const char* path = path_at(position);
    const std::string host = kq_device_path(path);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0)
        return not_found();
    if (!S_ISREG(st.st_mode))
        return "not a file";
    if (st.st_size == 0)
        return "empty file";
    if (result == AUDIO_DEC_ERR_UNSUPPORTED || result == AUDIO_DEC_ERR_FILE) {
        if (is_dst_dsdiff(host))
            return "format not played: DST-coded DSDIFF";
    }
    return meaning_of(result);
}

void event_line(const char* kind, int position, int result)
{
    std::lock_guard<std::mutex> lock(events_lock);
    std::fprintf(events, "%s %d %d %s\n", kind, position, result, path_at(position));
    std::fflush(events);
    if (std::strcmp(kind, "skip") == 0)
        std::fprintf(own_errors, "play: skip %d: %s: %s\n", position, path_at(position),
                     skip_reason(position, result).c_str());
    if (std::strcmp(kind, "start") != 0 && position == static_cast<int>(run.files.size()) - 1)
        last_reported.store(true);
    if (event_fd >= 0) {
        uint64_t one = 1;
        ssize_t written = ::write(event_fd, &one, sizeof one);
        (void)written;  // a full counter has a wake-up pending already
    }
}

// ---- Lyrics ----

// UTF-16LE units as UTF-8, without CR and LF; a lone surrogate becomes U+FFFD.
std::string utf8_of(const unsigned short* units, int count)
{
    std::string out;
    for (int i = 0; i < count; i++) {
        uint32_t c = units[i];
        if (c == 0x0D || c == 0x0A)
            continue;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Position of the track whose lyrics are loaded; lyrics thread only.
std::atomic<int> lyrics_position{-1};
int next_lyrics_position = 0;

// The first position from the last one's next, round the list, with this
// path: tracks open in list order, and a skipped one has no lyrics start.
int position_of(const char* path)
{
    int n = static_cast<int>(run.files.size());
    for (int k = 0; k < n; k++) {
        int p = (next_lyrics_position + k) % n;
        if (run.files[static_cast<size_t>(p)] == path) {
            next_lyrics_position = (p + 1) % n;
            return p;
        }
    }
    return -1;
}

// Rows of the page as last pushed, to tell which a push newly highlights.
struct PushedRow {
    const unsigned short* text = nullptr;
    uint32_t time = 0;
    int highlighted = 0;
};
PushedRow pushed_rows[LYRICS_MAX_ROWS];

// Lyrics thread, after each start's answer.
void on_lyrics_start(const char* path, int answer)
{
    lyrics_position.store(position_of(path));
    for (PushedRow& row : pushed_rows)
        row = PushedRow{};
    std::vector<std::string> texts;
    if (answer == 0 && lyrics_process_get_lyrics_type() == 1) {
        int count = lyrics_process_get_lyrics_unsync_line_count();
        for (int i = 0; i < count; i++) {
            char* text = nullptr;
            int units = lyrics_process_get_lyrics_unsync_line_text(i, &text);
            texts.push_back(utf8_of(reinterpret_cast<const unsigned short*>(text), text != nullptr ? units : 0));
        }
    }
    std::lock_guard<std::mutex> lock(events_lock);
    std::fprintf(events, "lyrics %d %d\n", lyrics_position.load(), answer);
    for (size_t i = 0; i < texts.size(); i++)
        std::fprintf(events, "text %d %zu %s\n", lyrics_position.load(), i, texts[i].c_str());
    std::fflush(events);
}

// The pushing thread, inside a display pass (which holds the lyrics lock).
void on_overlay_push(int)
{
    if (lyrics_status.lyrics_type.load(std::memory_order_relaxed) < LYRICS_TYPE_LRC)
        return;
    const lyrics_sync_display_data_t& d = lyrics_sync_display_data;
    const int rows = std::min<int>(std::max<int>(d.row_count, 0), LYRICS_MAX_ROWS);
    std::lock_guard<std::mutex> lock(events_lock);
    for (int r = 0; r < LYRICS_MAX_ROWS; r++) {
        PushedRow now;
        if (r < rows)
            now = PushedRow{d.row_text[r], d.row_time[r], d.row_highlighted[r]};
        const PushedRow& before = pushed_rows[r];
        bool same_row = before.text == now.text && before.time == now.time;
        if (now.highlighted != 0 && !(same_row && before.highlighted != 0))
            std::fprintf(events, "lyric %d %u %s\n", lyrics_position.load(), static_cast<unsigned>(now.time),
                         utf8_of(now.text, d.row_length[r]).c_str());
        pushed_rows[r] = now;
    }
    std::fflush(events);
}

// ---- Joins ----

// When the producers queued each track's end, next start and first PCM, and
// when the output played each end: what explains a join that broke.
using Clock = std::chrono::steady_clock;
struct Join {
    Clock::time_point end_decoded;
    int queued_ms_at_end = 0;  // the previous track's PCM still to play then
    Clock::time_point start_queued;
    Clock::time_point first_pcm;
};
std::mutex joins_lock;
std::vector<Join> joins;               // one per track after an end
std::vector<Clock::time_point> ends_played;
enum class Awaiting { end, start, pcm } awaiting = Awaiting::end;
Join pending;

// Producer threads.
void on_put(int type, int buffered_ms)
{
    std::lock_guard<std::mutex> lock(joins_lock);
    Clock::time_point now = Clock::now();
    if (type == PCM_PLAYING_END) {
        pending = Join{};
        pending.end_decoded = now;
        pending.queued_ms_at_end = buffered_ms;
        awaiting = Awaiting::start;
    } else if (type == PCM_PLAYING_START && awaiting != Awaiting::end) {
        pending.start_queued = now;
        awaiting = Awaiting::pcm;
    } else if (type == PCM_PLAYING_DATA && awaiting == Awaiting::pcm) {
        pending.first_pcm = now;
        joins.push_back(pending);
        awaiting = Awaiting::end;
    }
}

long ms_between(Clock::time_point from, Clock::time_point to)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

void print_joins()
{
    std::lock_guard<std::mutex> lock(joins_lock);
    for (size_t i = 0; i < joins.size(); i++) {
        const Join& j = joins[i];
        std::fprintf(own_errors, "play: join %zu: first PCM %ld ms after the end of decoding (%d ms then queued)",
                     i + 1, ms_between(j.end_decoded, j.first_pcm), j.queued_ms_at_end);
        if (i < ends_played.size()) {
            long ahead = ms_between(j.start_queued, ends_played[i]);
            std::fprintf(own_errors, "; its start queued %ld ms %s the output reached the end", ahead < 0 ? -ahead : ahead,
                         ahead < 0 ? "after" : "before");
        }
        std::fprintf(own_errors, "\n");
    }
}

// Where the paced device ran empty in this run and played on after (its
// run-out at the end of the run is the closing silence): frames kept in the
// capture before each, and the capture's frame size.
struct Underruns {
    std::vector<uint64_t> at;  // frames played before each
    size_t frame_bytes = 0;
    unsigned rate = 0;
};

Underruns underruns_logged(const struct timespec& run_start)
{
    Underruns found;
    std::string log = kq_board_alsa_capture_dir() + "/kqout.log";
    struct stat st;
    // Another device leaves an older run's log.
    if (::stat(log.c_str(), &st) != 0 || st.st_mtim.tv_sec < run_start.tv_sec ||
        (st.st_mtim.tv_sec == run_start.tv_sec && st.st_mtim.tv_nsec < run_start.tv_nsec))
        return found;
    std::ifstream in(log);
    bool after_xrun = false;
    uint64_t xrun_at = 0;
    // The value of " name=" in a log line, up to the next blank.
    auto field = [](const std::string& line, const char* name) {
        const size_t at = line.find(name);
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + std::strlen(name);
        const size_t to = line.find(' ', from);
        return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("hw_params", 0) == 0) {
            const std::string format = field(line, " format=");
            const unsigned long channels = std::strtoul(field(line, " channels=").c_str(), nullptr, 10);
            const size_t sample = format == "S16_LE" ? 2 : format == "S24_3LE" ? 3 : format == "U8" ? 1 : 4;
            found.frame_bytes = sample * channels;
            found.rate = static_cast<unsigned>(std::strtoul(field(line, " rate=").c_str(), nullptr, 10));
        } else if (line.rfind("xrun", 0) == 0) {
            after_xrun = true;
            xrun_at = std::strtoull(field(line, " played=").c_str(), nullptr, 10);
        } else if (line.rfind("start", 0) == 0 && after_xrun) {
            found.at.push_back(xrun_at);
            after_xrun = false;
        } else if (line.rfind("open", 0) == 0) {
            after_xrun = false;
        }
    }
    return found;
}

// True when the capture holds only silence before `frames`: the device ran
// empty in the opening silence, before any music reached it.
bool before_the_music(uint64_t frames, size_t frame_bytes)
{
    std::ifstream in(kq_board_alsa_capture_dir() + "/kqout.raw", std::ios::binary);
    uint64_t left = frames * frame_bytes;
    char buffer[65536];
    while (left > 0 && in) {
        const size_t want = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
        in.read(buffer, static_cast<std::streamsize>(want));
        const size_t got = static_cast<size_t>(in.gcount());
        for (size_t i = 0; i < got; ++i)
            if (buffer[i] != 0)
                return false;
        left -= got;
        if (got < want)
            break;
    }
    return true;
}

// Warns of the underruns that fell inside the music or at a join, each with
// where it fell; one in the opening silence lost nothing.
void report_underruns(const struct timespec& run_start)
{
    const Underruns found = underruns_logged(run_start);
    std::vector<uint64_t> heard;
    for (uint64_t at : found.at)
        if (found.frame_bytes == 0 || !before_the_music(at, found.frame_bytes))
            heard.push_back(at);
    if (heard.empty())
        return;
    print_joins();
    for (uint64_t at : heard)
        std::fprintf(own_errors, "kqout: underrun after %llu frames (%.3f s) of the output\n",
                     static_cast<unsigned long long>(at), found.rate != 0 ? static_cast<double>(at) / found.rate : 0.0);
    std::fprintf(own_errors, "kqout: %zu underruns; joins may have gaps\n", heard.size());
}

// ---- Events ----

// Positions of the markers: the tracks start in list order, so a start (or
// a skip) is the next position round the list that holds its db_index, and
// an end is the oldest start not yet ended. Output thread, and the scenario
// thread for a missing file.
std::mutex positions_lock;
int next_position = 0;
std::vector<int> started_positions;

int take_position(int db_index)
{
    std::lock_guard<std::mutex> lock(positions_lock);
    const int n = static_cast<int>(db_indexes.size());
    for (int k = 0; k < n; k++) {
        const int p = (next_position + k) % n;
        if (db_indexes[static_cast<size_t>(p)] == db_index) {
            next_position = (p + 1) % n;
            return p;
        }
    }
    return -1;
}

void on_marker(int type, int db_index, int result)
{
    if (type == PCM_PLAYING_END) {
        {
            std::lock_guard<std::mutex> lock(joins_lock);
            ends_played.push_back(Clock::now());
        }
        int position = -1;
        {
            std::lock_guard<std::mutex> lock(positions_lock);
            if (!started_positions.empty()) {
                position = started_positions.front();
                started_positions.erase(started_positions.begin());
            }
        }
        int code = end_result(result);
        if (code != 0)
            failures.fetch_add(1);
        event_line("end", position, code);
        ended.fetch_add(1);
        return;
    }
    const int position = take_position(db_index);
    if (result != 0 && result != AUDIO_DEC_PLAY_FROM_OFFSET) {
        failures.fetch_add(1);
        event_line("skip", position, result);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(positions_lock);
        started_positions.push_back(position);
    }
    event_line("start", position, result);
    if (run.lyrics)
        SCN_LYRICS_set_onoff(1);
    // The last track to play has started: at its end the scenario plays this
    // one item without repeat, so it requests nothing further and keeps the
    // queued PCM.
    if (started.fetch_add(1) + 1 == run.max_tracks) {
        setting_SetMusicBoundary(1, 0);
        setting_SetMusicRepeat(0, 0);
    }
}

void on_missing_file(const char*)
{
    int position = PLIST_get_current_item(0, nullptr, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(positions_lock);
        if (position >= 0 && !db_indexes.empty())
            next_position = (position + 1) % static_cast<int>(db_indexes.size());
    }
    failures.fetch_add(1);
    event_line("skip", position, AUDIO_DEC_ERR_FILE);
}

// ---- The run ----

// Scenario thread: what a play chosen in the browser does in music mode.
void play_from_browser(void*)
{
    SCN_MODE_change_from_browser(SCN_MODE_MUSIC);
    setting_SetMusicDPLOn(0, 0);
    play_list_set(db_indexes);
    PLIST_save_played_info(SCN_MODE_MUSIC, 1);
    SCN_MUSIC_play_current_item(1);
}

// Nothing is playing, queued or about to be requested.
bool at_rest()
{
    return flag_trying_to_play_in_progress.load() == 0 && audio_dec_process_is_state_opened() == 0 &&
           Audio_Dec_Message_Queue_Get_Count() <= 0 && SCN_Message_Queue_Get_Count() <= 0 &&
           KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 0 && ended.load() == started.load();
}

sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&set, s);
    return set;
}

// Waits until the run is over; false when a signal ended it first.
bool wait_for_the_end()
{
    sigset_t set = stop_signals();
    int signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    auto rest_since = std::chrono::steady_clock::now();
    bool resting = false;
    for (;;) {
        if (signal_fd < 0) {
            const struct timespec poll = {0, kRestPollMs * 1000000L};
            if (sigtimedwait(&set, nullptr, &poll) > 0)
                return false;
        } else {
            struct pollfd fds[2] = {{signal_fd, POLLIN, 0}, {event_fd, POLLIN, 0}};
            bool playing = ended.load() < started.load();
            ::poll(fds, event_fd >= 0 ? 2 : 1, playing ? kPlayingPollMs : kRestPollMs);
            struct signalfd_siginfo info;
            if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                ::close(signal_fd);
                return false;
            }
            uint64_t count = 0;
            if (event_fd >= 0 && ::read(event_fd, &count, sizeof count) < 0)
                count = 0;
        }
        if (run.max_tracks > 0 && ended.load() >= run.max_tracks)
            break;
        // Also ends a limited run whose remaining files all failed.
        if (!at_rest()) {
            resting = false;
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (!resting) {
            resting = true;
            rest_since = now;
        }
        // Played through without repeat: nothing further is requested, and
        // the run is over once the device has played what it still holds.
        if (!run.repeat && last_reported.load() && KQ_GAPLESS_GET_ALSA_BUFFERED_TIME() <= 0)
            break;
        if (now - rest_since >= kSettleTime)
            break;
    }
    if (signal_fd >= 0)
        ::close(signal_fd);
    return true;
}

// Start-up as the player's, for what playback needs.
void start_modules()
{
    scn_power_make_system_directories();
    SCN_Message_Thread_Init();
    setting_LoadUserSetting();
    setting_LoadSystemSetting();
    // For this run only: nothing here writes the settings file.
    setting_SetMusicRepeat(run.repeat ? 1 : 0, 0);
    setting_SetMusicShuffle(0, 0);
    setting_SetMusicBoundary(0, 0);
    setting_SetMusicSilenceDelete(run.remove_silence ? 1 : 0, 1);
    // No automatic power-off or sleep timer while a host tool plays.
    SCN_TIMER_set_interval(SCN_TIMER_AUTO_POWER_OFF, 0);
    SCN_TIMER_set_interval(SCN_TIMER_SLEEP, 0);
    KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(setting_GetSystemOpticalOutput());
    vexaura_ThreadsInit();
    // The DAC's mixer, as the hardware layer opens it at start-up; without
    // it the run plays without volume control.
    HAL_Init_Codec();
    HAL_Start_Codec();
    kq_gapless_set_marker_observer(on_marker);
    kq_gapless_set_put_observer(on_put);
    SCN_MUSIC_set_missing_file_observer(on_missing_file);
    if (run.lyrics) {
        Font_initialize();
        lyrics_process_set_start_observer(on_lyrics_start);
        overlay_device_set_push_observer(on_overlay_push);
    }
    SCN_MUSIC_init();
}

void stop_modules()
{
    // Joins the output thread once it has played out what was queued.
    SCN_MUSIC_destroy();
    kq_gapless_set_marker_observer(nullptr);
    kq_gapless_set_put_observer(nullptr);
    SCN_MUSIC_set_missing_file_observer(nullptr);
    lyrics_process_set_start_observer(nullptr);
    overlay_device_set_push_observer(nullptr);
    if (run.lyrics)
        Font_destroy();
    ai_audio_save_info();
    ai_vexaura_save_info();
    SCN_Message_Thread_Destroy();
    HAL_Deinit_Codec();
}

// The event lines keep the real standard output and play's own lines the real
// standard error. The system's lines (on either stream) pass through a pipe:
// its error lines reach standard error always, its trace lines only with -v.
std::thread system_lines_reader;

bool is_error_line(const std::string& line)
{
    return line.find("ERROR") != std::string::npos || line.rfind("kqout: ", 0) == 0 ||
           line.rfind("ALSA lib ", 0) == 0;
}

void forward_system_lines(int fd)
{
    std::string line;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            line += buffer[i];
            if (buffer[i] != '\n')
                continue;
            if (run.verbose || is_error_line(line))
                std::fputs(line.c_str(), own_errors);
            line.clear();
        }
    }
    if (!line.empty() && (run.verbose || is_error_line(line)))
        std::fprintf(own_errors, "%s\n", line.c_str());
    ::close(fd);
}

bool route_output()
{
    std::fflush(stdout);
    std::fflush(stderr);
    int events_fd = ::dup(1);
    if (events_fd < 0 || (events = ::fdopen(events_fd, "w")) == nullptr)
        return false;
    int errors_fd = ::dup(2);
    int lines[2];
    if (errors_fd < 0 || (own_errors = ::fdopen(errors_fd, "w")) == nullptr || ::pipe2(lines, O_CLOEXEC) != 0) {
        own_errors = stderr;
        return false;
    }
    std::setvbuf(own_errors, nullptr, _IOLBF, 0);
    bool routed = ::dup2(lines[1], 1) >= 0 && ::dup2(lines[1], 2) >= 0;
    ::close(lines[1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    system_lines_reader = std::thread(forward_system_lines, lines[0]);
    return routed;
}

// Closes the system's streams so that their last lines are forwarded.
void end_output()
{
    if (!system_lines_reader.joinable())
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::close(null_fd);
    }
    system_lines_reader.join();
}

}  // namespace

int main(int argc, char** argv)
{
    SCN_HOOKS_register();
    int bad = parse(argc, argv, run);
    if (bad != 0)
        return bad;
    if (run.help) {
        print_help();
        return 0;
    }
    struct timespec run_start;
    clock_gettime(CLOCK_REALTIME, &run_start);
    kq_board_alsa_setup();
    if (!route_output()) {
        std::fprintf(own_errors, "play: cannot set up standard output\n");
        end_output();
        return 1;
    }
    // Taken by the waiting loop only: every thread started later inherits the mask.
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    start_modules();
    if (KQ_GAPLESS_GET_INIT_NORMALLY() != 1) {
        stop_modules();
        end_output();
        std::fprintf(own_errors, "play: cannot open the sound device \"kqout\"\n");
        return 1;
    }

    // The root's library, and every file in it, before anything plays: with
    // the tag database open, as at the player's start-up, so that the
    // listening history knows the files; the library a run saved is loaded
    // by the next. The build's end saves the settings, which this run leaves
    // as they are.
    setting_SetSettingNoSaveFlag(1);
    if (play_list_open_tag_database() != 0)
        std::fprintf(own_errors, "play: the tag database of KQ_ROOT cannot be opened\n");
    bool listed = play_list_load_library(run.files) == 0;
    if (!listed)
        std::fprintf(own_errors, "play: the library of KQ_ROOT cannot be built\n");
    for (size_t i = 0; listed && i < run.files.size(); i++) {
        db_indexes.push_back(play_list_db_index(run.files[i]));
        if (db_indexes.back() == 0) {
            std::fprintf(own_errors, "play: %s: %s\n", run.files[i].c_str(), not_found().c_str());
            listed = false;
        }
    }
    if (!listed) {
        stop_modules();
        end_output();
        return 1;
    }
    SCN_Message_Queue_Add_Command(kPlayFromBrowserMessage, nullptr, play_from_browser);

    bool finished = wait_for_the_end();
    stop_modules();
    end_output();
    std::fflush(events);
    report_underruns(run_start);
    if (!finished) {
        std::fprintf(own_errors, "play: interrupted\n");
        return 1;
    }
    return failures.load() != 0 ? 1 : 0;
}
