// The now-playing commands on tracks the playback engine opens on the paced
// "kqout": the format getters against ffprobe's stream fields, the total
// time against ffprobe's duration, the tag texts against ffprobe's format
// tags; and the unsynchronised lyrics text against iconv.
#include "tests/playback/engine/dec_command_args.h"

#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/storage_scan.h"
#include "library/db/track_list.h"
#include "library/lyrics/lyrics_process.h"
#include "library/metadata/mdp_metadata.h"
#include "platform/board/overlay_device_control.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_music.h"
#include "system/settings/setting.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/fsc2_call.h"
#include "tests/support/lyrics_fixtures.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_movie.h"
#include "text/font/font.h"
#include "ui_bridge/host/fsc2_registry.h"
#include "tools/play_list_of_files.h"

#include <cctype>
#include <map>
#include <memory>
#include <sstream>

namespace {

using Strings = std::vector<std::string>;

// ffprobe's "key=value" lines (tag names without their "TAG:", in lower case).
std::map<std::string, std::string> ffprobe(const std::string& file, const std::vector<std::string>& selection)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), selection.begin(), selection.end());
    argv.insert(argv.end(), {"-of", "default=noprint_wrappers=1", file});
    // A failed run is not reported here: the map simply lacks the keys, and a caller that indexes
    // it gets an empty string.
    std::map<std::string, std::string> fields;
    std::istringstream lines(cached_tool_result(argv).out);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The cut is at the first equals sign, so a tag value may hold more of them. A key printed
        // twice keeps its last value.
        std::string key = line.substr(0, eq);
        // Vorbis comments keep the case they were written with.
        if (key.rfind("TAG:", 0) == 0) {
            // "TAG:TITLE=Night" is stored as "title" with the value "Night", so MP3 and FLAC tags
            // are looked up under the same names.
            key = key.substr(4);
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        fields[key] = line.substr(eq + 1);
    }
    return fields;
}

// Limited to the first audio stream, so the keys, which carry no stream number, cannot be
// overwritten by a second stream.
std::map<std::string, std::string> stream_fields(const std::string& file)
{
    return ffprobe(file, {"-select_streams", "a:0", "-show_entries",
                          "stream=sample_rate,channels,bit_rate,bits_per_raw_sample"});
}

// Text that does not start with a number gives 0, such as ffprobe's "N/A" or the empty string of a
// missing field.
int number(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

bool run_ok(const std::vector<std::string>& argv) { return run_tool(argv).status == 0; }

// A 44.1 kHz stereo tone and its lame -b 128 MP3 with ID3 tags.
std::string tagged_mp3()
{
    // The callback makes the file at the path it is given and returns whether every tool
    // succeeded; the tests check for an empty name before they use the result.
    return cached_media("now-playing-128k.mp3", [](const std::string& path) {
        const std::string wav = path + ".wav";
        // lame runs only if sox has written the WAV. The rate is fixed at 128 kbit/s because the
        // MP3 test expects exactly that number.
        const bool ok = run_ok({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", wav, "synth", "3", "sine",
                                "440", "vol", "0.5"}) &&
                        run_ok({"lame", "--quiet", "-b", "128", "--tt", "Morning Tone", "--ta", "The Sines",
                                "--tl", "Test Signals", "--tg", "Ambient", "--ty", "2011", wav, path});
        // The WAV is only a step on the way, and it is removed whether or not the encoding worked.
        std::remove(wav.c_str());
        return ok;
    });
}

// sox's 96 kHz 24-bit FLAC, tagged by metaflac.
std::string tagged_flac()
{
    return cached_media("now-playing-96k24.flac", [](const std::string& path) {
        // The format is given with -t, so sox does not depend on the suffix of the path. The title
        // and artist hold characters of two and three UTF-8 bytes, which takes the tag commands
        // beyond ASCII.
        return run_ok({"sox", "-q", "-r", "96000", "-n", "-b", "24", "-c", "2", "-t", "flac", path, "synth", "3", "sine", "1000",
                       "vol", "0.5"}) &&
               run_ok({"metaflac", "--set-tag=TITLE=Caf\xc3\xa9 Hour", "--set-tag=ARTIST=Quartet \xe5\xa4\x9c",
                       "--set-tag=ALBUM=Night Sessions", "--set-tag=GENRE=Jazz", "--set-tag=DATE=1999", path});
    });
}

std::string wav_of_seconds(const std::string& seconds)
{
    // The length is part of the cached name, so 75.5 and 75.4 seconds get separate files.
    return cached_media("now-playing-" + seconds + "s.wav", [&](const std::string& path) {
        return run_ok({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "1", "-t", "wav", path, "synth", seconds,
                       "sine", "440", "vol", "0.3"});
    });
}

class NowPlayingTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // A skip returns from SetUp before anything is started, but TearDown still runs; started_
        // tells it so.
        for (const char* tool : {"sox", "lame", "metaflac", "ffprobe"})
            if (!tool_exists(tool))
                GTEST_SKIP() << "needs " << tool;
        // The output is chosen before the engine is initialised, so the engine opens the paced
        // one.
        select_kqout(KqoutDevice::paced, 1);
        watch_reports();
        ASSERT_EQ(Init_FSC2_Handlers(), 0);
        root.make_dir("/nand1/DB");
        movie_ = std::make_unique<StandInMovie>(root);
        ASSERT_EQ(audio_dec_process_init(), 0);
        started_ = true;
    }
    void TearDown() override
    {
        // The engine goes down first, while the play list, track lists and file database it plays
        // from still exist.
        if (started_)
            audio_dec_process_deinit();
        movie_.reset();
        PLIST_clear_music_playlist();
        TLIST_destroy_all(0);
        FDB_destroy();
        Destroy_FSC2_Handlers();
    }
    // The file as the only item of the play list, numbered by the file
    // database, playing.
    void play(const std::string& host_file, const std::string& device_path)
    {
        // The file has to be in place before the library is built, and the library before the play
        // list, because the list item takes its number from the file database.
        root.install(device_path, host_file);
        ASSERT_EQ(play_list_build_library(), 0);
        ASSERT_EQ(play_list_of_files({device_path}), 1);
        // Clearing the state first means that a 1 seen by the wait below comes from this command
        // and not from an earlier track.
        set_state_play(0);
        ASSERT_EQ(audio_dec_process_add_command(AUDIO_DEC_CMD_PLAY, play_request(device_path.c_str(), 0, 0)), 0);
        ASSERT_TRUE(wait_until([] { return get_state_play() == 1; }, kOutputWaitMs)) << device_path;
    }
    void stop()
    {
        // The command is only queued here; the wait for state 3 is what tells that the track has
        // ended.
        ASSERT_EQ(audio_dec_process_add_command(AUDIO_DEC_CMD_STOP, int_argument(1)), 0);
        ASSERT_TRUE(wait_until([] { return get_state_play() == 3; }, kOutputWaitMs));
    }
    // The tag commands against ffprobe's tags, where the current-song cache answers.
    void expect_tags_of(const std::string& file)
    {
        const int title = fsc2_call("GetAudTitle", {"0", "title"});
        std::map<std::string, std::string> tags =
            ffprobe(file, {"-show_entries", "format_tags=title,artist,album,genre,date"});
        // All five tags must be there, because indexing the map with a missing one would quietly
        // add an empty string and compare against that.
        ASSERT_EQ(tags.size(), 5u) << file;
        EXPECT_EQ(title, 0);
        EXPECT_EQ(fsc2_call("GetAudArtist", {"0", "artist"}), 0);
        EXPECT_EQ(fsc2_call("GetAudAlbum", {"0", "album"}), 0);
        EXPECT_EQ(fsc2_call("GetAudGenre", {"0", "genre"}), 0);
        EXPECT_EQ(fsc2_call("GetAudYear", {"0", "year"}), 0);
        // The list holds the variables in the order of the calls above, and it must hold nothing
        // else, so a caller empties it first if it has set any. The year command answers with the
        // "date" tag.
        EXPECT_EQ(movie_->variables_set(), (Strings{"title=" + tags["title"], "artist=" + tags["artist"],
                                                    "album=" + tags["album"], "genre=" + tags["genre"],
                                                    "year=" + tags["date"]}))
            << file;
    }

    std::unique_ptr<StandInMovie> movie_;
    // Set only once audio_dec_process_init has succeeded, so TearDown does not shut down an engine
    // that never started.
    bool started_ = false;
};

}  // namespace

TEST_F(NowPlayingTest, AnMp3sFormatAndTagsAgreeWithFfprobe)
{
    const std::string mp3 = tagged_mp3();
    ASSERT_FALSE(mp3.empty());
    std::map<std::string, std::string> stream = stream_fields(mp3);
    // These two checks pin the encoded file itself, since the literal 44 and 128 below hold only
    // for this rate and bit rate.
    ASSERT_EQ(stream["sample_rate"], "44100");
    ASSERT_EQ(stream["bit_rate"], "128000");
    play(mp3, "/nand2/Music/tone.mp3");
    // The plain getter gives whole kHz, cut and not rounded: 44100 / 1000 is 44. The Ex getter
    // gives the full 44100.
    EXPECT_EQ(fsc2_call("GetAudSampleRate"), number(stream["sample_rate"]) / 1000);
    EXPECT_EQ(fsc2_call("GetAudSampleRateEx"), number(stream["sample_rate"]));
    EXPECT_EQ(fsc2_call("GetAudChannel"), number(stream["channels"]));
    EXPECT_EQ(fsc2_call("GetAudBitRate"), number(stream["bit_rate"]) / 1000);
    EXPECT_EQ(fsc2_call("GetAudBitRateEx"), number(stream["bit_rate"]));
    EXPECT_EQ(fsc2_call("GetAudSampleRate"), 44);
    EXPECT_EQ(fsc2_call("GetAudBitRate"), 128);
    EXPECT_EQ(fsc2_call("GetAudCodec", {"codec"}), 1);
    // Throws away the variable set by the codec command, so that expect_tags_of sees just its own
    // five.
    movie_->variables_set();
    expect_tags_of(mp3);
    stop();
}

TEST_F(NowPlayingTest, AFlacsFormatAndTagsAgreeWithFfprobe)
{
    const std::string flac = tagged_flac();
    ASSERT_FALSE(flac.empty());
    std::map<std::string, std::string> stream = stream_fields(flac);
    play(flac, "/nand2/Music/hour.flac");
    EXPECT_EQ(fsc2_call("GetAudSampleRate"), 96);
    EXPECT_EQ(fsc2_call("GetAudSampleRateEx"), number(stream["sample_rate"]));
    // ffprobe's raw sample size is used because it gives the 24 bits of the source, whatever width
    // a decoder would unpack them to.
    EXPECT_EQ(fsc2_call("GetAudBitPerSample"), number(stream["bits_per_raw_sample"]));
    EXPECT_EQ(fsc2_call("GetAudBitPerSample"), 24);
    EXPECT_EQ(fsc2_call("GetAudChannel"), number(stream["channels"]));
    expect_tags_of(flac);
    stop();
}

TEST_F(NowPlayingTest, TotalTimesRoundFfprobesDurationToTheNearestSecond)
{
    struct Row {
        const char* seconds;
        int shown;
    };
    // The two lengths lie on either side of the rounding: 75.5 + 0.5 is cut to 76, while 75.4 +
    // 0.5 = 75.9 is cut to 75.
    for (const Row& r : {Row{"75.5", 76}, Row{"75.4", 75}}) {
        const std::string wav = wav_of_seconds(r.seconds);
        ASSERT_FALSE(wav.empty());
        const std::string duration = ffprobe(wav, {"-show_entries", "format=duration"})["duration"];
        // ffprobe prints six decimals, so "75.5" becomes "75.500000". At 44100 Hz both lengths are
        // a whole number of samples, which is why the text can match exactly.
        EXPECT_EQ(duration, std::string(r.seconds) + "00000");
        play(wav, std::string("/nand2/Music/") + r.seconds + ".wav");
        EXPECT_EQ(fsc2_call("GetAudTotalTime"), r.shown) << r.seconds;
        EXPECT_EQ(fsc2_call("GetAudTotalTime"), static_cast<int>(std::strtod(duration.c_str(), nullptr) + 0.5));
        // Paused, the play time stands: its seconds are the rounded ms.
        ASSERT_EQ(audio_dec_process_add_command(AUDIO_DEC_CMD_PAUSE, int_argument(0)), 0);
        // The position is read only after state 2 is seen; before that it could move on between
        // reading ms and asking the command.
        ASSERT_TRUE(wait_until([] { return get_state_play() == 2; }, kOutputWaitMs));
        const int ms = SCN_MUSIC_get_original_playtime();
        // Adding 500 before the division rounds to the nearest second: 1499 ms gives 1 and 1500 ms
        // gives 2.
        EXPECT_EQ(fsc2_call("GetAudPlayTimeOriginal"), (ms + 500) / 1000);
        setting_SetDisplayPlayTime(1, 0);
        // The remaining time is rounded after the subtraction. With 75500 ms in total and 1200 ms
        // played, 74300 ms are left, which shows as 74.
        EXPECT_EQ(fsc2_call("GetAudPlayTime"), (SCN_MUSIC_get_totaltime() - ms + 500) / 1000) << "remaining";
        // Back to elapsed time, both for the next check and for the next row.
        setting_SetDisplayPlayTime(0, 0);
        EXPECT_EQ(fsc2_call("GetAudPlayTime"), (ms + 500) / 1000);
        stop();
        // Each row starts from a fresh engine and empty lists, in the same order as TearDown,
        // because play() builds the library and the play list anew.
        audio_dec_process_deinit();
        PLIST_clear_music_playlist();
        TLIST_destroy_all(0);
        FDB_destroy();
        ASSERT_EQ(audio_dec_process_init(), 0);
    }
}

// The lyrics module reading lyrics of a file, as a started track makes it.
class NowPlayingLyricsTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("iconv") || !tool_exists("lame") || !tool_exists("id3v2"))
            GTEST_SKIP() << "needs iconv, lame and id3v2";
        overlay_device_reset();
        overlay_device_set_size(480, 800);
        install_box_system_font(root);
        Font_initialize();
        mdp_cached_metadata_clear();
        set_state_lcd(STATE_LCD_ON);
        // No playback engine runs in this fixture; only its state is set, and the lyrics are
        // started directly.
        audio_dec_process_set_state(AUDIO_DEC_STATE_STOPPED);
        ASSERT_EQ(Init_FSC2_Handlers(), 0);
        ASSERT_EQ(lyrics_process_init(), 1);
        movie_ = std::make_unique<StandInMovie>(root);
    }
    void TearDown() override
    {
        movie_.reset();
        // The lyrics process is ended before its stores are reset, so nothing is still filling
        // them.
        lyrics_process_deinit();
        lyrics_reset_stores();
        mdp_cached_metadata_clear();
        Font_destroy();
        Destroy_FSC2_Handlers();
    }
    // Starts the lyrics of the file and waits for the check to end.
    void start(const std::string& device_path)
    {
        // The flag of an earlier file would satisfy the wait at once, and a test that loads two
        // files would then read the first one's lyrics.
        SCN_LYRICS_clear_check_normally();
        ASSERT_EQ(SCN_LYRICS_start(device_path.c_str(), 1), 0);
        ASSERT_TRUE(wait_until([] { return lyrics_process_get_check_normally() == 1; }));
        ASSERT_EQ(fsc2_call("GetLrsType"), 1) << "unsynchronised";
    }
    // The whole unsynchronised text as the lyrics module holds it, through iconv and tr.
    static std::string iconv_without_cr()
    {
        unsigned short* text = nullptr;
        // The result is a count of bytes, not of 16-bit units, so it is used unchanged as the
        // length of the string handed to iconv.
        const int bytes = lyrics_process_get_lyrics_has_no_timeinfo(&text);
        std::string utf16(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes));
        ToolResult utf8 = run_tool({"iconv", "-f", "UTF-16LE", "-t", "UTF-8"}, utf16);
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(utf8.status, 0) << utf8.err;
        return run_tool({"tr", "-d", "\r"}, utf8.out).out;
    }

    std::unique_ptr<StandInMovie> movie_;
};

TEST_F(NowPlayingLyricsTest, TheWholeTextIsIconvsWithoutCarriageReturns)
{
    const std::string words = "First words\r\nCaf\xc3\xa9 au lait\r\n\r\nLast";
    root.write("/sd/song.mp3", lyrics_mp3_with_tail(lyrics3_v2_block("100", words)));
    start("/sd/song.mp3");
    EXPECT_EQ(fsc2_call("GetLrsNoTimeInfoAllString", {"all"}), 1);
    // The expected text starts from the module's own UTF-16, so this compares the conversion to
    // UTF-8 and the dropped carriage returns, not how the bytes in the file were decoded.
    const std::string expected = iconv_without_cr();
    EXPECT_EQ(movie_->variables_set(), Strings{"all=" + expected});
    // The blank third line counts as a line.
    EXPECT_EQ(fsc2_call("GetLrsNoTimeInfoLineCount"), 4);
    // The result is the length of the line, 11 for "First words". An index past the end gives 0
    // and puts an error text in the variable.
    EXPECT_EQ(fsc2_call("GetLrsNoTimeInfoLineString", {"0", "line"}), 11);
    EXPECT_EQ(fsc2_call("GetLrsNoTimeInfoLineString", {"9", "line"}), 0);
    EXPECT_EQ(movie_->variables_set(), (Strings{"line=First words", "line=### error ###"}));
}

TEST_F(NowPlayingLyricsTest, ATextLongerThanTheLimitIsCutThereBeforeAWholeCharacter)
{
    std::string ascii;
    // The loop leaves 20014 bytes in 774 lines; without their carriage returns 19240 remain, still
    // well over the limit.
    for (int i = 0; ascii.size() < 20000; ++i)
        ascii += "line " + std::to_string(i) + " of a long lyric\r\n";
    // "x" and then e-acute (one byte in the code page, two in UTF-8): byte
    // 16384 would split a character.
    const std::string accented = "x" + std::string(10000, '\xe9');
    struct Row {
        const char* name;
        std::string words;
        size_t kept;
    };
    // In the accented text, "x" and 8191 two-byte characters fill 16383 bytes. The next character
    // would end at 16385, so it is left out whole and one byte of the limit stays unused.
    const Row rows[] = {{"ascii", ascii, 16384}, {"accented", accented, 16383}};
    for (const Row& r : rows) {
        const std::string path = std::string("/sd/") + r.name + ".mp3";
        root.write(path, lyrics_mp3_with_tail(lyrics3_v2_block("100", r.words)));
        start(path);
        EXPECT_EQ(fsc2_call("GetLrsNoTimeInfoAllString", {"all"}), 1);
        const std::string expected = iconv_without_cr();
        // Without this a text that already fits would pass, as substr would return it uncut.
        ASSERT_GT(expected.size(), 16384u) << r.name;
        EXPECT_EQ(movie_->variables_set(), Strings{"all=" + expected.substr(0, r.kept)}) << r.name;
    }
}
