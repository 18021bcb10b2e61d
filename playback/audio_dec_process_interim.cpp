// Interim playback engine: no decode-process thread yet. Start-up and shutdown
// bring the gapless output up and down; the command gate exists so that the
// output and the queue clears can give it back; a played start marker is
// reported to the scenario as the engine would; the graph's end-of-stream and
// error reports are passed on to the music scenario.
#include "playback/audio_dec_process.h"

#include "playback/gapless_output.h"
#include "system/interim_calls.h"
#include "system/scn_list.h"
#include "system/scn_music.h"

#include <condition_variable>
#include <mutex>

std::atomic<int> audio_dec_process_command_play_locked{0};

namespace {

std::mutex gate_lock;
std::condition_variable gate_changed;
bool gate_free = true;

// Open-result class that the scenario expects for a play result.
int open_result_of(int result)
{
    switch (result) {
    case 0:
        return 0;
    case 800:
    case 900:
    case 902:
        return 2;
    case 903:
        return 11;
    default:
        return 1;
    }
}

}  // namespace

int audio_dec_process_init(void)
{
    interim_call("audio_dec_process_init");
    KQ_GAPLESS_INIT();
    return 0;
}

int audio_dec_process_deinit(void)
{
    interim_call("audio_dec_process_deinit");
    return KQ_GAPLESS_UNINIT();
}

void audio_dec_process_play_done(int result)
{
    interim_call("audio_dec_process_play_done", "%d", result);
    if (result == 0)
        SCN_LYRICS_start("", 0);
    SCN_MUSIC_play_callback(open_result_of(result), result);
}

void audio_dec_process_take_command_gate(void)
{
    std::unique_lock<std::mutex> lock(gate_lock);
    gate_changed.wait(lock, [] { return gate_free; });
    gate_free = false;
}

void audio_dec_process_give_command_gate(void)
{
    interim_call("audio_dec_process_give_command_gate");
    {
        std::lock_guard<std::mutex> lock(gate_lock);
        gate_free = true;
    }
    gate_changed.notify_one();
}

void audio_dec_process_eof_command_wrapper(void)
{
    interim_call("audio_dec_process_eof_command_wrapper");
    KQ_GAPLESS_CHANGE_THREAD_PRIORITY(8);
    SCN_MUSIC_eof();
}

void audio_dec_process_error_command_wrapper(int vendor_error)
{
    interim_call("audio_dec_process_error_command_wrapper", "0x%X", static_cast<unsigned>(vendor_error));
    SCN_MUSIC_error(vendor_error);
}
