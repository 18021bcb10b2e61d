/*
 * Drives the play history for tracks and genres through its C calls and compares the saved files
 * byte for byte with images built here. A track's audio id fixes its place in the file, while
 * lookups go by db_index, so a track is registered before it is played, measured or asked for. The
 * History fixture gives each test a device root, a fixed clock and the load-or-init step of a
 * start-up. The clock, playOrigin, the history tables and the partition size once read are shared
 * state, and results depend on the order in which they change.
 */
#include "playback/engine/ai_audio.h"

#include "library/db/tag_db.h"
#include "platform/board/system_clock_control.h"
#include "system/scenario/scn_music.h"
#include "system/settings/setting.h"
#include "system/settings/setting_menu.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"
#include "tools/tag_db_fill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr const char* kTrackFile = "/nand2/System/ai_audio.cfg";
constexpr const char* kGenreFile = "/nand2/System/ai_vexaura.cfg";
// Audio ids run from 0 to 140005, one record of 32 bytes each, which makes 4480192 bytes.
constexpr size_t kTrackFileSize = 140006 * 32;
// 200 rows of 24 bytes make 4800 bytes, so a file of 4799 bytes already counts as short.
constexpr size_t kGenreFileSize = 200 * 24;
// The first two numbers are block size and block count: 62500000 blocks of 4 KiB. That is above
// the 200000000 KiB which the partition has to exceed.
constexpr const char* kLargePartition = "/nand2 4096 62500000 50000000 0x4d44\n";  // 250000000 KiB

// Little-endian writer for the expected file images.
struct Image {
    std::string bytes;
    explicit Image(size_t size) : bytes(size, '\0') {}
    // Keeps the low 16 bits, so a negative value is stored in two's complement: -1 becomes ff ff.
    void i16(size_t at, int v)
    {
        bytes[at] = static_cast<char>(v & 0xff);
        bytes[at + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    void i32(size_t at, int32_t v)
    {
        // Shifting is done on the unsigned value, so negative numbers give the same byte pattern
        // without relying on how signed shifts behave.
        uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((u >> (8 * i)) & 0xff);
    }
    void f32(size_t at, float v)
    {
        int32_t bits;
        // Copies the bits of the float, not its value, because the file holds the raw 4-byte
        // pattern.
        std::memcpy(&bits, &v, 4);
        i32(at, bits);
    }
};

// The values of one expected track record. Records that are not listed stay all zero in the image,
// apart from the version in record 0.
struct Track {
    int audio_id;
    int priority;
    // One weight for each four-hour period of the day, from 0:00 to 3:59 up to 20:00 to 23:59.
    int slot[6];
    float gain;
    // Tells a measured gain from none, since 0 is also a possible gain.
    int gain_set;
    int db_index;
};

// ai_audio.cfg: 32 bytes per audio id; record 0 carries the file version 130.
std::string track_file(const std::vector<Track>& tracks)
{
    Image img(kTrackFileSize);
    for (const Track& t : tracks) {
        size_t at = static_cast<size_t>(t.audio_id) * 32;
        // Offset 0 is the used flag. A record that has a db_index but not this flag is treated
        // differently by the calls.
        img.i16(at + 0, 1);
        img.i16(at + 2, t.priority);
        for (int k = 0; k < 6; ++k)
            img.i16(at + 4 + 2 * k, t.slot[k]);
        img.f32(at + 16, t.gain);
        img.i16(at + 20, t.gain_set);
        img.i32(at + 24, t.db_index);
    }
    // The version sits at offset 28 of record 0, behind the fields of a track, so audio id 0 can
    // be used and carry the version at once.
    img.i16(28, 130);
    return img.bytes;
}

struct Genre {
    int row;
    std::vector<int> disliked;  // ring positions flagged
    int ring_index;
    int count;
};

// ai_vexaura.cfg: 24 bytes per genre row; rows without plays read index -1.
std::string genre_file(const std::vector<Genre>& genres)
{
    Image img(kGenreFileSize);
    // Index -1 means no play yet, so the first play lands on position 0. Every row needs it, also
    // those no test touches.
    for (int row = 0; row < 200; ++row)
        img.i16(static_cast<size_t>(row) * 24 + 20, -1);
    for (const Genre& g : genres) {
        size_t at = static_cast<size_t>(g.row) * 24;
        for (int p : g.disliked)
            img.bytes[at + p] = 1;
        img.i16(at + 20, g.ring_index);
        img.i16(at + 22, g.count);
    }
    return img.bytes;
}

time_t utc(int year, int month, int day, int hour, int minute, int second)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the test machine's time zone does not move the value. It
    // also normalises seconds above 59, which one test makes use of.
    return ::timegm(&tm);
}

int priority_of(int db_index)
{
    int p = -12345;
    // Turns a failed lookup into -12345, which no test reaches as a real priority. -1 would not
    // do, as priorities can be negative.
    return ai_auido_get_priority(db_index, &p) == 1 ? p : -12345;
}

class History : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // The partition table comes before start_up, because without a readable size the loads do
        // not read the files.
        root.write("/proc/kq_partitions", kLargePartition);
        root.make_dir("/nand2/System");
        at(utc(2024, 3, 10, 9, 30, 0));  // period 2 (8:00 to 11:59)
        start_up();
    }
    void TearDown() override { kq_clock_release(); }

    void at(time_t t)
    {
        struct timeval tv = {t, 0};
        kq_clock_fix(&tv);
    }
    // As the settings load does it at start-up.
    void start_up()
    {
        // A load gives 1 for a good file, 0 for a missing one and a negative number for a short or
        // foreign one. Anything but 1 leads to an empty table here.
        if (ai_audio_load_info() <= 0)
            ai_audio_init();
        if (ai_vexaura_load_info() <= 0)
            ai_vexaura_init_genre_action();
    }
    void save()
    {
        ASSERT_EQ(ai_audio_save_info(), 1);
        ASSERT_EQ(ai_vexaura_save_info(), 1);
    }
};

// Plays, skips and seeks of three tracks at two times of the day.
void play_script(time_t morning, time_t night, const std::function<void(time_t)>& at)
{
    // Audio ids 0 and 140005 are the first and the last record, so both ends of the file are
    // covered.
    ASSERT_EQ(ai_audio_set_audio_id_to_db_index(0, 11), 1);
    ASSERT_EQ(ai_audio_set_audio_id_to_db_index(5, 22), 1);
    ASSERT_EQ(ai_audio_set_audio_id_to_db_index(140005, 33), 1);

    at(morning);
    playOrigin = 3;  // chosen in the browser: +4
    EXPECT_EQ(ai_audio_add_priority(11, 1), 1);
    ai_vexaura_increase_genre_play("Hard Rock");
    at(morning + 10);
    EXPECT_EQ(ai_audio_add_priority(11, 5), 1);  // seek +2
    at(morning + 20);
    EXPECT_EQ(ai_audio_add_priority(11, 5), 1);  // again within 30 s: nothing
    // The last counted seek was at +10 and this one is 31 s later. The refused one at +20 did not
    // restart the interval, or 21 s would not be enough. Track 11 ends at 4 + 2 + 2 = 8.
    at(morning + 41);
    EXPECT_EQ(ai_audio_add_priority(11, 5), 1);  // +2

    at(morning + 50);
    playOrigin = 1;  // next by key, shuffle off: +1
    EXPECT_EQ(ai_audio_add_priority(22, 1), 1);
    ai_vexaura_increase_genre_play("Jazz");
    at(morning + 60);
    EXPECT_EQ(ai_audio_add_priority(22, 3), 1);  // skipped as disliked
    playOrigin = 0;
    ai_vexaura_increase_genre_play("Rock");
    // This takes back the +1 of the track's play, so track 22 ends at 0 in total and in its
    // period.
    EXPECT_EQ(ai_audio_add_priority(22, 9), 1);  // -1
    EXPECT_EQ(ai_audio_add_priority(22, 4), 1);  // the Rock play uncounted

    // 23:10 is in the last period, so all weights of track 33 go to slot 5: 1 + 1 + 2 + 1 + 0 = 5.
    at(night);
    playOrigin = 2;  // previous: +1
    EXPECT_EQ(ai_audio_add_priority(33, 1), 1);
    EXPECT_EQ(ai_audio_add_priority(33, 6), 1);   // +1
    EXPECT_EQ(ai_audio_add_priority(33, 7), 1);   // +2
    EXPECT_EQ(ai_audio_add_priority(33, 8), 1);   // +1
    EXPECT_EQ(ai_audio_add_priority(33, 11), 1);  // 0
    EXPECT_EQ(ai_audio_add_priority(33, 10), 1);  // no current genre: nothing

    // A negative and a positive gain, both compared as raw bytes in the file later.
    EXPECT_EQ(ai_audio_set_ReplayGain(22, -3.45f), 1);
    EXPECT_EQ(ai_audio_set_ReplayGain(33, 7.25f), 1);
    EXPECT_EQ(ai_audio_add_priority(44, 1), -1);  // no record
}

// What play_script must leave behind. The morning time is in period 2 and the night time in period
// 5.
const std::vector<Track> kScriptTracks = {
    {0, 8, {0, 0, 8, 0, 0, 0}, 0.f, 0, 11},
    {5, 0, {0, 0, 0, 0, 0, 0}, -3.45f, 1, 22},
    {140005, 5, {0, 0, 0, 0, 0, 5}, 7.25f, 1, 33},
};
const std::vector<Genre> kScriptGenres = {
    {2, {0}, 0, 1},  // "Jaz": one play, skipped as disliked
    {3, {}, 0, 1},   // "Roc": two plays, the second uncounted
};

TEST_F(History, FilesHoldTheRecordsByteForByteAndLoadBackIdentically)
{
    play_script(utc(2024, 3, 10, 9, 30, 0), utc(2024, 3, 10, 23, 10, 0), [this](time_t t) { at(t); });
    save();
    const std::string tracks = track_file(kScriptTracks);
    const std::string genres = genre_file(kScriptGenres);
    ASSERT_EQ(root.read(kTrackFile).size(), kTrackFileSize);
    // The comparison is made inside EXPECT_TRUE, so a mismatch does not print two strings of over
    // 4 MB.
    EXPECT_TRUE(root.read(kTrackFile) == tracks);
    EXPECT_TRUE(root.read(kGenreFile) == genres);

    // A new start: the history comes back from the files.
    ai_audio_init();
    // Both tables are emptied first, so the values found after start_up can only have come from
    // the files.
    ai_vexaura_init_genre_action();
    EXPECT_EQ(priority_of(11), -12345);
    start_up();
    EXPECT_EQ(priority_of(11), 8);
    EXPECT_EQ(priority_of(33), 5);
    float gain = 0.f;
    EXPECT_EQ(ai_audio_get_ReplayGain(22, &gain), 1);
    // Exact equality is right here, because the gain goes through the file as a bit pattern
    // without any rounding.
    EXPECT_EQ(gain, -3.45f);
    EXPECT_EQ(ai_audio_get_ReplayGain(11, &gain), 0);  // not measured yet
    save();
    // Saving what was loaded gives the same bytes, so a restart by itself changes nothing.
    EXPECT_TRUE(root.read(kTrackFile) == tracks);
    EXPECT_TRUE(root.read(kGenreFile) == genres);
}

TEST_F(History, MissingShortOrForeignFilesLeaveAnEmptyHistoryAndTheSettingsAlone)
{
    play_script(utc(2024, 3, 10, 9, 30, 0), utc(2024, 3, 10, 23, 10, 0), [this](time_t t) { at(t); });
    save();
    const std::string good_tracks = root.read(kTrackFile);
    const std::string good_genres = root.read(kGenreFile);
    // Filler for the settings files. A broken history file must not cause them to be reset or
    // rewritten.
    const std::string settings(32000, '\x5a');
    root.write("/nand2/System/user_setting.cfg", settings);
    root.write("/nand1/System/user_setting.cfg.bk", settings);

    std::string wrong_version = good_tracks;
    // Changes the low byte of the version from 130 to 129 and leaves all else good, so the version
    // alone is the ground for refusal.
    wrong_version[28] = static_cast<char>(129);
    struct Case {
        const char* name;
        bool present;
        std::string tracks;
        std::string genres;
        int track_result;
        int genre_result;
    } cases[] = {
        {"missing", false, "", "", 0, 0},
        {"short", true, good_tracks.substr(0, 1000), good_genres.substr(0, 4799), -1, -1},
        {"wrong version", true, wrong_version, good_genres, -2, 1},
        {"good", true, good_tracks, good_genres, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The save at the end of the case before left files behind. Without removing them the
        // missing case could not be told from a good one.
        std::remove(root.host(kTrackFile).c_str());
        std::remove(root.host(kGenreFile).c_str());
        if (c.present) {
            root.write(kTrackFile, c.tracks);
            root.write(kGenreFile, c.genres);
        }
        EXPECT_EQ(ai_audio_load_info(), c.track_result);
        EXPECT_EQ(ai_vexaura_load_info(), c.genre_result);
        // Only the table whose own file failed is emptied. With a wrong version in the track file
        // the genre history is still kept.
        if (c.track_result <= 0)
            ai_audio_init();
        if (c.genre_result <= 0)
            ai_vexaura_init_genre_action();
        // The genre result does not matter here: lost links concern the track file only.
        const bool kept = c.track_result == 1;
        // An emptied history asks the library, once, to link its files again.
        EXPECT_EQ(ai_audio_take_lost_links(), kept ? 0 : 1);
        EXPECT_EQ(ai_audio_take_lost_links(), 0);
        EXPECT_EQ(priority_of(11), kept ? 8 : -12345);
        EXPECT_EQ(priority_of(33), kept ? 5 : -12345);
        save();
        EXPECT_TRUE(root.read(kTrackFile).substr(0, kTrackFileSize) == (kept ? good_tracks : track_file({})));
        // Dislike flags outlive a lost count; without plays they mean nothing.
        EXPECT_TRUE(root.read(kGenreFile) == (c.genre_result == 1 ? good_genres : genre_file({{2, {0}, -1, 0}})));
        EXPECT_TRUE(root.read("/nand2/System/user_setting.cfg") == settings);
        EXPECT_TRUE(root.read("/nand1/System/user_setting.cfg.bk") == settings);
    }
    // Loading told the settings menu that the AI rows exist.
    setting_control_Set_CurrStep(0);
    // Level 6 includes the AI row; with the feature off the same call gives 5.
    EXPECT_EQ(setting_control_Get_CurrentLevel(0), 6);
}

TEST_F(History, PlayOriginDecidesTheWeightOfAPlay)
{
    // Origins 0 and 1 weigh 1 only while shuffle is off. Origin 2 weighs 1 and origin 3 weighs 4
    // either way, and 4 and 5 add nothing.
    struct Case {
        int origin;
        int shuffle;
        int weight;
    } cases[] = {
        {0, 0, 1}, {1, 0, 1}, {0, 1, 0}, {1, 1, 0}, {2, 0, 1}, {2, 1, 1}, {3, 0, 4}, {3, 1, 4}, {4, 0, 0}, {5, 0, 0},
    };
    time_t t = utc(2024, 3, 10, 1, 0, 0);  // period 0
    int db = 100;
    // Each track's genre comes from its tag-database row.
    ASSERT_EQ(tdb_open(), 1);
    tag_fill rows;
    for (int i = 0; i < static_cast<int>(sizeof cases / sizeof cases[0]); ++i) {
        tag_fill_song song;
        song.file_name = "t" + std::to_string(i) + ".mp3";
        song.genre = "Jazz";
        // The song's id equals the db_index that the loop below registers, which is how a play
        // finds its genre.
        song.file_db_id = db + i;
        rows.songs.push_back(song);
    }
    ASSERT_EQ(tag_db_fill(rows), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE("origin " + std::to_string(c.origin) + " shuffle " + std::to_string(c.shuffle));
        ASSERT_EQ(ai_audio_set_audio_id_to_db_index(db, db), 1);
        ASSERT_EQ(setting_SetMusicShuffle(c.shuffle, 0), c.shuffle);
        playOrigin = c.origin;
        // Moves on 1000 s for each case, well past the repeat limit. Ten steps from 1:00 end at
        // 3:46:40, still in period 0.
        at(t += 1000);
        EXPECT_EQ(ai_audio_add_priority(db, 1), 1);
        EXPECT_EQ(priority_of(db), c.weight);
        int now = 0;
        ASSERT_EQ(ai_audio_get_priority_by_current_time_slot(db, &now, 1), 1);
        // Mode 1 counts the current slot twice and both neighbours once. The neighbours are empty,
        // so a weight of 4 gives 8.
        EXPECT_EQ(now, 2 * c.weight);  // all of it in the current period
        // Every play counts a play of the track's genre, which becomes the current one.
        ai_vexaura_set_cur_genre_dislike();
        ++db;
    }
    // Ten plays of the rows' genre, each marked disliked.
    EXPECT_EQ(ai_vexaura_is_dislike_genre("Jazz"), 1);
    EXPECT_EQ(ai_vexaura_is_dislike_genre("Rock"), 0);
    tdb_close();

    // The same item chosen again within 60 s adds nothing; a minute later it does.
    playOrigin = 3;
    ai_audio_set_audio_id_to_db_index(1, 7);
    at(t = utc(2024, 3, 11, 12, 0, 0));
    EXPECT_EQ(ai_audio_add_priority(7, 1), 1);
    // Exactly 60 s still counts as a repeat for a play, so the total stays at 4.
    at(t + 60);
    EXPECT_EQ(ai_audio_add_priority(7, 1), 1);
    EXPECT_EQ(priority_of(7), 4);
    at(t + 121);
    EXPECT_EQ(ai_audio_add_priority(7, 1), 1);
    EXPECT_EQ(priority_of(7), 8);
}

TEST_F(History, RepeatedActionsCountOncePerInterval)
{
    // The intervals differ by action: 15 s for action 6 and 30 s for the other three.
    struct Case {
        int action;
        int weight;
        int interval;
    } cases[] = {{5, 2, 30}, {6, 1, 15}, {7, 2, 30}, {8, 1, 30}};
    time_t t = utc(2024, 5, 1, 14, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE("action " + std::to_string(c.action));
        // Empties the table for each action, so the totals below are multiples of this action's
        // weight alone.
        ai_audio_init();
        ai_audio_set_audio_id_to_db_index(3, 30);
        ai_audio_set_audio_id_to_db_index(4, 40);
        at(t);
        EXPECT_EQ(ai_audio_add_priority(30, c.action), 1);
        at(t + c.interval - 1);
        EXPECT_EQ(ai_audio_add_priority(30, c.action), 1);
        EXPECT_EQ(priority_of(30), c.weight);
        // Exactly the interval is enough here, and the refused try one second earlier did not
        // start it anew.
        at(t + c.interval);
        EXPECT_EQ(ai_audio_add_priority(30, c.action), 1);
        EXPECT_EQ(priority_of(30), 2 * c.weight);
        // Another track in between lets the first count again at once.
        EXPECT_EQ(ai_audio_add_priority(40, c.action), 1);
        EXPECT_EQ(ai_audio_add_priority(30, c.action), 1);
        EXPECT_EQ(priority_of(30), 3 * c.weight);
        // A clock set back counts as a new action.
        at(t - 100);
        EXPECT_EQ(ai_audio_add_priority(30, c.action), 1);
        EXPECT_EQ(priority_of(30), 4 * c.weight);
        EXPECT_EQ(priority_of(40), c.weight);
    }
}

TEST_F(History, WeightsBySixPeriodsOfTheDay)
{
    ai_audio_set_audio_id_to_db_index(9, 90);
    // Period k gets k + 1 song-information actions: slot k = k + 1.
    for (int k = 0; k < 6; ++k) {
        for (int n = 0; n <= k; ++n) {
            // The hours are 3, 7, 11 and so on up to 23, the last hour of each period. Steps of 16
            // s are just over the 15 s repeat limit of action 6. The largest value is 80 s, which
            // timegm carries into the minutes.
            at(utc(2024, 6, 2, 4 * k + 3, 0, 16 * n));
            ASSERT_EQ(ai_audio_add_priority(90, 6), 1);
        }
    }
    EXPECT_EQ(priority_of(90), 21);
    // Mode 1 adds the previous slot, twice the current one and the next, going round at midnight.
    // Modes 0 and 2 add the three slots that mode 1 leaves out. At 1:30 with mode 2 these are
    // slots 2, 3 and 4, so 3 + 4 + 5 = 12.
    struct Case {
        int hour;
        int mode;
        int expected;
    } cases[] = {
        {23, 1, 5 + 2 * 6 + 1},  // slots 4, 5 twice, 0
        {1, 2, 3 + 4 + 5},       // slots 2, 3, 4
        {1, 1, 6 + 2 * 1 + 2},   // slots 5, 0 twice, 1
        {4, 1, 1 + 2 * 2 + 3},   // hour 4 is period 1
        {12, 0, 6 + 1 + 2},      // period 3: slots 5, 0, 1
    };
    for (const Case& c : cases) {
        at(utc(2024, 6, 3, c.hour, 30, 0));
        int p = -1;
        ASSERT_EQ(ai_audio_get_priority_by_current_time_slot(90, &p, c.mode), 1);
        EXPECT_EQ(p, c.expected) << "hour " << c.hour << " mode " << c.mode;
    }
    save();
    // The total of 21 is the sum of the slots 1 to 6.
    EXPECT_TRUE(root.read(kTrackFile) == track_file({{9, 21, {1, 2, 3, 4, 5, 6}, 0.f, 0, 90}}));
}

TEST_F(History, LibraryRebuildKeepsTheHistoryOfFilesSeenAgain)
{
    for (int id = 1; id <= 3; ++id)
        ai_audio_set_audio_id_to_db_index(id, 10 * id);
    playOrigin = 2;
    EXPECT_EQ(ai_audio_add_priority(20, 1), 1);
    EXPECT_EQ(ai_audio_set_ReplayGain(20, 1.5f), 1);
    EXPECT_EQ(ai_audio_set_ReplayGain(30, 2.5f), 1);

    // Rebuild: file 2 is now db_index 77, file 3 is gone.
    ai_audio_reset_db_index();
    // The reset cuts all links from db_index to record but keeps the records, so the old number
    // finds nothing until its file is registered again.
    EXPECT_EQ(priority_of(20), -12345);
    EXPECT_EQ(priority_of(-1), -12345);  // stale records are no track
    EXPECT_EQ(ai_audio_add_priority(-1, 5), -1);
    ai_audio_set_audio_id_to_db_index(1, 10);
    ai_audio_set_audio_id_to_db_index(2, 77);
    // Only audio id 3 was not registered again after the reset, so one record is removed.
    EXPECT_EQ(ai_audio_remove_nonexist_file(), 1);
    EXPECT_EQ(priority_of(77), 1);  // its history stays with its audio id
    float gain = 0.f;
    EXPECT_EQ(ai_audio_get_ReplayGain(77, &gain), 1);
    EXPECT_EQ(gain, 1.5f);
    // -1 says that there is no such record, while 0 would mean a record without a measured gain.
    EXPECT_EQ(ai_audio_get_ReplayGain(30, &gain), -1);

    // A deleted file; ids out of range; the refused db_index 0.
    EXPECT_EQ(ai_audio_delete(10), 1);
    EXPECT_EQ(ai_audio_delete(10), -1);
    EXPECT_EQ(ai_audio_delete(0), -1);
    // 140006 is one past the last audio id.
    EXPECT_EQ(ai_audio_set_audio_id_to_db_index(140006, 5), -1);
    EXPECT_EQ(ai_audio_set_audio_id_to_db_index(-1, 5), -1);
    EXPECT_EQ(ai_audio_add_priority(0, 1), -1);
    // 12 is past the last known action, 11. It is refused even though the track exists.
    EXPECT_EQ(ai_audio_add_priority(77, 12), -1);
    int p = 0;
    EXPECT_EQ(ai_audio_get_priority_by_current_time_slot(0, &p, 1), -1);
    EXPECT_EQ(ai_audio_set_ReplayGain(0, 1.f), -1);

    // Re-registering a used record keeps its history; the resets clear one part each.
    ai_audio_set_audio_id_to_db_index(2, 78);
    EXPECT_EQ(priority_of(78), 1);
    ai_audio_reset();
    EXPECT_EQ(priority_of(78), 0);
    // ai_audio_reset cleared the weights but left the measured gain in place.
    EXPECT_EQ(ai_audio_get_ReplayGain(78, &gain), 1);
    ai_audio_reset_ReplayGain();
    EXPECT_EQ(ai_audio_get_ReplayGain(78, &gain), 0);
    // The output is set to 0 when there is no gain, so a caller does not go on with the value from
    // an earlier call.
    EXPECT_EQ(gain, 0.f);
    save();
    // ai_audio_reset clears the total but not the slots, so slot 2 still holds the 1 from the play
    // at 9:30.
    EXPECT_TRUE(root.read(kTrackFile) == track_file({{2, 0, {0, 0, 1, 0, 0, 0}, 0.f, 0, 78}}));
}

TEST_F(History, RecordsOfAForeignFileAreTakenAsTheyStand)
{
    // A record with a db_index but without the used flag.
    std::string tracks = track_file({});
    Image img(0);
    img.bytes = tracks;
    // Fills record 3 by its offsets: db_index at 24, gain at 16 and the gain flag at 20. The used
    // flag at offset 0 stays zero.
    img.i32(3 * 32 + 24, 55);
    img.f32(3 * 32 + 16, 4.f);
    img.i16(3 * 32 + 20, 1);
    root.write(kTrackFile, img.bytes);
    ASSERT_EQ(ai_audio_load_info(), 1);
    float gain = 9.f;
    EXPECT_EQ(ai_audio_get_ReplayGain(55, &gain), -1);
    // The output is cleared on failure too: neither the caller's 9 nor the stored 4 remains.
    EXPECT_EQ(gain, 0.f);
    EXPECT_EQ(priority_of(55), 0);
    // The record is found but not in use, so the action answers 0. An unknown db_index would give
    // -1.
    EXPECT_EQ(ai_audio_add_priority(55, 5), 0);
}

TEST_F(History, GenreTableFindsTheFirstKeyInTheText)
{
    // Keys match anywhere in the text and without regard to case. A text with no key gets preset
    // 18 and row -1, the same as an empty one.
    struct Case {
        const char* genre;
        int preset;
        int row;
    } cases[] = {
        {"Hard Rock", 25, 3},  // "Roc" comes before "Hard"
        {"Ballad", 28, 0},
        {"HIP-HOP", 32, 1},
        {"progressive rock", 25, 3},
        {"Trance", 22, 70},  // "tra" finds "Trance" without case
        {"K-Pop", 29, 64},
        {"발라드", 28, 85},
        {"가요", 17, 82},
        {"", 18, -1},
        {"x", 18, -1},
        {"zzz", 18, -1},
    };
    for (const Case& c : cases) {
        // Starts at a value that no row has, so the check shows that the call wrote the row, also
        // when the answer is -1.
        int row = 999;
        EXPECT_EQ(ai_vexaura_get_preset_index(c.genre, &row), c.preset) << c.genre;
        EXPECT_EQ(row, c.row) << c.genre;
    }
    EXPECT_EQ(ai_vexaura_get_preset_index(nullptr, nullptr), 18);
    EXPECT_EQ(ai_vexaura_get_preset_index("Jazz", nullptr), 26);
}

// Plays of a genre: 'd' skipped as disliked, '.' heard.
void plays(const char* genre, const std::string& pattern)
{
    for (char p : pattern) {
        // The play comes first because the dislike call marks the latest play of the current
        // genre.
        ai_vexaura_increase_genre_play(genre);
        if (p == 'd')
            ai_vexaura_set_cur_genre_dislike();
    }
}

TEST_F(History, GenreCountsAsDislikedByItsRecentSkips)
{
    // With five to nine plays the latest five must all be skipped. From ten plays on, at least
    // eight of the latest ten must be. In the last pattern the latest ten are one heard, five
    // skipped, one heard and three skipped, which makes eight.
    struct Case {
        const char* pattern;  // oldest first
        int disliked;
    } cases[] = {
        {"dddd", 0},         // four plays are too few
        {"ddddd", 1},        // the latest five all skipped
        {".ddddd", 1},
        {"dddd.", 0},
        {"dddd.dddd", 0},    // nine plays: only the latest five count
        {"ddd.ddd.dd", 1},   // ten plays, eight skipped
        {"dd.d.dd.d.", 0},   // ten plays, six skipped
        {"ddd.d.d.dd", 0},   // seven of ten is not enough
        {"dddd.dddd.", 1},   // eight of ten, the latest heard
        {"..........ddddd.ddd", 1},  // the latest ten: 8 skipped
    };
    for (const Case& c : cases) {
        // Without this the plays of the pattern before would count on and change which rule
        // applies.
        ai_vexaura_init_genre_action();
        plays("Blues", c.pattern);
        // Asked with another genre text that leads to the same table row, so the counts belong to
        // the row and not to the exact name.
        EXPECT_EQ(ai_vexaura_is_dislike_genre("Delta Blues"), c.disliked) << c.pattern;
    }
    EXPECT_EQ(ai_vexaura_is_dislike_genre("Jazz"), 0);
    EXPECT_EQ(ai_vexaura_is_dislike_genre(""), 0);
    EXPECT_EQ(ai_vexaura_is_dislike_genre(nullptr), 0);
}

TEST_F(History, GenreRingWrapsAfterTwentyPlays)
{
    plays("Metal", "d...................");  // 20 plays, the first skipped
    save();
    // The ring holds positions 0 to 19, so the index is 19 after 20 plays while the count is 20.
    EXPECT_TRUE(root.read(kGenreFile) == genre_file({{9, {0}, 19, 20}}));
    plays("Metal", ".");  // the 21st overwrites position 0
    save();
    // The index goes round to 0 and the count stays at 20. The new play was heard, so the old skip
    // flag at position 0 must be cleared.
    EXPECT_TRUE(root.read(kGenreFile) == genre_file({{9, {}, 0, 20}}));
}

TEST_F(History, SkipActionsWorkOnTheGenreOfTheLatestPlay)
{
    ai_audio_set_audio_id_to_db_index(1, 10);
    plays("Funk", "..");
    // Two plays of Funk used positions 0 and 1, and the flag goes to the later one.
    EXPECT_EQ(ai_audio_add_priority(10, 3), 1);   // flagged
    plays("Soul", ".");
    // Works on Soul, the latest genre, and takes its only play back to index -1 and count 0. The
    // row of Funk keeps its flag and count.
    EXPECT_EQ(ai_audio_add_priority(10, 10), 1);  // uncounted: no play left
    EXPECT_EQ(priority_of(10), 0);
    save();
    EXPECT_TRUE(root.read(kGenreFile) == genre_file({{7, {1}, 1, 2}, {13, {}, -1, 0}}));

    // The next play after an uncounted only play is one play, not a full ring.
    plays("Soul", ".");
    save();
    EXPECT_TRUE(root.read(kGenreFile) == genre_file({{7, {1}, 1, 2}, {13, {}, 0, 1}}));

    // Uncounting the later of two plays steps back one position.
    plays("Soul", ".");
    ai_vexaura_uncount_genre_play();
    save();
    EXPECT_TRUE(root.read(kGenreFile) == genre_file({{7, {1}, 1, 2}, {13, {}, 0, 1}}));

    // A genre without a table row clears the current genre.
    plays("zz", ".");
    // With no current genre these two calls must change nothing. The file below is the same as
    // before the play.
    ai_vexaura_set_cur_genre_dislike();
    ai_vexaura_uncount_genre_play();
    save();
    EXPECT_TRUE(root.read(kGenreFile) == genre_file({{7, {1}, 1, 2}, {13, {}, 0, 1}}));
}

TEST_F(History, DamagedGenreRecordsStartAgain)
{
    Image img(0);
    img.bytes = genre_file({});
    // Valid indexes are -1 to 19. An index of 25 or -7 used as it stands would point outside the
    // 20 flags.
    img.i16(0 * 24 + 20, 25);     // "Bal": ring index past the ring
    img.i16(1 * 24 + 20, -7);     // "Hip": before it
    img.i16(1 * 24 + 22, 5);
    root.write(kGenreFile, img.bytes);
    // A damaged row does not make the whole file fail; only that row starts again.
    ASSERT_EQ(ai_vexaura_load_info(), 1);
    EXPECT_EQ(ai_vexaura_is_dislike_genre("Ballad"), 0);
    plays("Ballad", "d");
    plays("Hip Hop", "d");
    save();
    // Each first play lands on position 0 with a count of 1. The stored count of 5 in the second
    // row was dropped along with its bad index.
    EXPECT_TRUE(root.read(kGenreFile) == genre_file({{0, {0}, 0, 1}, {1, {0}, 0, 1}}));
}

struct EnableCase {
    const char* name;
    const char* partitions;  // "" writes no table
    bool factory;
    int enabled;
};

// Prints the name in test output in place of the raw bytes of the struct.
void PrintTo(const EnableCase& c, std::ostream* os)
{
    *os << c.name;
}

class EnableRule : public ::testing::TestWithParam<EnableCase> {
protected:
    // A plain root instead of the History fixture, because the partition table must differ from
    // case to case.
    DeviceRoot root;
};

TEST_P(EnableRule, NeedsNoFactoryModeAndALargeUserPartition)
{
    const EnableCase& c = GetParam();
    root.make_dir("/nand2/System");
    if (c.partitions[0] != '\0')
        root.write("/proc/kq_partitions", c.partitions);
    // Comes after the table is written and before the first question, so factory mode has to win
    // over a partition that is large enough.
    if (c.factory)
        setting_SetupFactoryMode();
    EXPECT_EQ(ai_audio_is_enabled(), c.enabled);

    ai_audio_init();
    ai_audio_set_audio_id_to_db_index(1, 10);
    ai_audio_set_ReplayGain(10, 3.f);
    float gain = -1.f;
    if (c.enabled) {
        EXPECT_EQ(ai_audio_get_ReplayGain(10, &gain), 1);
        EXPECT_EQ(gain, 3.f);
        EXPECT_EQ(ai_audio_save_info(), 1);
        EXPECT_TRUE(root.exists(kTrackFile));
    } else {
        // Off: no gain is published or measured, no file read or written.
        EXPECT_EQ(ai_audio_get_ReplayGain(10, &gain), 1);
        EXPECT_EQ(gain, 0.f);
        // With the feature off even an unknown db_index gives 1 and a gain of 0, so callers get a
        // usable value and need not treat it as an error.
        EXPECT_EQ(ai_audio_get_ReplayGain(999, &gain), 1);
        // A file too short to load. The load below still answers 1, which shows that it was not
        // read, and its text must survive the save.
        root.write(kGenreFile, "short");
        EXPECT_EQ(ai_audio_load_info(), 1);
        EXPECT_EQ(ai_vexaura_load_info(), 1);
        EXPECT_EQ(ai_audio_save_info(), 1);
        EXPECT_EQ(ai_vexaura_save_info(), 1);
        EXPECT_FALSE(root.exists(kTrackFile));
        EXPECT_EQ(root.read(kGenreFile), "short");
        setting_control_Set_CurrStep(0);
        EXPECT_EQ(setting_control_Get_CurrentLevel(0), 5) << "no AI row in the settings menu";
    }
}

// The size is block size times block count and must be above 200000000 KiB; the limit itself is
// too small. The "small" case has 15625000 blocks of 4 KiB, or 62500000 KiB, and a comment line
// that must be skipped. A large /sd does not stand in for /nand2.
INSTANTIATE_TEST_SUITE_P(
    Partitions, EnableRule,
    ::testing::Values(EnableCase{"large", kLargePartition, false, 1},
                      EnableCase{"just_above", "/nand2 1024 200000001 0\n", false, 1},
                      EnableCase{"exactly_the_limit", "/nand2 1024 200000000 0\n", false, 0},
                      EnableCase{"small", "# 64 GB\n/nand2 4096 15625000 100 0x4d44\n", false, 0},
                      EnableCase{"card_only", "/sd 4096 62500000 0\n", false, 0},
                      EnableCase{"no_table", "", false, 0},
                      EnableCase{"factory_mode", kLargePartition, true, 0}),
    [](const ::testing::TestParamInfo<EnableCase>& info) { return std::string(info.param.name); });

TEST(EnableRule, SizeIsAskedAgainUntilItCanBeRead)
{
    DeviceRoot root;
    // A failed read must not be kept as a size of 0, or the table written next would have no
    // effect.
    EXPECT_EQ(ai_audio_is_enabled(), 0);  // no partition table yet
    root.write("/proc/kq_partitions", kLargePartition);
    EXPECT_EQ(ai_audio_is_enabled(), 1);
    // Once read, the size is kept.
    root.write("/proc/kq_partitions", "/nand2 4096 1000 0\n");
    EXPECT_EQ(ai_audio_is_enabled(), 1);
}

TEST(EnableRule, TheDemoDeviceRootHasTheAiFeatures)
{
    DeviceRoot root;
    ASSERT_EQ(run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", root.dir()}).status, 0);
    // Factory mode depends on the system settings, so they are loaded before the feature is asked
    // for.
    setting_LoadSystemSetting();
    EXPECT_EQ(setting_IsFactoryMode(), 0);
    EXPECT_EQ(ai_audio_is_enabled(), 1);
}

TEST(EnableRule, ARootWithoutSystemSettingsIsInFactoryMode)
{
    DeviceRoot root;
    root.write("/proc/kq_partitions", kLargePartition);
    setting_LoadSystemSetting();
    EXPECT_EQ(setting_IsFactoryMode(), 1);
    EXPECT_EQ(ai_audio_is_enabled(), 0);
}

}  // namespace

namespace {

struct timespec modified_at(const std::string& host_path)
{
    struct stat st = {};
    if (::stat(host_path.c_str(), &st) != 0)
        return {-1, -1};
    // Gives the time with its nanoseconds, or -1 in both fields when the file cannot be read,
    // which no real save time here can equal.
    return st.st_mtim;
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    // Nanoseconds count as well, because two saves in a test can fall into the same second.
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST_F(History, LookupsFindTheLowestRecordOfADbIndexAsAScanWould)
{
    // Records 7 and 3 both claim db_index 50, record 9 db_index 60.
    Image img(0);
    // The file is written directly, since it can hold two records with one db_index from the
    // start. The order in this list does not matter: each record is placed by its audio id.
    img.bytes = track_file({{7, 70, {}, 0.f, 0, 50}, {3, 30, {}, 0.f, 0, 50}, {9, 90, {}, 0.f, 0, 60}});
    root.write(kTrackFile, img.bytes);
    ASSERT_EQ(ai_audio_load_info(), 1);
    EXPECT_EQ(priority_of(50), 30);
    // Deleting the lower one leaves the higher one to be found.
    EXPECT_EQ(ai_audio_delete(50), 1);
    EXPECT_EQ(priority_of(50), 70);
    EXPECT_EQ(ai_audio_delete(50), 1);
    EXPECT_EQ(priority_of(50), -12345);

    // Moving db_index 60 to other audio ids: the lowest holder answers.
    ASSERT_EQ(ai_audio_set_audio_id_to_db_index(20, 60), 1);
    ASSERT_EQ(ai_audio_add_priority(60, 9), 1);  // record 9: 90 - 1
    EXPECT_EQ(priority_of(60), 89);
    // Record 9 leaves db_index 60 and takes its history along. The lookup for 60 has to move on to
    // record 20, which is higher.
    ASSERT_EQ(ai_audio_set_audio_id_to_db_index(9, 61), 1);
    EXPECT_EQ(priority_of(60), 0);  // now record 20, new
    EXPECT_EQ(priority_of(61), 89);
    // Record 2 is below the present holder 20, so it takes over the lookup. A new holder can be
    // lower as well as higher than the old one.
    ASSERT_EQ(ai_audio_set_audio_id_to_db_index(2, 60), 1);
    ASSERT_EQ(ai_audio_add_priority(60, 9), 1);
    EXPECT_EQ(priority_of(60), -1);  // record 2

    // A rebuild pass: stale records answer nothing until registered again.
    ai_audio_reset_db_index();
    EXPECT_EQ(priority_of(60), -12345);
    EXPECT_EQ(priority_of(61), -12345);
    ASSERT_EQ(ai_audio_set_audio_id_to_db_index(9, 5), 1);
    // Records 2 and 20 were not registered again after the reset, so two are removed. Record 9
    // stays because it came back as db_index 5.
    EXPECT_EQ(ai_audio_remove_nonexist_file(), 2);
    EXPECT_EQ(priority_of(5), 89);
    save();
    // The loaded slots were zero, so slot 2 shows only the -1 given at 9:30, while the total is 90
    // - 1 = 89.
    EXPECT_TRUE(root.read(kTrackFile) == track_file({{9, 89, {0, 0, -1, 0, 0, 0}, 0.f, 0, 5}}));
}

TEST_F(History, TrackFileIsWrittenOnlyWhenARecordChanged)
{
    ASSERT_EQ(ai_audio_set_audio_id_to_db_index(4, 40), 1);
    save();
    const std::string host = root.host(kTrackFile);
    struct timespec written = modified_at(host);
    // Makes sure that the first save really wrote a file. Otherwise two failed reads would compare
    // as equal times below.
    ASSERT_GE(written.tv_sec, 0);

    // Lookups and unchanged values leave the file alone.
    EXPECT_EQ(priority_of(40), 0);
    // Registering the same pair again is no change, as happens for each known file in a library
    // pass.
    EXPECT_EQ(ai_audio_set_audio_id_to_db_index(4, 40), 1);
    EXPECT_EQ(ai_audio_add_priority(40, 11), 1);  // weight 0
    save();
    EXPECT_TRUE(same_time(modified_at(host), written));

    // The cases build on each other: weight and gain give the two resets something to clear, and
    // the record added as 50 is the one deleted later. In the last case no record changed, but the
    // missing file must still be written again.
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"weight", [] { ai_audio_add_priority(40, 9); }},
        {"gain", [] { ai_audio_set_ReplayGain(40, 2.f); }},
        {"reset", [] { ai_audio_reset(); }},
        {"gain reset", [] { ai_audio_reset_ReplayGain(); }},
        {"new record", [] { ai_audio_set_audio_id_to_db_index(5, 50); }},
        {"deleted", [] { ai_audio_delete(50); }},
        {"file gone", [&host] { std::remove(host.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        save();
        struct timespec now = modified_at(host);
        EXPECT_FALSE(same_time(now, written));
        written = now;
        // A second save without a change must not write, which shows that the first one cleared
        // the note of a pending change.
        save();
        EXPECT_TRUE(same_time(modified_at(host), written));
    }
    // The weight of -1 is gone from the total after the reset but stays in slot 2. Record 5 was
    // deleted and leaves only zeros.
    EXPECT_TRUE(root.read(kTrackFile) == track_file({{4, 0, {0, 0, -1, 0, 0, 0}, 0.f, 0, 40}}));
}

}  // namespace

TEST_F(History, WholeTablePassesSeeRecordsHoweverTheyEnteredAClearedTable)
{
    const std::string stored = track_file({{6, 12, {0, 3, 0, 0, 0, 0}, 1.5f, 1, 60}});
    // A reset or removal runs over the whole table and must find record 6 in each case, whether it
    // was loaded, registered, or registered after a load that failed.
    struct Case {
        const char* name;
        std::function<void()> enter;
    } cases[] = {
        {"loaded", [&] {
             root.write(kTrackFile, stored);
             ASSERT_EQ(ai_audio_load_info(), 1);
         }},
        {"registered", [] { ASSERT_EQ(ai_audio_set_audio_id_to_db_index(6, 60), 1); }},
        {"after a failed load", [&] {
             root.write(kTrackFile, stored.substr(0, 100));
             // No init follows the failed load here, so the table must be fit for use as the load
             // left it.
             ASSERT_EQ(ai_audio_load_info(), -1);
             ASSERT_EQ(ai_audio_set_audio_id_to_db_index(6, 60), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ai_audio_init();
        ASSERT_EQ(priority_of(60), -12345);
        c.enter();
        ASSERT_EQ(priority_of(60), std::string(c.name) == "loaded" ? 12 : 0);
        // Gives a gain and later a weight, so that each reset has something to clear and cannot
        // pass by doing nothing.
        ASSERT_EQ(ai_audio_set_ReplayGain(60, 2.f), 1);
        ai_audio_reset_ReplayGain();
        float gain = 9.f;
        EXPECT_EQ(ai_audio_get_ReplayGain(60, &gain), 0);
        ASSERT_EQ(ai_audio_add_priority(60, 9), 1);
        ai_audio_reset();
        EXPECT_EQ(priority_of(60), 0);
        ai_audio_reset_db_index();
        EXPECT_EQ(priority_of(60), -12345);
        EXPECT_EQ(ai_audio_remove_nonexist_file(), 1);
        save();
        // Removing a record clears all of it, also the slots that ai_audio_reset leaves. Only the
        // version remains in the file.
        EXPECT_TRUE(root.read(kTrackFile) == track_file({}));
        // The next case starts without a file, as this one did.
        std::remove(root.host(kTrackFile).c_str());
    }
}

namespace {

// The player started while the user partition's size could not be read, so
// the start-up's loads read nothing; the size can be read later.
class UnreadHistory : public History {
protected:
    // Does not call the setup of History, which would write the partition table. The files are in
    // place, but the loads at start-up cannot get at them yet.
    void SetUp() override
    {
        root.make_dir("/nand2/System");
        root.write(kTrackFile, track_file(kScriptTracks));
        root.write(kGenreFile, genre_file(kScriptGenres));
        at(utc(2024, 3, 10, 9, 30, 0));  // period 2
        start_up();
    }
    void partition_readable() { root.write("/proc/kq_partitions", kLargePartition); }
};

// What happens before and after the size can be read, and the files then
// saved. Each case runs in a process of its own: once read, the size is kept.
struct UnreadCase {
    const char* name;
    std::function<void()> while_unreadable;
    std::function<void()> once_readable;
    std::vector<Track> tracks;
    std::vector<Genre> genres;
};

void PrintTo(const UnreadCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadHistoryCase : public UnreadHistory, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadHistoryCase, FilesNotReadAtStartUpAreReadBeforeTheFirstChangeOrSave)
{
    const UnreadCase& c = GetParam();
    // This part makes its changes while nothing is loaded. The files are checked right after it,
    // because a save at this point would replace the stored history with an empty one.
    c.while_unreadable();
    EXPECT_TRUE(root.read(kTrackFile) == track_file(kScriptTracks)) << "nothing written while unreadable";
    EXPECT_TRUE(root.read(kGenreFile) == genre_file(kScriptGenres));
    partition_readable();
    c.once_readable();
    // If the calls above have not read the files yet, this save has to do so before it writes.
    save();
    EXPECT_TRUE(root.read(kTrackFile) == track_file(c.tracks));
    EXPECT_TRUE(root.read(kGenreFile) == genre_file(c.genres));
}

// The first two cases differ in what is kept from the time before. A play is lost, as no record is
// known for it. Link changes from a library pass are held back and applied once the file has been
// read.
INSTANTIATE_TEST_SUITE_P(
    Uses, UnreadHistoryCase,
    ::testing::Values(
        UnreadCase{"a_play",
                   [] {
                       playOrigin = 3;
                       EXPECT_EQ(ai_audio_add_priority(11, 1), -1);  // nothing known yet
                       // This play is not made up for later: the expected row for "Roc" is the one
                       // from the file.
                       ai_vexaura_increase_genre_play("Rock");
                   },
                   [] {
                       playOrigin = 3;  // chosen: +4
                       // Reads the stored 8 first and then adds 4, which gives the 12 in the total
                       // and in slot 2. The Jazz play likewise becomes the second one of its row
                       // and the old skip flag at position 0 stays.
                       EXPECT_EQ(ai_audio_add_priority(11, 1), 1);
                       ai_vexaura_increase_genre_play("Jazz");
                   },
                   {{0, 12, {0, 0, 12, 0, 0, 0}, 0.f, 0, 11}, kScriptTracks[1], kScriptTracks[2]},
                   {{2, {0}, 1, 2}, kScriptGenres[1]}},
        // The library's pass over its storages before: file 0 gets another
        // db_index, file 7 is new, the others are gone.
        UnreadCase{"a_library_pass_before",
                   [] {
                       EXPECT_EQ(ai_audio_take_lost_links(), 0);
                       // Starts a pass as the library does it: unlink all, register the files
                       // found, remove the rest. The calls must later take effect in this same
                       // order.
                       ai_audio_reset_db_index();
                       EXPECT_EQ(ai_audio_set_audio_id_to_db_index(0, 111), 1);
                       EXPECT_EQ(ai_audio_set_audio_id_to_db_index(7, 77), 1);
                       EXPECT_EQ(ai_audio_set_audio_id_to_db_index(-1, 78), -1);  // no audio id
                       ai_audio_remove_nonexist_file();
                   },
                   [] {
                       EXPECT_EQ(ai_audio_take_lost_links(), 0);
                       // Audio id 0 kept its stored history of 8 under the new db_index. The seek
                       // below brings it to 10, while ids 5 and 140005 are removed.
                       EXPECT_EQ(priority_of(111), 8);
                       EXPECT_EQ(priority_of(11), -12345);
                       EXPECT_EQ(ai_audio_add_priority(111, 5), 1);  // seek: +2
                   },
                   {{0, 10, {0, 0, 10, 0, 0, 0}, 0.f, 0, 111}, {7, 0, {}, 0.f, 0, 77}},
                   kScriptGenres},
        UnreadCase{"a_save_first",
                   [] {
                       // Answers 1 although nothing was written, and the stored files must stay as
                       // they are.
                       ASSERT_EQ(ai_audio_save_info(), 1);
                       ASSERT_EQ(ai_vexaura_save_info(), 1);
                   },
                   [] {}, kScriptTracks, kScriptGenres},
        UnreadCase{"a_gain_looked_up_first",
                   [] {},
                   [] {
                       float gain = 0.f;
                       // A lookup alone must also bring in the files, even though it changes
                       // nothing.
                       EXPECT_EQ(ai_audio_get_ReplayGain(22, &gain), 1);
                       EXPECT_EQ(gain, -3.45f);
                   },
                   kScriptTracks, kScriptGenres}),
    [](const ::testing::TestParamInfo<UnreadCase>& info) { return std::string(info.param.name); });

// More link changes wait than two passes over a full library make: the file
// is read as it stands and the library is asked to link its files again.
TEST_F(UnreadHistory, TooManyWaitingLinkChangesAskTheLibraryToLinkAgain)
{
    // 2 * 140006 + 65 = 280077 calls, 65 more than two passes with one change for each audio id.
    for (int i = 0; i < 2 * 140006 + 65; ++i)
        ai_audio_remove_nonexist_file();
    partition_readable();
    // Asked before any lookup, so this call itself has to read the file and report that the
    // waiting changes were lost.
    EXPECT_EQ(ai_audio_take_lost_links(), 1);
    // The stored links still work under their old numbers, so the history is not lost while the
    // library has yet to link its files again.
    EXPECT_EQ(priority_of(11), 8);
    EXPECT_EQ(priority_of(33), 5);
    save();
    EXPECT_TRUE(root.read(kTrackFile) == track_file(kScriptTracks));
}

}  // namespace
