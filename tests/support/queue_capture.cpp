/*
 * A background thread drains the gapless queue in place of the output thread and copies each
 * entry's fields and PCM for tests to read. The constructor opens the queue before the thread
 * starts, and stop() joins the thread before closing the queue. lock_ guards the copies, changed_
 * wakes wait_for(), and the atomics carry hold, rest and stop between the threads.
 */
#include "tests/support/queue_capture.h"
#include "tests/support/wait_until.h"

#include "playback/output/gapless_queue.h"

QueueCapture::QueueCapture()
{
    kq_gapless_queue_open();
    thread_ = std::thread([this] { run(); });
}

QueueCapture::~QueueCapture() { stop(); }

void QueueCapture::hold(bool on) { held_ = on; }

void QueueCapture::stop()
{
    // The exchange lets one call alone join and close, so the destructor may follow an explicit
    // stop().
    if (!running_.exchange(false))
        return;
    thread_.join();
    kq_gapless_queue_close();
}

void QueueCapture::run()
{
    while (running_) {
        // The queue's pause flag holds the consumer, as it holds the output
        // thread. Cleared before the flags are read: a hold set after that
        // read waits for the next round.
        resting_ = false;
        bool wait = held_ || kq_gapless_get_pause_flag() != 0;
        kq_gapless_queue_entry* entry = wait ? nullptr : kq_gapless_take_head_item();
        if (entry == nullptr) {
            // An empty queue alone does not count as resting; a hold or the pause flag must have
            // caused the idle round.
            resting_ = wait;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const kq_gapless_pcm_chunk* chunk = entry->chunk;
        // All that is needed is copied before the entry is freed below; it is not touched
        // afterwards.
        CapturedEntry e;
        e.type = chunk->type;
        e.result = chunk->result;
        e.db_index = chunk->db_index;
        e.length = chunk->length;
        e.bytes_to_write = chunk->bytes_to_write;
        e.write_offset = chunk->write_offset;
        e.timestamp_ms = chunk->timestamp_ms;
        if (chunk->pcm_info != nullptr) {
            e.channels = chunk->pcm_info->nChannels;
            e.bits = chunk->pcm_info->nBitPerSample;
            e.rate = chunk->pcm_info->nSamplingRate;
            e.endian = chunk->pcm_info->eEndian;
        }
        e.dsd_to_pcm = chunk->dsd_to_pcm;
        e.native_dsd_mode = chunk->native_dsd_mode;
        e.native_dsd_flag = chunk->native_dsd_flag;
        {
            // Bytes and fields are recorded under one lock, so a waiter that sees an entry also
            // finds its PCM. With write_offset 100 and 400 bytes to write, bytes 100 to 499 are
            // kept.
            std::lock_guard<std::mutex> guard(lock_);
            if (chunk->type == PCM_PLAYING_DATA && chunk->data != nullptr && chunk->bytes_to_write > 0)
                pcm_.append(static_cast<const char*>(chunk->data) + chunk->write_offset,
                            static_cast<size_t>(chunk->bytes_to_write));
            entries_.push_back(e);
        }
        changed_.notify_all();
        kq_gapless_free_queue_entry(entry);
        kq_gapless_signal_producer();
    }
}

bool QueueCapture::wait_until_resting(std::chrono::seconds timeout)
{
    return wait_until([this] { return resting_.load(); },
                      static_cast<int>(std::chrono::milliseconds(timeout).count()));
}

std::string QueueCapture::pcm()
{
    std::lock_guard<std::mutex> guard(lock_);
    return pcm_;
}

std::vector<CapturedEntry> QueueCapture::entries()
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
}

void QueueCapture::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    pcm_.clear();
    entries_.clear();
}

int QueueCapture::count_of(int type)
{
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const CapturedEntry& e : entries_)
        n += e.type == type ? 1 : 0;
    return n;
}

bool QueueCapture::wait_for(int type, int count, std::chrono::seconds timeout)
{
    std::unique_lock<std::mutex> guard(lock_);
    // The count covers the whole record, so entries taken before the call satisfy it at once, and
    // clear() starts it again from zero.
    return changed_.wait_for(guard, timeout, [&] {
        int n = 0;
        for (const CapturedEntry& e : entries_)
            n += e.type == type ? 1 : 0;
        return n >= count;
    });
}
