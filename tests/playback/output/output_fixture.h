// Shared pieces of the output tests: synthetic tracks queued the way the sink
// and the decode-process thread queue them, and a fixture that brings the
// gapless output up on one of the host's sound devices.
#pragma once

#include "system/hal/hal_codec.h"
#include "tests/support/board_logs.h"
#include "tests/support/codec_mixer.h"

#include "playback/engine/ai_audio.h"
#include "playback/output/alsa_output.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/gapless_output.h"
#include "playback/output/gapless_queue.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/support/device_root.h"
#include "tests/support/ui_keys.h"
#include "tests/support/files.h"
#include "tests/support/thread_waits.h"
#include "tests/support/kqout_device.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TrackFormat {
    unsigned int rate;
    unsigned int bits;
    unsigned int channels;
    int native_dsd;

    int sample_bytes() const { return bits < 24 ? 2 : 4; }
    int frame_bytes() const { return sample_bytes() * static_cast<int>(channels); }
};

// Interleaved little-endian PCM whose every sample has a nonzero low byte, so
// that a run of zero bytes in a capture is never part of a track's first frame.
inline std::string synthetic_pcm(const TrackFormat& f, int frames, int seed)
{
    std::string out(static_cast<size_t>(frames) * f.frame_bytes(), '\0');
    char* p = out.data();
    for (int i = 0; i < frames; i++) {
        for (unsigned int c = 0; c < f.channels; c++) {
            long n = static_cast<long>(i) * 7919 + c * 104729 + seed * 613;
            if (f.bits < 24) {
                int16_t v = static_cast<int16_t>((n % 60000) - 30000) | 1;
                std::memcpy(p, &v, 2);
                p += 2;
            } else {
                int32_t v = static_cast<int32_t>((n * 131) % 8000000 - 4000000) | 1;
                std::memcpy(p, &v, 4);
                p += 4;
            }
        }
    }
    return out;
}

// One PCM chunk as the sink makes it.
inline kq_gapless_pcm_chunk* pcm_chunk_of(const TrackFormat& f, const std::string& bytes, int64_t timestamp_ms)
{
    kq_gapless_pcm_chunk* chunk = KQ_GAPLESS_CREATE_PCM_BUFFER(static_cast<int>(bytes.size()));
    std::memcpy(chunk->data, bytes.data(), bytes.size());
    chunk->type = PCM_PLAYING_DATA;
    chunk->length = static_cast<int>(bytes.size());
    chunk->bytes_to_write = chunk->length;
    chunk->timestamp_ms = timestamp_ms;
    OMX_AUDIO_PARAM_PCMMODETYPE* info = chunk->pcm_info;
    info->nSize = sizeof *info;
    info->nChannels = f.channels;
    info->eNumData = OMX_NumericalDataSigned;
    info->eEndian = OMX_EndianLittle;
    info->bInterleaved = OMX_TRUE;
    info->nBitPerSample = f.bits;
    info->nSamplingRate = f.rate;
    chunk->native_dsd_mode = f.native_dsd;
    chunk->native_dsd_flag = f.native_dsd != 0;
    return chunk;
}

// Queues a track's PCM in chunks of chunk_frames, throttled like the sink.
inline void queue_pcm(const TrackFormat& f, const std::string& pcm, int chunk_frames)
{
    size_t step = static_cast<size_t>(chunk_frames) * f.frame_bytes();
    int64_t frames_before = 0;
    for (size_t at = 0; at < pcm.size(); at += step) {
        std::string part = pcm.substr(at, step);
        kq_gapless_pcm_chunk* chunk = pcm_chunk_of(f, part, frames_before * 1000 / f.rate);
        ASSERT_GT(KQ_GAPLESS_PUT_PCM_BUFFER(chunk), 0);
        KQ_GAPLESS_CHECK_AND_WAIT();
        frames_before += static_cast<int64_t>(part.size()) / f.frame_bytes();
    }
}

// True when the thread of that name begins no more than `slack` rests within
// ms: it sleeps without waking up. The slack covers a rest that had begun
// before the first reading and a wake-up the test itself caused.
inline bool rests_without_waking(const std::string& name, int ms, long slack = 1)
{
    long before = thread_waits(name);
    return before >= 0 && !wait_until([&] { return thread_waits(name) > before + slack; }, ms);
}

// How long the output tests wait for the output thread's effect.
constexpr int kOutputWaitMs = 10000;

// The track markers the output thread has met, as its marker observer sees
// them: "start DB_INDEX RESULT" and "end DB_INDEX RESULT".
inline std::mutex& markers_lock()
{
    static std::mutex lock;
    return lock;
}
inline std::vector<std::string>& markers_store()
{
    static std::vector<std::string> seen;
    return seen;
}
inline void record_marker(int type, int db_index, int result)
{
    std::lock_guard<std::mutex> lock(markers_lock());
    markers_store().push_back(std::string(type == PCM_PLAYING_START ? "start " : "end ") + std::to_string(db_index) +
                              " " + std::to_string(result));
}
inline std::vector<std::string> markers_seen()
{
    std::lock_guard<std::mutex> lock(markers_lock());
    return markers_store();
}
// The movie that takes the scenario's signal keys while the output runs.
inline std::unique_ptr<UiKeyWatch>& output_ui_keys()
{
    static std::unique_ptr<UiKeyWatch> keys;
    return keys;
}
// Track starts reported to the music scenario so far (each report sends F8).
inline size_t play_reports()
{
    static size_t reports = 0;
    static const UiKeyWatch* counted_for = nullptr;
    if (counted_for != output_ui_keys().get()) {
        counted_for = output_ui_keys().get();
        reports = 0;
    }
    if (output_ui_keys())
        for (const std::string& key : output_ui_keys()->sent())
            reports += key == "F8" ? 1 : 0;
    return reports;
}
// Music owns the output, so that the scenario acts on the reports.
inline void watch_reports()
{
    set_state_background_mode(0);
    kq_gapless_set_marker_observer(record_marker);
}

// True when the decoder's command gate can be taken within the time (it is
// given back at once); a gate that stays closed is given back to end the wait.
inline bool command_gate_free(int timeout_ms = 2000)
{
    std::atomic<bool> taken{false};
    std::thread taker([&] {
        audio_dec_process_take_command_gate();
        taken = true;
        audio_dec_process_give_command_gate();
    });
    bool in_time = wait_until([&] { return taken.load(); }, timeout_ms);
    if (!in_time)
        audio_dec_process_give_command_gate();
    taker.join();
    return in_time;
}

// Holds the output thread while a test queues entries that it must meet
// together (a track end with the next track's start behind it).
class HeldOutput {
public:
    HeldOutput()
    {
        KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(1);
        // A round that began before the hold finishes first.
        EXPECT_TRUE(wait_until([] { return kq_gapless_output_is_held() == 1; }, kOutputWaitMs)) << "the output thread never rested";
    }
    ~HeldOutput() { KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(0); }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;
};

// Every marker queued so far has been handled and the output rests muted.
inline bool output_at_rest()
{
    return KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 0 && HAL_Get_Digital_Mute() == 1;
}

// The DAC's "Playback Path" writes since entry `from` of the mixer log, as
// "mute" (5), "unmute" (6) or the path number.
inline std::vector<std::string> path_writes(const DeviceRoot& root, size_t from = 0)
{
    std::vector<std::string> out;
    std::vector<BoardLogEntry> log = read_mixer_log(root);
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].control == "Playback Path")
            out.push_back(log[i].value == 5 ? "mute" : log[i].value == 6 ? "unmute" : std::to_string(log[i].value));
    return out;
}

// The gapless output started on the chosen device in a fresh device root.
class OutputTest : public DeviceRootTest {
protected:
    void start(KqoutDevice device, int speed = 0)
    {
        // A user partition large enough for the listening history, which
        // keeps the tracks' gains.
        root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000\n");
        // The settings as start-up leaves them: a flat equaliser, no effects.
        setting_Initialize();
        select_kqout(device, speed);
        watch_reports();
        output_ui_keys() = std::make_unique<UiKeyWatch>(root);
        ASSERT_EQ(KQ_GAPLESS_INIT(), 0);
        started_ = true;
    }
    // Shuts the output down, which closes the device and completes its files.
    void stop()
    {
        if (started_)
            KQ_GAPLESS_UNINIT();
        started_ = false;
    }
    void TearDown() override
    {
        stop();
        output_ui_keys().reset();
    }

    std::string capture() const { return read_file(kqout_capture_path()); }
    // Makes a track known to the listening history, as the library build does.
    static void known_track(int db_index) { ai_audio_set_audio_id_to_db_index(db_index, db_index); }

private:
    bool started_ = false;
    // The DAC's mixer, so that the engine's mutes and paths reach it.
    OpenCodec codec_;
};
