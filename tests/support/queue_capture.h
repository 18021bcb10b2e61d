// Takes the gapless queue's entries as the output thread would, without a
// sound device: the PCM that reached the queue, byte for byte, and every
// chunk's and marker's fields. Like the output thread it takes nothing while
// the queue's pause flag is set. The queue is opened here and closed again.
#pragma once

#include "omx/OMX_Audio.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CapturedEntry {
    int type = 0;           // PCM_PLAYING_DATA, _START or _END
    int result = 0;
    int db_index = 0;
    int length = 0;
    int bytes_to_write = 0;
    int write_offset = 0;
    int64_t timestamp_ms = 0;
    OMX_U32 channels = 0;
    OMX_U32 bits = 0;
    OMX_U32 rate = 0;
    OMX_ENDIANTYPE endian = OMX_EndianLittle;
    int dsd_to_pcm = 0;
    int native_dsd_mode = 0;
    int native_dsd_flag = 0;
};

class QueueCapture {
public:
    QueueCapture();
    ~QueueCapture();
    QueueCapture(const QueueCapture&) = delete;
    QueueCapture& operator=(const QueueCapture&) = delete;

    // Holds the consumer (entries stay queued) until resumed.
    void hold(bool on);
    // Waits until the consumer rests, held or stopped by the pause flag, with
    // the entry it took before (if any) recorded; false after the timeout.
    bool wait_until_resting(std::chrono::seconds timeout = std::chrono::seconds(30));
    // Stops taking entries and closes the queue.
    void stop();

    // The bytes to play of every PCM chunk taken, in order.
    std::string pcm();
    std::vector<CapturedEntry> entries();
    // Forgets what was taken so far.
    void clear();
    // Waits until an entry of this type has been taken `count` times in all.
    bool wait_for(int type, int count = 1, std::chrono::seconds timeout = std::chrono::seconds(30));
    int count_of(int type);

private:
    void run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::string pcm_;
    std::vector<CapturedEntry> entries_;
    std::atomic<bool> running_{true};
    std::atomic<bool> held_{false};
    std::atomic<bool> resting_{false};
    std::thread thread_;
};
