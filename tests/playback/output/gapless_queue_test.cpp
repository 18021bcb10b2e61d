// The gapless PCM queue on its own: opened without device or output thread,
// so nothing consumes what the tests put.
#include "playback/output/gapless_queue.h"

#include "playback/output/alsa_output.h"
#include "playback/engine/audio_dec_process.h"
#include "tests/support/dsp_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

kq_gapless_pcm_chunk* pcm_chunk(int bytes, unsigned int rate, unsigned int bits, unsigned int channels, int native = 0)
{
    kq_gapless_pcm_chunk* chunk = KQ_GAPLESS_CREATE_PCM_BUFFER(bytes);
    chunk->type = PCM_PLAYING_DATA;
    chunk->length = bytes;
    chunk->bytes_to_write = bytes;
    chunk->pcm_info->nSamplingRate = rate;
    chunk->pcm_info->nBitPerSample = bits;
    chunk->pcm_info->nChannels = channels;
    chunk->pcm_info->eEndian = OMX_EndianLittle;
    chunk->pcm_info->bInterleaved = OMX_TRUE;
    chunk->native_dsd_mode = native;
    chunk->native_dsd_flag = native != 0;
    return chunk;
}

// True when the decoder's command gate can be taken within the time (it is
// given back at once); a gate that stays closed is given back to end the wait.
bool gate_free_within(int timeout_ms)
{
    std::atomic<bool> taken{false};
    std::thread taker([&] {
        audio_dec_process_take_command_gate();
        taken = true;
        audio_dec_process_give_command_gate();
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!taken.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    bool in_time = taken.load();
    if (!in_time)
        audio_dec_process_give_command_gate();
    taker.join();
    return in_time;
}

// 100 ms of 44.1 kHz 16-bit stereo.
constexpr int k100ms = 17640;

class GaplessQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KQ_GAPLESS_SET_USE_SILENCE_DELETION(0);
        kq_gapless_queue_open();
    }
    void TearDown() override { kq_gapless_queue_close(); }

    // Runs the throttle on a thread of its own; returns whether it is still waiting after a while.
    struct Waiter {
        std::atomic<bool> done{false};
        std::atomic<int> result{-1};
        std::thread thread;
        Waiter()
            : thread([this] {
                  result = KQ_GAPLESS_CHECK_AND_WAIT();
                  done = true;
              })
        {
        }
        bool finishes_within(int ms)
        {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return done;
        }
        ~Waiter()
        {
            if (!done)
                KQ_GAPLESS_SET_SIGNAL();
            thread.join();
        }
    };
};

TEST_F(GaplessQueueTest, DurationsOfPcmAndNativeDsdChunks)
{
    struct Case {
        int bytes;
        unsigned int rate, bits, channels;
        int native;
        int ms;
    } cases[] = {
        {k100ms, 44100, 16, 2, 0, 100},
        {38400, 48000, 24, 2, 0, 100},   // 24 bits are held in 32-bit words
        {19200, 96000, 16, 1, 0, 100},
        {1764, 44100, 16, 2, 0, 10},
        {1763, 44100, 16, 2, 0, 9},      // whole ms, rounded down
        {70560, 88200, 32, 2, 1, 25},    // native DSD: bytes / (rate x 8), quartered
        {k100ms, 0, 16, 2, 0, 0},        // no rate: no duration
        {k100ms, 44100, 16, 0, 0, 0},
    };
    int total = 0;
    for (const Case& c : cases) {
        kq_gapless_pcm_chunk* chunk = pcm_chunk(c.bytes, c.rate, c.bits, c.channels, c.native);
        ASSERT_GT(KQ_GAPLESS_PUT_PCM_BUFFER(chunk), 0);
        EXPECT_EQ(chunk->duration_ms, c.ms) << c.bytes << " bytes at " << c.rate;
        total += c.ms;
    }
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(), total);
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT(), static_cast<int>(sizeof cases / sizeof cases[0]));

    // Markers count as entries but add no time.
    EXPECT_EQ(KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, 7, 0), 9);
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(), total);
    kq_gapless_queue_entry* tail = KQ_GAPLESS_PEEK_TAIL_ITEM();
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->chunk->type, PCM_PLAYING_END);
    EXPECT_EQ(tail->chunk->db_index, 7);
    EXPECT_EQ(tail->chunk->data, nullptr);
    EXPECT_EQ(tail->chunk->pcm_info, nullptr);
}

TEST_F(GaplessQueueTest, CreatedChunksAreZeroed)
{
    kq_gapless_pcm_chunk* marker = KQ_GAPLESS_CREATE_PCM_BUFFER(0);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->data, nullptr);
    EXPECT_EQ(marker->pcm_info, nullptr);
    EXPECT_EQ(marker->type, PCM_PLAYING_DATA);
    kq_gapless_free_pcm_buffer(marker);

    kq_gapless_pcm_chunk* chunk = KQ_GAPLESS_CREATE_PCM_BUFFER(64);
    ASSERT_NE(chunk, nullptr);
    ASSERT_NE(chunk->data, nullptr);
    ASSERT_NE(chunk->pcm_info, nullptr);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(static_cast<unsigned char*>(chunk->data)[i], 0);
    EXPECT_EQ(chunk->pcm_info->nSamplingRate, 0u);
    kq_gapless_free_pcm_buffer(chunk);
    EXPECT_EQ(KQ_GAPLESS_PUT_PCM_BUFFER(nullptr), 0);
}

TEST_F(GaplessQueueTest, ThrottleHoldsTheProducerAboveTheThreshold)
{
    // 700 ms queued is not above the threshold.
    for (int i = 0; i < 7; i++)
        KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk(k100ms, 44100, 16, 2));
    EXPECT_EQ(KQ_GAPLESS_CHECK_AND_WAIT(), 700);

    KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk(k100ms, 44100, 16, 2));
    {
        Waiter waiter;
        EXPECT_FALSE(waiter.finishes_within(150));
        KQ_GAPLESS_SET_SIGNAL();
        EXPECT_TRUE(waiter.finishes_within(2000));
        EXPECT_EQ(waiter.result, 0);
    }

    // With silence deletion the bound is 1200 ms, and it moves at the next test.
    KQ_GAPLESS_SET_USE_SILENCE_DELETION(1);
    EXPECT_EQ(KQ_GAPLESS_CHECK_AND_WAIT(), 1200);
    KQ_GAPLESS_SET_USE_SILENCE_DELETION(0);
    {
        Waiter waiter;
        EXPECT_FALSE(waiter.finishes_within(100));
    }
}

TEST_F(GaplessQueueTest, SignalSentBeforeTheWaitIsKept)
{
    for (int i = 0; i < 8; i++)
        KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk(k100ms, 44100, 16, 2));
    // A flush that lands between the producer's put and its wait still releases it.
    KQ_GAPLESS_SET_SIGNAL();
    {
        Waiter waiter;
        EXPECT_TRUE(waiter.finishes_within(2000));
        EXPECT_EQ(waiter.result, 0);
    }
    // The kept signal is used up by that wait.
    {
        Waiter waiter;
        EXPECT_FALSE(waiter.finishes_within(100));
        KQ_GAPLESS_SET_SIGNAL();
        EXPECT_TRUE(waiter.finishes_within(2000));
    }
}

TEST_F(GaplessQueueTest, ShutdownReleasesAWaitingProducer)
{
    for (int i = 0; i < 8; i++)
        KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk(k100ms, 44100, 16, 2));
    Waiter waiter;
    EXPECT_FALSE(waiter.finishes_within(50));
    kq_gapless_queue_close();
    EXPECT_TRUE(waiter.finishes_within(2000));
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT(), 0);
}

TEST_F(GaplessQueueTest, ClosedQueueRefusesSafely)
{
    kq_gapless_queue_close();
    kq_gapless_pcm_chunk* chunk = pcm_chunk(k100ms, 44100, 16, 2);
    EXPECT_EQ(KQ_GAPLESS_PUT_PCM_BUFFER(chunk), 0);
    kq_gapless_free_pcm_buffer(chunk);  // not queued: still the caller's
    EXPECT_EQ(KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 3, 0), 0);
    EXPECT_EQ(KQ_GAPLESS_CHECK_AND_WAIT(), 700);
    EXPECT_EQ(KQ_GAPLESS_PEEK_TAIL_ITEM(), nullptr);
    EXPECT_EQ(KQ_GAPLESS_REMOVE_TAIL_ITEM(), 0);
    EXPECT_EQ(kq_gapless_remove_head_item(), 0);
    EXPECT_EQ(kq_gapless_take_head_item(), nullptr);
    KQ_GAPLESS_SET_SIGNAL();
    KQ_GAPLESS_SET_PAUSE(1);
    KQ_GAPLESS_SET_PAUSE(0);
    KQ_GAPLESS_CLEAR_PCM_BUFFER_ALL();
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT(), 0);
}

TEST_F(GaplessQueueTest, TailAndHeadRemovalKeepTheLinks)
{
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 1, 0);
    KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk(k100ms, 44100, 16, 2));
    KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk(k100ms / 2, 44100, 16, 2));
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, 1, 0);
    ASSERT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(), 150);

    EXPECT_EQ(KQ_GAPLESS_REMOVE_TAIL_ITEM(), 1);  // the end marker
    EXPECT_EQ(KQ_GAPLESS_PEEK_TAIL_ITEM()->chunk->duration_ms, 50);
    EXPECT_EQ(KQ_GAPLESS_REMOVE_TAIL_ITEM(), 1);
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(), 100);
    EXPECT_EQ(kq_gapless_peek_head_type(), PCM_PLAYING_START);
    EXPECT_EQ(kq_gapless_remove_head_item(), 1);
    EXPECT_EQ(kq_gapless_peek_head_type(), PCM_PLAYING_DATA);
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT(), 1);

    // Removing the only entry leaves an empty queue that takes new entries.
    EXPECT_EQ(KQ_GAPLESS_REMOVE_TAIL_ITEM(), 1);
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT(), 0);
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(), 0);
    EXPECT_EQ(KQ_GAPLESS_PEEK_TAIL_ITEM(), nullptr);
    EXPECT_EQ(kq_gapless_peek_head_type(), -1);
    EXPECT_EQ(KQ_GAPLESS_REMOVE_TAIL_ITEM(), 0);
    EXPECT_EQ(kq_gapless_remove_head_item(), 0);
    EXPECT_EQ(KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 2, 0), 1);
    EXPECT_EQ(kq_gapless_peek_head_type(), PCM_PLAYING_START);
}

TEST_F(GaplessQueueTest, TakeHandsOutEntriesInOrderMarkedInUse)
{
    for (int db = 1; db <= 3; db++)
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, db, 0);
    KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk(k100ms, 44100, 16, 2));
    for (int db = 1; db <= 3; db++) {
        kq_gapless_queue_entry* entry = kq_gapless_take_head_item();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->chunk->db_index, db);
        EXPECT_EQ(entry->in_use.load(), 1);
        kq_gapless_free_queue_entry(entry);
    }
    kq_gapless_queue_entry* last = kq_gapless_take_head_item();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(), 0);
    // The taken entry has left the queue: no tail to peek or remove.
    EXPECT_EQ(KQ_GAPLESS_PEEK_TAIL_ITEM(), nullptr);
    EXPECT_EQ(KQ_GAPLESS_REMOVE_TAIL_ITEM(), 0);
    kq_gapless_free_queue_entry(last);
    EXPECT_EQ(kq_gapless_take_head_item(), nullptr);
}

TEST_F(GaplessQueueTest, FullClearKeepsThePauseAndReleasesOnlyAPlayWhoseStartMarkerItDiscards)
{
    dsp_leave_history();
    KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(1);
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(1);
    KQ_GAPLESS_SET_CURRENT_PLAYING_TIME(12345);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 1, 0);
    KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk(k100ms, 44100, 16, 2));

    audio_dec_process_take_command_gate();
    audio_dec_process_command_play_locked = 1;
    KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY();
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT(), 0);
    EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(), 0);
    EXPECT_EQ(KQ_GAPLESS_GET_CURRENT_PLAYING_TIME(), 0);
    EXPECT_EQ(KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(), 0);
    EXPECT_EQ(kq_gapless_get_pause_flag(), 1);
    EXPECT_TRUE(dsp_has_history()) << "a clear of the gapless part keeps the effect state";
    EXPECT_EQ(audio_dec_process_command_play_locked.load(), 0);
    EXPECT_TRUE(gate_free_within(2000)) << "the play's gate was given back";

    // A clear gives the gate back only when a play holds it.
    audio_dec_process_take_command_gate();
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 1, 0);
    dsp_leave_history();
    KQ_GAPLESS_CLEAR_PCM_BUFFER_ALL();
    EXPECT_FALSE(dsp_has_history()) << "the full clear clears the effect state";
    EXPECT_FALSE(gate_free_within(100)) << "a command that is not a play keeps it";
    audio_dec_process_give_command_gate();

    // A play that clears the open track's PCM before its own marker is queued keeps it.
    audio_dec_process_take_command_gate();
    audio_dec_process_command_play_locked = 1;
    KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk(k100ms, 44100, 16, 2));
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, 1, 0);
    KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY();
    EXPECT_EQ(audio_dec_process_command_play_locked.load(), 1);
    EXPECT_FALSE(gate_free_within(100)) << "no start marker was discarded";
    audio_dec_process_command_play_locked = 0;
    audio_dec_process_give_command_gate();
    dsp_all_off();
}

TEST_F(GaplessQueueTest, SharedStateSettersAndGetters)
{
    KQ_GAPLESS_SET_CURRENT_PLAYING_TIME(4000);
    KQ_GAPLESS_SET_CURRENT_PLAYING_TIME(-1);  // ignored
    EXPECT_EQ(KQ_GAPLESS_GET_CURRENT_PLAYING_TIME(), 4000);
    KQ_GAPLESS_SET_CURRENT_PLAYING_TIME((int64_t{1} << 32) + 5);  // the low 32 bits are read
    EXPECT_EQ(KQ_GAPLESS_GET_CURRENT_PLAYING_TIME(), 5);

    KQ_GAPLESS_SET_PAUSE(1);
    EXPECT_EQ(kq_gapless_get_pause_flag(), 1);
    KQ_GAPLESS_SET_PAUSE(0);
    EXPECT_EQ(kq_gapless_get_pause_flag(), 0);

    EXPECT_EQ(KQ_GAPLESS_SET_USE_SILENCE_DELETION(1), 1);
    EXPECT_EQ(kq_gapless_queue_threshold(), 1200);
    EXPECT_EQ(KQ_GAPLESS_SET_USE_SILENCE_DELETION(0), 0);
    EXPECT_EQ(kq_gapless_queue_threshold(), 700);

    // No open track: nothing long enough to cut.
    EXPECT_EQ(KQ_GAPLESS_CHECK_TO_DELETE_SILENT_PCM(), 0);
    // The forwarder reaches the tail cut: nothing queued to cut, and the next
    // track's leading cut is asked for.
    KQ_GAPLESS_SET_USE_SILENCE_DELETION(1);
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
    KQ_GAPLESS_DELETE_SILENT_PCM_FROM_END(11);
    EXPECT_EQ(KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(), 1);
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
    KQ_GAPLESS_SET_USE_SILENCE_DELETION(0);
    unsigned char data[16] = {};
    EXPECT_EQ(KQ_GAPLESS_DELETE_SILENT_PCM_FROM_START(16, data, 16, 1, 16), 0);

    // The level meter shows nothing in native-DSD mode and leaves the outputs alone.
    int l = 9, ls = 9, r = 9, rs = 9;
    KQ_GAPLESS_SET_CURRENT_DSD_BITSTREAM_MODE(1);
    KQ_GAPLESS_GET_VOLUME_LEVEL_METER(0, &l, &ls, &r, &rs);
    EXPECT_EQ(l + ls + r + rs, 36);
    KQ_GAPLESS_SET_CURRENT_DSD_BITSTREAM_MODE(0);
    KQ_GAPLESS_GET_VOLUME_LEVEL_METER(0, &l, &ls, &r, &rs);
    EXPECT_EQ(l + ls + r + rs, 0);
}

}  // namespace
