// The play tool end to end: a continuous signal cut sample-exactly into
// tracks plays back unbroken through the playback engine, the music scenario
// and the output to the host's "kqout"; its event lines, options and the
// device's refusals.
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/history_records.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Signal {
    int rate;
    int bits;
    // Cuts at offsets that are no multiple of any frame size.
    std::vector<long> cuts;
    long frames;

    std::string tag() const { return std::to_string(rate) + "-" + std::to_string(bits); }
};

// Tracks of 1.5 s: each next track opens while the previous one's last
// queued PCM (the producer's threshold, 700 ms) plays out, as on an album.
const Signal cd{44100, 16, {66157, 132311, 198461}, 264600};
const Signal hires{96000, 24, {144013, 288017, 432001}, 576000};
// Tracks of about 0.45 s, shorter than the queued PCM: each one is decoded
// to its end before the output plays its start.
const Signal cd_short{44100, 16, {20011, 41017, 61001}, 88200};

// Two gliding tones, one per channel, made once per build tree.
std::string signal_file(const Signal& s)
{
    return cached_media("glide-" + s.tag() + "-" + std::to_string(s.frames) + ".wav", [&](const std::string& path) {
        double seconds = static_cast<double>(s.frames) / s.rate;
        // The rate stands before the null input: synthesised at the rate, not resampled.
        return run_tool({"sox", "-q", "-r", std::to_string(s.rate), "-n", "-b", std::to_string(s.bits), "-c", "2",
                         "-t", "wav", path, "synth", std::to_string(seconds), "sine", "300-1200", "sine", "500-90",
                         "vol", "0.6"})
                   .status == 0;
    });
}

// Part i of the signal as WAV or FLAC.
std::string part_file(const Signal& s, int i, const std::string& ext)
{
    const std::string name = "glide-" + s.tag() + "-" + std::to_string(s.frames) + "-" + std::to_string(i);
    const std::string wav = cached_media(name + ".wav", [&](const std::string& path) {
        std::string from = signal_file(s);
        if (from.empty())
            return false;
        long start = i == 0 ? 0 : s.cuts[static_cast<size_t>(i - 1)];
        std::vector<std::string> args = {"sox", "-q", from, "-t", "wav", path, "trim", std::to_string(start) + "s"};
        if (i < static_cast<int>(s.cuts.size()))
            args.push_back(std::to_string(s.cuts[static_cast<size_t>(i)] - start) + "s");
        return run_tool(args).status == 0;
    });
    if (ext == "wav" || wav.empty())
        return wav;
    return cached_media(name + ".flac", [&](const std::string& path) {
        return run_tool({"flac", "-s", "-f", "-o", path, wav}).status == 0;
    });
}

// What the reference decoders make of a part, in the capture's layout
// (24-bit samples sign-extended in 32-bit words).
std::string reference_pcm(const Signal& s, const std::string& file, const std::string& ext)
{
    if (ext == "flac")
        return flac_decode(file, s.bits);
    if (s.bits == 16)
        return sox_decode_raw(file, 16);
    return shift_words_right_8(sox_decode_raw(file, 32));
}

// The lines of text that begin with one of the prefixes.
std::string lines_beginning(const std::string& text, const std::vector<std::string>& prefixes)
{
    std::string out;
    for (const std::string& line : lines_of(text))
        for (const std::string& p : prefixes)
            if (line.rfind(p, 0) == 0) {
                out += line + "\n";
                break;
            }
    return out;
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// ADTS frames: (offset, length) of each, from the 13-bit frame length of its header.
std::vector<std::pair<size_t, size_t>> adts_frames(const std::string& s)
{
    std::vector<std::pair<size_t, size_t>> frames;
    size_t at = 0;
    while (at + 7 <= s.size() && static_cast<uint8_t>(s[at]) == 0xFF && (static_cast<uint8_t>(s[at + 1]) & 0xF0) == 0xF0) {
        size_t length = (static_cast<size_t>(s[at + 3] & 0x03) << 11) |
                        (static_cast<size_t>(static_cast<uint8_t>(s[at + 4])) << 3) | (static_cast<uint8_t>(s[at + 5]) >> 5);
        if (length < 7 || at + length > s.size())
            break;
        frames.emplace_back(at, length);
        at += length;
    }
    return frames;
}

class PlayToolTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac"))
            GTEST_SKIP() << "needs sox and flac";
        prepare_play_root(root);
        // The paced device at the rate of the board's DAC. A next track is
        // requested only once the previous one's start has been played (its
        // end of stream waits for that), so these short tracks join only when
        // the next one opens within a track's length of playing time: faster
        // devices leave too little of it on a loaded host.
        select_kqout(KqoutDevice::paced, 1);
    }
    // Installs the tracks (extension per track) and returns their device paths.
    std::vector<std::string> install(const Signal& s, const std::vector<std::string>& exts)
    {
        std::vector<std::string> paths;
        for (size_t i = 0; i < exts.size(); i++) {
            std::string file = part_file(s, static_cast<int>(i), exts[i]);
            EXPECT_FALSE(file.empty());
            paths.push_back("/nand2/Music/" + std::to_string(i) + "-glide." + exts[i]);
            root.install(paths.back(), file);
        }
        return paths;
    }
    std::string reference(const Signal& s, const std::vector<int>& parts, const std::vector<std::string>& exts)
    {
        std::string pcm;
        for (int i : parts)
            pcm += reference_pcm(s, part_file(s, i, exts[static_cast<size_t>(i)]), exts[static_cast<size_t>(i)]);
        return pcm;
    }
    ToolResult play(std::vector<std::string> args,
                    const std::function<void(const std::string&)>& on_out = nullptr)
    {
        args.insert(args.begin(), built_program("tools/play"));
        return run_tool_watching(args, on_out);
    }
    // The capture holds the reference between leading and closing silence.
    // A broken join is shown with what explains it: the device's stream
    // events (an underrun's time and the frames played before it) and play's
    // timing of each join.
    void expect_capture(const ToolResult& r, const std::string& expected, int frame_bytes)
    {
        std::string cap = read_file(kqout_capture_path());
        ASSERT_FALSE(expected.empty());
        size_t at = find_in_capture(cap, expected);
        ASSERT_NE(at, std::string::npos)
            << "capture of " << cap.size() << " bytes lacks the " << expected.size() << "-byte signal\n"
            << "kqout.log:\n"
            << lines_beginning(read_file(kqout_log_path()), {"open", "start", "xrun", "stop", "pause"})
            << "play:\n"
            << lines_beginning(r.err, {"play:", "kqout:"});
        EXPECT_EQ(at % static_cast<size_t>(frame_bytes), 0u);
        EXPECT_TRUE(all_zero(cap, 0, at)) << "only silence before the signal";
        EXPECT_TRUE(all_zero(cap, at + expected.size(), cap.size())) << "only silence after the signal";
        EXPECT_EQ(count_of(r.err, "underruns; joins may have gaps"), 0) << r.err;
    }
    static std::vector<std::string> events(const std::vector<std::string>& paths, const std::vector<int>& order)
    {
        std::vector<std::string> out;
        for (int i : order) {
            out.push_back("start " + std::to_string(i) + " 0 " + paths[static_cast<size_t>(i)]);
            out.push_back("end " + std::to_string(i) + " 0 " + paths[static_cast<size_t>(i)]);
        }
        return out;
    }
};

// One play run per case, each on a fresh root: a run plays 6 s in real time
// after its library build, so four in one test would near the time limit.
struct JoinCase {
    const char* name;
    const Signal* signal;
    std::vector<std::string> exts;
    int frame_bytes;
};

void PrintTo(const JoinCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlayToolJoinTest : public PlayToolTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(PlayToolJoinTest, FourTracksJoinIntoTheSignalAsSoxAndFlacDecodeIt)
{
    const JoinCase& c = GetParam();
    std::vector<std::string> paths = install(*c.signal, c.exts);
    ToolResult r = play(paths);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(lines_of(r.out), events(paths, {0, 1, 2, 3})) << c.name << ": repeat off stops after the last";
    expect_capture(r, reference(*c.signal, {0, 1, 2, 3}, c.exts), c.frame_bytes);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayToolJoinTest,
                         ::testing::Values(JoinCase{"WAV", &cd, {"wav", "wav", "wav", "wav"}, 4},
                                           JoinCase{"FLAC", &cd, {"flac", "flac", "flac", "flac"}, 4},
                                           JoinCase{"WAV and FLAC", &cd, {"flac", "wav", "flac", "wav"}, 4},
                                           JoinCase{"24-bit 96 kHz", &hires, {"wav", "flac", "flac", "wav"}, 8}),
                         [](const ::testing::TestParamInfo<JoinCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(PlayToolTest, RepeatGoesOnFromTheFirstTrackUntilTheTrackLimit)
{
    std::vector<std::string> exts = {"wav", "flac", "wav", "flac"};
    std::vector<std::string> paths = install(cd, exts);
    ToolResult r = play({"--repeat", "--max-tracks", "6", paths[0], paths[1], paths[2], paths[3]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), events(paths, {0, 1, 2, 3, 0, 1}));
    // Gapless across the wrap too; the limit requests nothing further.
    expect_capture(r, reference(cd, {0, 1, 2, 3, 0, 1}, exts), 4);

    // A limit before the end of the list.
    r = play({"--max-tracks", "2", paths[0], paths[1], paths[2], paths[3]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), events(paths, {0, 1}));
    expect_capture(r, reference(cd, {0, 1}, exts), 4);
}

TEST_F(PlayToolTest, MissingFileInTheMiddleIsSkipped)
{
    std::vector<std::string> exts = {"flac", "wav", "flac", "wav"};
    std::vector<std::string> paths = install(cd, exts);
    root.write("/nand2/Music/bad.flac", "not a flac file");
    // In the library when play builds it, gone once the first track plays.
    root.write("/nand2/Music/missing.wav", "x");
    ToolResult r = play({paths[0], "/nand2/Music/missing.wav", paths[2], "/nand2/Music/bad.flac", paths[3]},
                        [&](const std::string& out) {
                            if (out.find("start 0 ") != std::string::npos)
                                ::unlink(root.host("/nand2/Music/missing.wav").c_str());
                        });
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> got = lines_of(r.out);
    std::vector<std::string> want = {"start 0 0 " + paths[0], "skip 1 801 /nand2/Music/missing.wav",
                                     "end 0 0 " + paths[0],   "start 2 0 " + paths[2],
                                     "end 2 0 " + paths[2],   "skip 3 800 /nand2/Music/bad.flac",
                                     "start 4 0 " + paths[3], "end 4 0 " + paths[3]};
    // The missing file is found when it is requested, while the first track still plays out.
    EXPECT_EQ(got, want);
    std::string cap = read_file(kqout_capture_path());
    for (int i : {0, 2, 3})
        EXPECT_NE(find_in_capture(cap, reference(cd, {i}, exts)), std::string::npos) << "track " << i;
    EXPECT_NE(find_in_capture(cap, reference(cd, {0}, exts) + reference(cd, {2}, exts)), std::string::npos)
        << "the missing file leaves no gap";
}

TEST_F(PlayToolTest, EndOfStreamDuringAPlayRequestIsReplayedAfterTheCallback)
{
    // The output lags the decoder: each of these short tracks reaches its end
    // of stream before the output plays its start marker, while its play
    // request is still in progress; a lost end would stop the list there.
    std::vector<std::string> exts = {"wav", "wav", "flac", "flac"};
    std::vector<std::string> paths = install(cd_short, exts);
    ToolResult r = play(paths);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), events(paths, {0, 1, 2, 3}));
    expect_capture(r, reference(cd_short, {0, 1, 2, 3}, exts), 4);
}

TEST_F(PlayToolTest, RunOnlyWritesTheHistoryNeverTheSettings)
{
    std::vector<std::string> paths = install(cd, {"wav"});
    ToolResult r = play({"--repeat", "--max-tracks", "1", paths[0]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(root.exists("/nand2/System/ai_audio.cfg"));
    EXPECT_TRUE(root.exists("/nand2/System/ai_vexaura.cfg"));
    EXPECT_FALSE(root.exists("/nand2/System/user_setting.cfg"));
    EXPECT_FALSE(root.exists("/nand1/System/user_setting.cfg.bk"));
}

// Each track played to its end keeps its record in the history: in use,
// linked to the file's db_index, with the gain metaflac measures; the
// library's pass over the empty card slot leaves the internal files' records.
TEST_F(PlayToolTest, TracksPlayedToTheirEndKeepTheirRecordsWithTheirGain)
{
    ASSERT_TRUE(tool_exists("metaflac"));
    const std::vector<std::string> exts = {"flac", "flac"};
    std::vector<std::string> paths = install(cd, exts);
    ToolResult r = play(paths);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines_of(r.out), events(paths, {0, 1}));
    expect_history_of(root, {{paths[0], part_file(cd, 0, "flac"), gain_kept::measured},
                             {paths[1], part_file(cd, 1, "flac"), gain_kept::measured}});
}

// The same on the demo root, as a user plays its two FLAC tracks.
TEST_F(PlayToolTest, TheDemoRootsFlacTracksKeepTheirRecordsWithTheirGain)
{
    ASSERT_TRUE(tool_exists("metaflac"));
    ::setenv("KQ_CODEPAGE_TOOL", built_program("tools/kq_codepage_tables").c_str(), 1);
    ::setenv("KQ_MKSWF_TOOL", built_program("tools/mkswf").c_str(), 1);
    const ToolResult made = run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", root.dir()});
    ::unsetenv("KQ_CODEPAGE_TOOL");
    ::unsetenv("KQ_MKSWF_TOOL");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> paths = {"/nand2/Music/Demo/02-glide.flac", "/nand2/Music/Demo/03-glide.flac"};
    ToolResult r = play(paths);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines_of(r.out), events(paths, {0, 1}));
    expect_history_of(root, {{paths[0], root.host(paths[0]), gain_kept::measured},
                             {paths[1], root.host(paths[1]), gain_kept::measured}});
}

// A run loads the library an earlier run saved, and links the history to
// it as a build does; a file added or removed since is found or refused as
// after a new build, which saves the library again.
TEST_F(PlayToolTest, ALaterRunLoadsTheSavedLibraryUnlessItsFilesChanged)
{
    ASSERT_TRUE(tool_exists("metaflac"));
    const std::vector<std::string> exts = {"flac", "flac", "flac"};
    std::vector<std::string> paths = install(cd, {exts[0], exts[1]});
    const std::string saved = root.host("/nand1/DB/storage_intl0.db");
    auto saved_time = [&] {
        struct stat st {};
        return ::stat(saved.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec : -1L;
    };
    ToolResult first = play({paths[0]});
    ASSERT_EQ(first.status, 0) << first.err;
    const long built = saved_time();
    ASSERT_GT(built, 0) << "the build saves the library";

    ToolResult loaded = play({paths[1]});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(lines_of(loaded.out), events({paths[1]}, {0}));
    EXPECT_EQ(saved_time(), built) << "loaded, not built again";
    expect_history_of(root, {{paths[0], part_file(cd, 0, "flac"), gain_kept::measured},
                             {paths[1], part_file(cd, 1, "flac"), gain_kept::measured}});

    const std::string added = "/nand2/Music/2-glide.flac";
    root.install(added, part_file(cd, 2, "flac"));
    ToolResult found = play({added});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(lines_of(found.out), events({added}, {0}));
    EXPECT_NE(saved_time(), built) << "built again";

    ASSERT_EQ(::unlink(root.host(paths[0]).c_str()), 0);
    ToolResult refused = play({paths[0]});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("play: " + paths[0] + ": not found under KQ_ROOT="), std::string::npos) << refused.err;
}

// A history file that is gone, cut short or of another version is not kept:
// the next run starts from an empty history, loads the library an earlier
// run saved, and links every file of it again, as the build's pass over the
// storage would. Each file's record is back with its db_index, and the
// track that run plays keeps its play, its gain and its genre's play.
TEST_F(PlayToolTest, ALostHistoryFileIsLinkedAgainToTheLoadedLibrary)
{
    ASSERT_TRUE(tool_exists("metaflac"));
    std::vector<std::string> paths = install(cd, {"flac", "flac", "flac"});
    for (const std::string& p : paths)
        ASSERT_EQ(run_tool({"metaflac", "--set-tag=GENRE=Rock", root.host(p)}).status, 0);
    const std::string saved = root.host("/nand1/DB/storage_intl0.db");
    auto saved_time = [&] {
        struct stat st {};
        return ::stat(saved.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec : -1L;
    };
    // Plays recorded for the genre of row 3 ("Roc") of the genre history.
    const std::string genre_file = "/nand2/System/ai_vexaura.cfg";
    auto rock_plays = [&] {
        const std::string genres = root.exists(genre_file) ? root.read(genre_file) : std::string();
        return genres.size() == 4800 ? static_cast<int16_t>(static_cast<uint8_t>(genres[3 * 24 + 22]) |
                                                            static_cast<uint8_t>(genres[3 * 24 + 23]) << 8)
                                     : -1;
    };
    ToolResult first = play({paths[0]});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(used_history_records(root.read(kListeningHistoryFile)).size(), 3u);
    ASSERT_EQ(rock_plays(), 1);
    const long built = saved_time();
    ASSERT_GT(built, 0);

    struct Damage {
        const char* name;
        std::function<void()> apply;
    };
    const std::string history = root.host(kListeningHistoryFile);
    const Damage damages[] = {
        {"deleted", [&] { ASSERT_EQ(::unlink(history.c_str()), 0); }},
        {"cut short", [&] { ASSERT_EQ(::truncate(history.c_str(), 4480192 / 2), 0); }},
        {"of version 129", [&] {
             std::string bytes = root.read(kListeningHistoryFile);
             bytes[28] = static_cast<char>(129);
             root.write(kListeningHistoryFile, bytes);
         }},
    };
    for (size_t k = 0; k < std::size(damages); k++) {
        SCOPED_TRACE(std::string("history file ") + damages[k].name);
        damages[k].apply();
        ToolResult r = play({paths[k]});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(saved_time(), built) << "loaded, not built again";
        std::vector<played_file> files;
        for (size_t i = 0; i < paths.size(); i++)
            files.push_back({paths[i], root.host(paths[i]), i == k ? gain_kept::measured : gain_kept::none});
        expect_history_of(root, files);
        const std::vector<history_record> used = used_history_records(root.read(kListeningHistoryFile));
        EXPECT_EQ(used.size(), 3u);
        int chosen = 0;
        for (const history_record& rec : used)
            chosen += rec.priority == 4 ? 1 : 0;
        EXPECT_EQ(chosen, 1) << "the played track's play, chosen by the user, alone";
        EXPECT_EQ(rock_plays(), static_cast<int>(k) + 2) << "the genre's play counted";
    }

    // The genre history lost alone starts again from this play; the track
    // records keep what they held.
    ASSERT_EQ(::unlink(root.host(genre_file).c_str()), 0);
    ToolResult r = play({paths[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rock_plays(), 1);
    std::vector<int> priorities;
    for (const history_record& rec : used_history_records(root.read(kListeningHistoryFile)))
        priorities.push_back(rec.priority);
    std::sort(priorities.begin(), priorities.end());
    EXPECT_EQ(priorities, (std::vector<int>{0, 4, 4})) << "the last run's play and this one's";
}

TEST_F(PlayToolTest, HelpNamesEveryLineAndResultCode)
{
    for (const char* option : {"--help", "-h"}) {
        ToolResult r = play({option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_TRUE(r.err.empty()) << r.err;
        for (const char* text :
             {"usage: play [-v|-q] [--repeat] [--max-tracks N] [--lyrics] [--remove-silence] FILE...", "start POS RESULT PATH",
              "skip POS RESULT PATH", "end POS RESULT PATH", "806 AUDIO_DEC_PLAY_FROM_OFFSET",
              "800 AUDIO_DEC_ERR_UNSUPPORTED", "801 AUDIO_DEC_ERR_FILE", "900 AUDIO_DEC_ERR_DECODER", "901 AUDIO_DEC_ERR_DECODE",
              "902 AUDIO_DEC_ERR_OUTPUT_ROUTE", "903 AUDIO_DEC_ERR_GRAPH", "kqout: N underruns", "Exit status"})
            EXPECT_NE(r.out.find(text), std::string::npos) << option << ": " << text << " in\n" << r.out;
    }
}

TEST_F(PlayToolTest, TraceLinesOnlyWithVerboseErrorsAlwaysAndNoColourCodes)
{
    std::vector<std::string> paths = install(cd_short, {"flac"});
    const char* kTrace = "do not change volume";  // one of the player's trace lines
    for (const std::vector<std::string>& quiet_args : std::vector<std::vector<std::string>>{{}, {"-q"}}) {
        std::vector<std::string> args = quiet_args;
        args.push_back(paths[0]);
        ToolResult r = play(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.out), events(paths, {0}));
        EXPECT_EQ(r.err, "") << "no trace lines without -v";
    }
    ToolResult loud = play({"-v", paths[0]});
    EXPECT_EQ(loud.status, 0) << loud.err;
    EXPECT_EQ(lines_of(loud.out), events(paths, {0}));
    EXPECT_NE(loud.err.find(kTrace), std::string::npos) << loud.err;
    EXPECT_EQ(loud.err.find("\033["), std::string::npos) << "no colour into a pipe";
    // The tool's own errors and the device's stay, also with -q.
    ::setenv("KQ_ALSA_SPEED", "abc", 1);
    ToolResult speed = play({"-q", paths[0]});
    ::unsetenv("KQ_ALSA_SPEED");
    EXPECT_EQ(speed.status, 1);
    EXPECT_NE(speed.err.find("kqout: KQ_ALSA_SPEED=\"abc\" is not a whole number from 1 to 100000\n"), std::string::npos)
        << speed.err;
    EXPECT_NE(speed.err.find("play: cannot open the sound device \"kqout\"\n"), std::string::npos) << speed.err;
    EXPECT_EQ(speed.err.find(kTrace), std::string::npos) << speed.err;
}

TEST_F(PlayToolTest, SkipsSayWhyInWords)
{
    std::vector<std::string> paths = install(cd, {"wav"});
    root.write("/nand2/Music/missing.wav", "x");
    root.write("/nand2/Music/empty.wav", "");
    root.write("/nand2/Music/folder.wav/inside", "x");
    DffLayout dst;
    dst.sound_id = "DST ";
    dst.compression = "DST ";
    dst.data = std::string(4096, '\x69');
    root.write("/nand2/Music/dst.dff", make_dff(dst));
    // A rate the format checks refuse: the extension is known, the file is whole.
    DsfLayout dsd256;
    dsd256.rate = 11289600;
    dsd256.data = std::string(2 * 4096 * 4, '\x69');
    root.write("/nand2/Music/dsd256.dsf", make_dsf(dsd256));
    const std::vector<std::string> args = {paths[0], "/nand2/Music/missing.wav", "/nand2/Music/empty.wav",
                                           "/nand2/Music/folder.wav", "/nand2/Music/dst.dff", "/nand2/Music/dsd256.dsf"};
    // The missing file is in the library, and gone once the first track plays.
    ToolResult r = play(args, [&](const std::string& out) {
        if (out.find("start 0 ") != std::string::npos)
            ::unlink(root.host("/nand2/Music/missing.wav").c_str());
    });
    EXPECT_EQ(r.status, 1) << r.err;
    // The event lines stay as they are; the reason follows on standard error.
    std::vector<std::string> skips;
    for (const std::string& line : lines_of(r.out))
        if (line.rfind("skip ", 0) == 0)
            skips.push_back(line.substr(0, line.find(' ', 7)));
    EXPECT_EQ(skips.size(), 5u) << r.out;
    EXPECT_NE(r.out.find("skip 5 800 /nand2/Music/dsd256.dsf\n"), std::string::npos) << r.out;
    const std::string root_dir = std::getenv("KQ_ROOT");
    const std::vector<std::string> reasons = {
        "play: skip 1: /nand2/Music/missing.wav: not found under KQ_ROOT=" + root_dir,
        "play: skip 2: /nand2/Music/empty.wav: empty file",
        "play: skip 3: /nand2/Music/folder.wav: not a file",
        "play: skip 4: /nand2/Music/dst.dff: format not played: DST-coded DSDIFF",
        "play: skip 5: /nand2/Music/dsd256.dsf: unknown extension, or a format or rate the checks refuse",
    };
    std::vector<std::string> said;
    for (const std::string& line : lines_of(r.err))
        if (line.rfind("play: skip ", 0) == 0)
            said.push_back(line);
    EXPECT_EQ(said, reasons) << r.err;

    // A file the library does not hold (a host path, or one that is not
    // there) is refused by name before anything plays.
    for (const std::string& absent : {root.host("/nand2/Music/empty.wav"), std::string("/nand2/Music/none.wav")}) {
        ToolResult refused = play({paths[0], absent});
        EXPECT_EQ(refused.status, 1) << absent;
        EXPECT_EQ(refused.out, "") << absent;
        EXPECT_NE(refused.err.find("play: " + absent + ": not found under KQ_ROOT=" + root_dir + "\n"), std::string::npos)
            << refused.err;
    }
}

TEST_F(PlayToolTest, TrackEndedByADecodeErrorSaysSoAndTheListGoesOn)
{
    if (!tool_exists("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg";
    // AAC frames of noise behind good headers: the decoder gives up.
    std::string good = read_file(test_media("aac.adts"));
    auto frames = adts_frames(good);
    ASSERT_GT(frames.size(), 10u);
    std::string noise = good;
    uint32_t x = 12345;
    for (size_t f = frames.size() / 3; f < frames.size(); f++)
        for (size_t i = frames[f].first + 7; i < frames[f].first + frames[f].second; i++)
            noise[i] = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    root.write("/nand2/Music/noise.aac", noise);
    std::vector<std::string> paths = install(cd, {"flac"});
    ToolResult r = play({"/nand2/Music/noise.aac", paths[0]});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"start 0 0 /nand2/Music/noise.aac", "end 0 901 /nand2/Music/noise.aac",
                                                          "start 1 0 " + paths[0], "end 1 0 " + paths[0]}));
}

TEST_F(PlayToolTest, UnderrunsOfAFastDeviceAreReportedOnceWithTheJoins)
{
    // A hundred times the rate leaves the next track no time to open.
    std::vector<std::string> exts = {"wav", "flac", "wav"};
    std::vector<std::string> paths = install(cd_short, exts);
    ::setenv("KQ_ALSA_SPEED", "100", 1);
    ToolResult r = play(paths);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), events(paths, {0, 1, 2}));
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    int underruns = 0;
    EXPECT_EQ(std::sscanf(lines.back().c_str(), "kqout: %d underruns; joins may have gaps", &underruns), 1)
        << lines.back();
    EXPECT_GE(underruns, 1);
    EXPECT_EQ(count_of(r.err, "underruns; joins may have gaps"), 1);
    EXPECT_NE(r.err.find("play: join 1: first PCM "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("play: join 2: first PCM "), std::string::npos) << r.err;
    // Each counted underrun is said with where it fell.
    EXPECT_EQ(count_of(r.err, "kqout: underrun after "), underruns) << r.err;
}

TEST_F(PlayToolTest, OnlyUnderrunsAfterTheMusicBeganAreWarnedOf)
{
    // A few times the rate on a loaded host: the device may run empty in the
    // opening silence (nothing lost) or later. Whatever happened, the warned
    // underruns are exactly those the log places behind the first music frame.
    std::vector<std::string> paths = install(cd_short, {"wav"});
    ::setenv("KQ_ALSA_SPEED", "4", 1);
    ToolResult r = play({paths[0]});
    ::unsetenv("KQ_ALSA_SPEED");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string capture = read_file(kqout_capture_path());
    const size_t first_music = capture.find_first_not_of('\0') / 4;  // S16_LE stereo frames
    std::vector<std::string> expected;
    bool after_xrun = false;
    unsigned long long at = 0;
    for (const std::string& line : lines_of(read_file(kqout_log_path()))) {
        if (line.rfind("xrun", 0) == 0) {
            after_xrun = true;
            at = std::stoull(line.substr(line.find("played=") + 7));
        } else if (line.rfind("start", 0) == 0 && after_xrun) {
            after_xrun = false;
            if (at > first_music)
                expected.push_back("kqout: underrun after " + std::to_string(at) + " frames");
        }
    }
    std::vector<std::string> warned;
    for (const std::string& line : lines_of(r.err))
        if (line.rfind("kqout: underrun after ", 0) == 0)
            warned.push_back(line.substr(0, line.find(" frames") + 7));
    EXPECT_EQ(warned, expected) << r.err;
    EXPECT_EQ(count_of(r.err, "joins may have gaps"), expected.empty() ? 0 : 1) << r.err;
}

TEST_F(PlayToolTest, SpeedThatIsNoWholeNumberFromOneRefusesTheDevice)
{
    std::vector<std::string> paths = install(cd_short, {"wav"});
    for (const char* speed : {"0", "abc", "2.5", "-3", "+2", "100001"}) {
        ::setenv("KQ_ALSA_SPEED", speed, 1);
        ToolResult r = play({paths[0]});
        EXPECT_EQ(r.status, 1) << speed;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(count_of(r.err, std::string("kqout: KQ_ALSA_SPEED=\"") + speed +
                                      "\" is not a whole number from 1 to 100000\n"),
                  1)
            << r.err;
        EXPECT_NE(r.err.find("play: cannot open the sound device \"kqout\"\n"), std::string::npos);
    }
}

TEST_F(PlayToolTest, BadArgumentsAndAMissingDevice)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"nand2/a.wav"}, {"--max-tracks"}, {"--max-tracks", "0", "/a.wav"}, {"--loud", "/a.wav"}}) {
        ToolResult r = play(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(r.out.empty());
    }
    ::setenv("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf", 1);
    ToolResult r = play({"/nand2/a.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("play: cannot open the sound device \"kqout\"\n"), std::string::npos) << r.err;
}

}  // namespace
