// Host tool: plays a list of the player's own files through the playback
// engine to "kqout", as a play chosen in the browser does, and reports on
// standard output what it played:
//
//   start POS RESULT PATH   a track started (RESULT 0 or 806)
//   skip POS RESULT PATH    a file was missing or failed to open (800, 801, ...)
//   end POS PATH            the output played a track's end
//
// POS is the play-list position from 0. Everything else the system prints
// goes to standard error. Exit status 0 when every requested track played to
// its end, 1 when one was skipped or failed or "kqout" cannot be opened,
// 2 for bad arguments.
#include "library/plist.h"
#include "platform/board/alsa/alsa_setup.h"
#include "playback/ai_audio.h"
#include "playback/alsa_output.h"
#include "playback/analog_output.h"
#include "playback/audio_dec_process.h"
#include "playback/gapless_output.h"
#include "playback/gapless_queue.h"
#include "playback/vexaura.h"
#include "system/message_queue.h"
#include "system/scn_mode.h"
#include "system/scn_music.h"
#include "system/scn_power.h"
#include "system/scn_timer.h"
#include "system/setting.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPathBytes = 2048;
constexpr int kPlayFromBrowserMessage = 6;
// A run is over once nothing has moved for this long (or its track limit is reached).
constexpr auto kSettleTime = std::chrono::milliseconds(200);
constexpr long kPollNs = 10000000;

struct Options {
    bool repeat = false;
    int max_tracks = 0;  // 0: no limit
    std::vector<std::string> files;
};

int usage(const char* message)
{
    std::fprintf(stderr, "play: %s\nusage: play [--repeat] [--max-tracks N] FILE...\n", message);
    return 2;
}

// 0 with the options filled, else the exit status for bad arguments.
int parse(int argc, char** argv, Options& options)
{
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i++) {
        if (std::strcmp(argv[i], "--repeat") == 0) {
            options.repeat = true;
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
std::mutex events_lock;
std::atomic<int> started{0};
std::atomic<int> ended{0};
std::atomic<int> failures{0};

const char* path_at(int position)
{
    if (position < 0 || position >= static_cast<int>(run.files.size()))
        return "";
    return run.files[static_cast<size_t>(position)].c_str();
}

void event_line(const char* kind, int position, const int* result)
{
    std::lock_guard<std::mutex> lock(events_lock);
    if (result != nullptr)
        std::fprintf(events, "%s %d %d %s\n", kind, position, *result, path_at(position));
    else
        std::fprintf(events, "%s %d %s\n", kind, position, path_at(position));
    std::fflush(events);
}

// Output thread: the play list's db_index values are the positions from 1.
void on_marker(int type, int db_index, int result)
{
    int position = db_index - 1;
    if (type == PCM_PLAYING_END) {
        if (result != 0)
            failures.fetch_add(1);
        event_line("end", position, nullptr);
        ended.fetch_add(1);
        return;
    }
    if (result != 0 && result != AUDIO_DEC_PLAY_FROM_OFFSET) {
        failures.fetch_add(1);
        event_line("skip", position, &result);
        return;
    }
    event_line("start", position, &result);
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
    int result = AUDIO_DEC_ERR_FILE;
    failures.fetch_add(1);
    event_line("skip", position, &result);
}

// ---- The run ----

// Scenario thread: what a play chosen in the browser does in music mode.
void play_from_browser(void*)
{
    SCN_MODE_change_from_browser(SCN_MODE_MUSIC);
    setting_SetMusicDPLOn(0, 0);
    PLIST_make_media_list(run.files[0].c_str(), 1, SCN_MODE_MUSIC);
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
    const struct timespec poll = {0, kPollNs};
    auto rest_since = std::chrono::steady_clock::now();
    bool resting = false;
    for (;;) {
        if (sigtimedwait(&set, nullptr, &poll) > 0)
            return false;
        if (run.max_tracks > 0 && ended.load() >= run.max_tracks)
            return true;
        // Also ends a limited run whose remaining files all failed.
        if (!at_rest()) {
            resting = false;
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (!resting) {
            resting = true;
            rest_since = now;
        } else if (now - rest_since >= kSettleTime) {
            return true;
        }
    }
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
    setting_SetMusicSilenceDelete(0, 1);
    // No automatic power-off or sleep timer while a host tool plays.
    SCN_TIMER_set_interval(SCN_TIMER_AUTO_POWER_OFF, 0);
    SCN_TIMER_set_interval(SCN_TIMER_SLEEP, 0);
    KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(setting_GetSystemOpticalOutput());
    vexaura_ThreadsInit();
    kq_gapless_set_marker_observer(on_marker);
    SCN_MUSIC_set_missing_file_observer(on_missing_file);
    SCN_MUSIC_init();
}

void stop_modules()
{
    // Joins the output thread once it has played out what was queued.
    SCN_MUSIC_destroy();
    kq_gapless_set_marker_observer(nullptr);
    SCN_MUSIC_set_missing_file_observer(nullptr);
    ai_audio_save_info();
    ai_vexaura_save_info();
    SCN_Message_Thread_Destroy();
}

}  // namespace

int main(int argc, char** argv)
{
    kq_board_alsa_setup();
    int bad = parse(argc, argv, run);
    if (bad != 0)
        return bad;

    // The event lines keep the real standard output; the system's own lines
    // go to standard error.
    std::fflush(stdout);
    int events_fd = ::dup(1);
    if (events_fd < 0 || ::dup2(2, 1) < 0 || (events = ::fdopen(events_fd, "w")) == nullptr) {
        std::fprintf(stderr, "play: cannot set up standard output\n");
        return 1;
    }
    // Taken by the waiting loop only: every thread started later inherits the mask.
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    start_modules();
    if (KQ_GAPLESS_GET_INIT_NORMALLY() != 1) {
        stop_modules();
        std::fprintf(stderr, "play: cannot open the sound device \"kqout\"\n");
        return 1;
    }

    std::vector<plist_file_item> items;
    for (const std::string& file : run.files)
        items.push_back(plist_file_item{file.c_str(), 0, 0, 0});
    PLIST_make_media_list_of_files(items.data(), static_cast<int>(items.size()));
    SCN_Message_Queue_Add_Command(kPlayFromBrowserMessage, nullptr, play_from_browser);

    bool finished = wait_for_the_end();
    stop_modules();
    std::fflush(events);
    if (!finished) {
        std::fprintf(stderr, "play: interrupted\n");
        return 1;
    }
    return failures.load() != 0 ? 1 : 0;
}
