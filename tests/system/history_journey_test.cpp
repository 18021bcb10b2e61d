// The listening history in the running player: a stand-in movie plays an
// album folder on a device with a card inserted, the power key powers off,
// and the history file holds a record for every song of both storages, with
// the gain of each track that played to its end. And a user's journey over
// three starts: the region chosen at the first, a folder shuffled and the
// player powered off in its third song, then a start that finds the shuffle
// setting, resumes that song where it stopped and keeps the records. And a
// start before the user partition can be read, whose history file is read
// once it can be, before anything is written over it.
#include "tests/support/board_files.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/history_records.h"
#include "tests/support/journey.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/player_label.h"
#include "tests/support/player_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A stereo FLAC of two tones, one per channel, made once per build tree.
std::string song(const std::string& name, const std::string& seconds, const std::string& left,
                 const std::string& right)
{
    return cached_media("history-journey-" + name + "-" + seconds + "s.flac", [&](const std::string& path) {
        return run_tool({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "flac", path, "synth",
                         seconds, "sine", left, "sine", right, "vol", "0.5"})
                   .status == 0;
    });
}

// A tenth of a second of a track's PCM from the given second on.
std::string pcm_at(const std::string& pcm, double seconds)
{
    const size_t frame = static_cast<size_t>(seconds * 44100) * 4;
    return frame + 4410 * 4 <= pcm.size() ? pcm.substr(frame, 4410 * 4) : std::string();
}

// What the device has played since the player opened it.
std::string capture(const DeviceRoot& root)
{
    return root.exists("/capture/kqout.raw") ? root.read("/capture/kqout.raw") : std::string();
}

// Where that tenth stands in a capture (npos: not there).
size_t heard_at(const std::string& captured, const std::string& pcm, double seconds)
{
    const std::string piece = pcm_at(pcm, seconds);
    return piece.empty() ? std::string::npos : find_in_capture(captured, piece);
}

// The movie's lines that play the album folder (the storage list, the
// internal storage, /nand2's only folder, the album), each run at `when`.
std::string play_album_lines(const std::string& when)
{
    std::string lines;
    for (const char* line : {"fsc2 EtcBrwSetCategory 0", "fsc2 EtcBrwSetNextStage 0 reply",
                             "fsc2 EtcBrwSetNextStage 0 reply", "fsc2 EtcBrwSetNextStage 0 reply",
                             "fsc2 EtcBrwPlayFolder reply"})
        lines += when + line + "\n";
    return lines;
}

// Two songs in the internal storage's album folder and one on the card.
struct TwoStorageAlbum {
    std::vector<std::string> files;  // as made, by song
    std::vector<std::string> paths;  // where each stands on the device
    std::string second_begun;        // the second song's PCM from its 0.2 s on
};

class HistoryJourneyTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("metaflac"))
            GTEST_SKIP() << "needs sox, flac and metaflac";
        ASSERT_TRUE(install_board_files(root));
        prepare_play_root(root);
        // A card in the slot, listed beside the user partition.
        root.write("/proc/kq_partitions",
                   std::string(kListeningHistoryPartitions) + "/sd 32768 3906250 3000000 0x4d44\n");
        root.write("/sys/class/mmc_host/mmc1/device/sd_attach", "1\n");
    }
    void TearDown() override { player_.reset(); }
    // The player on the root, with the movie's script; false when it did not start.
    bool start(const std::string& script, int frames)
    {
        swf_write_options options;
        options.frame_count = frames;
        root.write("/nand2/ui.swf", swf_write_movie(script, options));
        ++starts_;
        out_ = root.dir() + "/player" + std::to_string(starts_) + ".out";
        player_ = std::make_unique<PlayerProcess>(out_, traced_player(out_, PlayerTraces::swf_and_board));
        return player_->pid() > 0;
    }
    // Starts the player with a movie that runs its script at the next-song
    // key, and presses that key once the movie and the input module are up.
    void start_and_press(const std::string& key_script)
    {
        ASSERT_TRUE(start(key_script, 1));
        ASSERT_TRUE(wait_for_keys_read(out_, 30000)) << output();
        ASSERT_EQ(send_input({"key", "nextsong"}).status, 0);
    }
    // Waits for the movie's trace to hold a line.
    bool traced(const std::string& line, int timeout_ms = 10000)
    {
        return wait_for_text_in(swf_trace_path(out_), line, timeout_ms) != std::string::npos;
    }
    std::string trace() const { return read_file(swf_trace_path(out_)); }
    // Holds the power key down until the player has powered off.
    void power_off()
    {
        ASSERT_EQ(send_input({"key", "power", "down"}).status, 0);
        ASSERT_TRUE(player_->ended_within(30000)) << read_file(out_);
        EXPECT_TRUE(player_->exited_normally()) << read_file(out_);
        EXPECT_NE(read_file(out_).find("[board] poweroff (0)"), std::string::npos) << read_file(out_);
    }
    std::string output() const { return read_file(out_); }
    // Makes the album's songs (cached under names that begin with `name`)
    // and installs them.
    void install_album(const std::string& name, TwoStorageAlbum& album)
    {
        album.files = {song(name + "-1", "1.5", "330", "495"), song(name + "-2", "4", "523", "784"),
                       song(name + "-card", "1.5", "440", "880")};
        for (const std::string& f : album.files)
            ASSERT_FALSE(f.empty());
        album.paths = {"/nand2/Music/Album/01.flac", "/nand2/Music/Album/02.flac", "/sd/Card/card.flac"};
        for (size_t i = 0; i < album.paths.size(); i++)
            root.install(album.paths[i], album.files[i]);
        album.second_begun = flac_decode(album.files[1], 16).substr(44100u * 4 / 5, 44100u * 4 / 5);
        ASSERT_EQ(album.second_begun.size(), 44100u * 4 / 5);
    }
    // Waits for the device to play the album's second song: the first has
    // played to its end.
    bool second_song_heard(const TwoStorageAlbum& album)
    {
        return wait_until(
            [&] { return find_in_capture(capture(root), album.second_begun) != std::string::npos; }, 40000,
            std::chrono::milliseconds(50));
    }
    // The card goes in: its partition, then the slot's detect line. True once
    // the movie has started again, which it does when the card's library
    // update is done.
    bool card_inserted()
    {
        root.write("/proc/kq_partitions",
                   std::string(kListeningHistoryPartitions) + "/sd 32768 3906250 3000000 0x4d44\n");
        const size_t inserted = trace().size();
        root.write("/sys/class/mmc_host/mmc1/device/sd_attach", "1\n");
        return wait_until([&] { return trace().find("movie started", inserted) != std::string::npos; }, 30000,
                          std::chrono::milliseconds(20));
    }

private:
    std::unique_ptr<PlayerProcess> player_;
    int starts_ = 0;
    std::string out_;
};

}  // namespace

PLAYER_TEST_F(HistoryJourneyTest, AFolderPlayedThroughKeepsEverySongsRecordAcrossPowerOff)
{
    const std::vector<std::string> files = {song("1", "1.5", "330", "495"), song("2", "1.5", "523-262", "784"),
                                            song("3", "10", "220", "660-440"), song("card", "1.5", "440", "880")};
    for (const std::string& f : files)
        ASSERT_FALSE(f.empty());
    const std::vector<std::string> paths = {"/nand2/Music/Album/01.flac", "/nand2/Music/Album/02.flac",
                                            "/nand2/Music/Album/03.flac", "/sd/Card/card.flac"};
    for (size_t i = 0; i < paths.size(); i++)
        root.install(paths[i], files[i]);
    // The storage list, the internal storage, /nand2's only folder, the album.
    ASSERT_TRUE(start("frame 2: fsc2 EtcBrwSetCategory 0\n"
                      "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                      "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                      "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                      "frame 2: fsc2 EtcBrwPlayFolder reply\n"
                      "frame 3: log folder playing\n"
                      "frame 4: stop\n",
                      4));
    // The third song's sound on the device: the two before it have played
    // to their ends, so their gains are measured.
    const std::string third = flac_decode(files[2], 16);
    ASSERT_GT(third.size(), 44100u * 4);
    const std::string third_begun = third.substr(44100u * 4 / 5, 44100u * 4 / 5);
    const bool playing_third = wait_until(
        [&] {
            return root.exists("/capture/kqout.raw") &&
                   find_in_capture(root.read("/capture/kqout.raw"), third_begun) != std::string::npos;
        },
        40000, std::chrono::milliseconds(50));
    ASSERT_TRUE(playing_third) << output();

    ASSERT_NO_FATAL_FAILURE(power_off());
    expect_history_of(root, {{paths[0], files[0], gain_kept::measured},
                             {paths[1], files[1], gain_kept::measured},
                             {paths[2], files[2], gain_kept::none},
                             {paths[3], files[3], gain_kept::none}});
}

PLAYER_TEST_F(HistoryJourneyTest, AShuffledFolderPoweredOffResumesWithItsSettingsAndRecords)
{
    constexpr double kSongSeconds = 4;
    std::vector<std::string> files, paths, pcm;
    for (int i = 1; i <= 3; i++) {
        files.push_back(song("shuffle-" + std::to_string(i), "4", std::to_string(150 * i + 100),
                             std::to_string(200 * i + 50)));
        ASSERT_FALSE(files.back().empty());
        paths.push_back("/nand2/Music/Album/0" + std::to_string(i) + ".flac");
        root.install(paths.back(), files.back());
        pcm.push_back(flac_decode(files.back(), 16));
        ASSERT_EQ(pcm.back().size(), static_cast<size_t>(kSongSeconds * 44100) * 4);
    }

    // First start: the region chosen ends the first boot, so the settings
    // are saved from then on.
    ASSERT_NO_FATAL_FAILURE(start_and_press("key down 0x2500: fsc2 SetSysRegion 1\n"));
    ASSERT_TRUE(traced(fsc2_line_start("SetSysRegion", {"1"}) + "1")) << trace();
    ASSERT_NO_FATAL_FAILURE(power_off());
    ASSERT_TRUE(root.exists("/nand2/System/user_setting.cfg"));

    // Second start: shuffle on, the album folder played, and the player
    // powered off once the third song has played for a while.
    ASSERT_NO_FATAL_FAILURE(start_and_press("key down 0x2500: fsc2 SetAudShuffle 1\n"
                                            "key down 0x2500: fsc2 EtcBrwSetCategory 0\n"
                                            "key down 0x2500: fsc2 EtcBrwSetNextStage 0 reply\n"
                                            "key down 0x2500: fsc2 EtcBrwSetNextStage 0 reply\n"
                                            "key down 0x2500: fsc2 EtcBrwSetNextStage 0 reply\n"
                                            "key down 0x2500: fsc2 EtcBrwPlayFolder reply\n"));
    ASSERT_TRUE(traced(fsc2_line_start("SetAudShuffle", {"1"}) + "1")) << trace();
    // The order of play, from where each song's start was heard.
    std::vector<int> order;
    const bool third_playing = wait_until(
        [&] {
            const std::string captured = capture(root);
            std::vector<std::pair<size_t, int>> heard;
            for (int i = 0; i < 3; i++) {
                const size_t at = heard_at(captured, pcm[static_cast<size_t>(i)], 0.2);
                if (at != std::string::npos)
                    heard.emplace_back(at, i);
            }
            if (heard.size() < 3)
                return false;
            std::sort(heard.begin(), heard.end());
            order.clear();
            for (const auto& [at, i] : heard)
                order.push_back(i);
            return heard_at(captured, pcm[static_cast<size_t>(order[2])], 0.5) != std::string::npos;
        },
        40000, std::chrono::milliseconds(50));
    ASSERT_TRUE(third_playing) << output();
    const size_t third = static_cast<size_t>(order[2]);
    ASSERT_NO_FATAL_FAILURE(power_off());
    // Where the third song was stopped: the last tenth of it heard.
    const std::string played = capture(root);
    double stopped = 0.5;
    while (stopped + 0.2 < kSongSeconds && heard_at(played, pcm[third], stopped + 0.1) != std::string::npos)
        stopped += 0.1;
    ASSERT_LT(stopped + 0.2, kSongSeconds) << "the third song played to its end before the power-off";
    std::vector<played_file> history;
    for (size_t k = 0; k < 3; k++)
        history.push_back({paths[static_cast<size_t>(order[k])], files[static_cast<size_t>(order[k])],
                           k < 2 ? gain_kept::measured : gain_kept::none});
    expect_history_of(root, history);

    // Third start: the shuffle setting is back, and the play key resumes the
    // third song near where it stopped, not from its start.
    ASSERT_NO_FATAL_FAILURE(start_and_press("key down 0x2500: fsc2 GetAudShuffle\nkey down 0x2500: fsc2 KeyAudPlay\n"));
    ASSERT_TRUE(traced(fsc2_line_start("KeyAudPlay") + "1")) << trace();
    EXPECT_NE(trace().find(fsc2_line_start("GetAudShuffle") + "1"), std::string::npos) << trace();
    EXPECT_TRUE(wait_until([&] { return heard_at(capture(root), pcm[third], stopped + 0.2) != std::string::npos; },
                           20000, std::chrono::milliseconds(50)))
        << "the third song goes on after " << stopped << " s\n"
        << output();
    EXPECT_EQ(heard_at(capture(root), pcm[third], 0.1), std::string::npos) << "the third song did not start again";
    ASSERT_NO_FATAL_FAILURE(power_off());
    // The records survive the start; the resumed song may have ended since.
    history[2].gain = gain_kept::either;
    expect_history_of(root, history);
}

// A history file lost while the player is off: the next start loads the
// library from its saved databases, with no pass over the storages, and
// still links every file of both storages to its record again, so the
// plays and gains of that session are kept. Lost again with the card out,
// the card's files are linked when it goes in during the session and its
// saved database is loaded.
PLAYER_TEST_F(HistoryJourneyTest, ALostHistoryFileIsLinkedAgainToTheSavedLibrary)
{
    TwoStorageAlbum album;
    ASSERT_NO_FATAL_FAILURE(install_album("lost", album));
    // The album folder played until its second song sounds.
    auto play_first_song = [&] {
        ::unlink(root.host("/capture/kqout.raw").c_str());
        ASSERT_TRUE(start(play_album_lines("frame 2: ") + "frame 3: stop\n", 3));
        ASSERT_TRUE(second_song_heard(album)) << output();
        ASSERT_NO_FATAL_FAILURE(power_off());
    };
    const std::vector<played_file> kept = {{album.paths[0], album.files[0], gain_kept::measured},
                                           {album.paths[1], album.files[1], gain_kept::none},
                                           {album.paths[2], album.files[2], gain_kept::none}};
    auto saved_time = [&](const std::string& device_path) {
        struct stat st {};
        return ::stat(root.host(device_path).c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec
                                                                 : -1L;
    };
    ASSERT_NO_FATAL_FAILURE(play_first_song());
    expect_history_of(root, kept);
    const long card_db = saved_time("/nand1/DB/storage_extl.db");
    ASSERT_GT(card_db, 0);

    ASSERT_EQ(::unlink(root.host(kListeningHistoryFile).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(play_first_song());
    // The card's file is written only by a scan (the internal one is also
    // stamped at power-off).
    EXPECT_EQ(saved_time("/nand1/DB/storage_extl.db"), card_db) << "loaded, not scanned again";
    expect_history_of(root, kept);
    const std::vector<history_record> used = used_history_records(root.read(kListeningHistoryFile));
    EXPECT_EQ(used.size(), 3u);
    int chosen = 0;
    for (const history_record& r : used)
        chosen += r.priority == 4 ? 1 : 0;
    EXPECT_EQ(chosen, 1) << "the folder's first song, chosen by the user, keeps its play";

    // Lost again, and the player started without its card.
    ASSERT_EQ(::unlink(root.host(kListeningHistoryFile).c_str()), 0);
    root.write("/proc/kq_partitions", kListeningHistoryPartitions);
    root.write("/sys/class/mmc_host/mmc1/device/sd_attach", "0\n");
    // The movie starts once the start-up build is done.
    ASSERT_TRUE(start("on start: log movie started\n", 1));
    ASSERT_TRUE(traced("movie started", 30000)) << output();
    // The card goes in during the session.
    ASSERT_TRUE(card_inserted()) << output();
    ASSERT_NO_FATAL_FAILURE(power_off());
    EXPECT_EQ(saved_time("/nand1/DB/storage_extl.db"), card_db) << "loaded, not scanned again";
    expect_history_of(root, {{album.paths[0], album.files[0], gain_kept::none},
                             {album.paths[1], album.files[1], gain_kept::none},
                             {album.paths[2], album.files[2], gain_kept::none}});
}

// The player started before its user partition could be read (its size
// unknown, so the history was not loaded): once it can be read, the card
// goes in, the library is built and the album's first song is chosen again.
// The records of the first start are kept, with the new plays added.
PLAYER_TEST_F(HistoryJourneyTest, AHistoryNotReadAtStartIsReadBeforeItIsWritten)
{
    TwoStorageAlbum album;
    ASSERT_NO_FATAL_FAILURE(install_album("unread", album));

    // First start: the album's first song chosen, played to its end.
    ASSERT_TRUE(start(play_album_lines("frame 2: ") + "frame 3: stop\n", 3));
    ASSERT_TRUE(second_song_heard(album)) << output();
    ASSERT_NO_FATAL_FAILURE(power_off());
    const std::vector<history_record> first = used_history_records(root.read(kListeningHistoryFile));
    ASSERT_EQ(first.size(), 3u);

    // Second start: no partition can be read, the card is out.
    ASSERT_EQ(::unlink(root.host("/proc/kq_partitions").c_str()), 0);
    root.write("/sys/class/mmc_host/mmc1/device/sd_attach", "0\n");
    ::unlink(root.host("/capture/kqout.raw").c_str());
    ASSERT_TRUE(start("on start: log movie started\n" + play_album_lines("key down 0x2500: "), 1));
    ASSERT_TRUE(traced("movie started", 30000)) << output();
    EXPECT_NE(output().find("unknown filesystem for userdata partition (-95)"), std::string::npos)
        << "the start-up's build could not read the partition either\n"
        << output();
    // The partitions can be read, and the card goes in: the movie starts
    // again once the library is built.
    ASSERT_TRUE(card_inserted()) << output();
    ASSERT_EQ(send_input({"key", "nextsong"}).status, 0);
    ASSERT_TRUE(second_song_heard(album)) << output();
    ASSERT_NO_FATAL_FAILURE(power_off());

    expect_history_of(root, {{album.paths[0], album.files[0], gain_kept::measured},
                             {album.paths[1], album.files[1], gain_kept::none},
                             {album.paths[2], album.files[2], gain_kept::none}});
    const std::vector<history_record> now = used_history_records(root.read(kListeningHistoryFile));
    ASSERT_EQ(now.size(), first.size());
    for (size_t i = 0; i < now.size(); i++) {
        SCOPED_TRACE("record " + std::to_string(now[i].audio_id));
        EXPECT_EQ(now[i].audio_id, first[i].audio_id);
        EXPECT_EQ(now[i].db_index, first[i].db_index);
        // Each song played again adds its play's weight: the chosen one 4,
        // the next one 1; the card's song was not played.
        const int added = first[i].priority == 4 ? 4 : first[i].priority == 1 ? 1 : 0;
        EXPECT_EQ(now[i].priority, first[i].priority + added) << "the first start's plays are kept";
        EXPECT_EQ(now[i].gain_set, first[i].gain_set);
    }
}
