/*
 * Turns a disc image's sectors into playable output, up to two frames per call: packets are joined
 * into a frame, a DST frame is unpacked, and the DSD is converted to PCM or packed as native
 * words. Opening reads the TOC, sizes the buffers, seeks to time 0 and starts a helper thread; a
 * get-frame call gives that thread the first frame of a pair and decodes the second itself.
 * Sector, frame, slot and decoder state is module-wide, so one stream is open at a time and its
 * calls must not overlap. Teardown stops the thread before freeing what it uses.
 */
#include "common_api/cdk/src/container/audio/sacd_dmx.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/dsd_reader.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "common_api/cdk/src/container/audio/dst_decoder.h"
#include "common_api/cdk/src/container/audio/sacd_dsdpcm_converter.h"
#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"
#include "system/settings/setting.h"
#include "system/base/thread_sched.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <climits>
#include <initializer_list>
#include <cstring>

sacd_audio_sector sacd_m_audio_sector;
sacd_frame sacd_m_frame;
int sacd_is_native_dsd_mode = 0;
// Counts frames, not calls, that are still to be silenced: the 2 set by a PCM open covers the
// first call's pair.
int sacd_mute_frame_cnt_for_seek = 0;
std::atomic<int> sacd_dec_thread_state{0};
// Pause between two polls of the decode thread, so a job may wait about this long before it is
// picked up.
int sacd_dec_thread_sleep_us = 1000;
int sacd_dmx_inited = 0;
// The SACD converter's record (the variable hides the type's name below).
struct sacd_dsd_dec sacd_dsd_dec;

namespace {

// One frame lasts 1/75 s, so a channel has 2822400 / 75 = 37632 bits, or 4704 bytes.
constexpr uint32_t kSacdFrameBytesPerChannel = 4704;  // 588 x 64 bits

uint8_t sacd_m_sector_buffer[2064];
uint8_t* sacd_m_buffer = sacd_m_sector_buffer;
// Start of the current packet's payload in the sector buffer. Skipped packets must advance it too,
// or the following ones would be read from the wrong place.
uint32_t sacd_m_buffer_offset = 0;
int sacd_m_packet_info_idx = 0;
// Nonzero marks the frame in assembly as damaged: it is then reported as kind -1 and the rest of
// its sector is dropped.
int sacd_m_sector_bad_reads = 0;
// Slot 0 is the one handed to the decode thread. Slot 1 is decoded by the caller and never becomes
// busy.
sacd_frame_slot sacd_frame_slots[2];
pthread_t sacd_dec_thread_tid;
DstDecoderHandle* dst_decoder = nullptr;

// The header byte holds both counts and the DST flag: 0x45 gives 2 packets, 1 frame info and flag
// 1. A 3-bit count is at most 7, which is the size of the arrays it indexes.
int packet_count() { return sacd_m_audio_sector.header >> 5; }
int frame_info_count() { return (sacd_m_audio_sector.header >> 2) & 7; }
bool packet_frame_start(uint16_t info) { return (info & 1) != 0; }
int packet_data_type(uint16_t info) { return (info >> 2) & 7; }
uint32_t packet_length(uint16_t info) { return info >> 5; }

// Takes less than one second: nanosleep rejects a nanosecond part of 1000000000 or more. A signal
// may end the sleep early, which the callers tolerate because they check their condition again in
// a loop.
void sleep_us(int us)
{
    timespec ts{0, static_cast<long>(us) * 1000};
    nanosleep(&ts, nullptr);
}

// The acquire load pairs with the thread's release store, so once this returns the decoded DSD is
// visible to the caller. It needs a running decode thread, as nothing else clears a busy slot
// during playback.
void wait_slot_free(int k)
{
    while (sacd_frame_slots[k].busy.load(std::memory_order_acquire) != 0)
        sleep_us(1000);
}

// The sector header, the packet position and the whole frame in assembly.
void reset_sector_state()
{
    // A zero header means zero packets, so the next read_frame call has to fetch a fresh sector.
    std::memset(&sacd_m_audio_sector, 0, sizeof sacd_m_audio_sector);
    sacd_m_packet_info_idx = 0;
    sacd_m_buffer_offset = 0;
    std::memset(&sacd_m_frame, 0, sizeof sacd_m_frame);
}

// Hands out the frame in assembly (copied when it fits).
void hand_out(uint8_t* dst, int capacity, int* size, int* kind)
{
    // The size is reported even when the frame was too large to copy; the raised bad-read count
    // then turns the kind into -1.
    if (sacd_m_frame.size > static_cast<uint32_t>(capacity))
        ++sacd_m_sector_bad_reads;
    else
        std::memcpy(dst, sacd_m_frame.data, sacd_m_frame.size);
    *size = static_cast<int>(sacd_m_frame.size);
    *kind = sacd_m_sector_bad_reads != 0 ? -1 : sacd_m_frame.dst_flag ? 1 : 0;
    sacd_m_frame.started = 0;
}

// Reads from wherever the file stands, so the file position and current_sector must agree; the
// seek sets both. The sector number advances on a failed read as well, which lets a run of
// unreadable sectors still reach the end of the area.
bool read_sector(sacd_dmx_ctx* ctx)
{
    sacd_m_packet_info_idx = 0;
    sacd_m_buffer_offset = 0;
    size_t got = ctx->callbacks->fread_fn(sacd_m_buffer, 1, SACD_LSN_SIZE, ctx->file);
    ++ctx->current_sector;
    if (got != static_cast<size_t>(SACD_LSN_SIZE)) {
        // Without this the previous sector's header would stay in force and its packets would be
        // taken from a partly overwritten buffer.
        std::memset(&sacd_m_audio_sector, 0, sizeof sacd_m_audio_sector);
        return false;
    }
    sacd_m_audio_sector.header = sacd_m_buffer[0];
    int packets = packet_count();
    uint32_t at = 1;
    // The two big-endian bytes hold start flag, type and an 11-bit length from the top down; they
    // are repacked with the flag lowest. Bytes 0x94 0x00 become 0x8009: start 1, type 2, length
    // 1024.
    for (int i = 0; i < packets; ++i, at += 2)
        sacd_m_audio_sector.packet_info[i] =
            static_cast<uint16_t>((sacd_m_buffer[at] >> 7) | (sacd_m_buffer[at] & 0x38) >> 1 |
                                  ((sacd_m_buffer[at] & 7) << 8 | sacd_m_buffer[at + 1]) << 5);
    // The entry size depends on the DST flag and decides where the payload begins: header 0x45
    // puts it at 1 + 2 x 2 + 1 x 4 = 9.
    int info_bytes = (sacd_m_audio_sector.header & 1) != 0 ? 4 : 3;
    for (int i = 0; i < frame_info_count(); ++i, at += static_cast<uint32_t>(info_bytes))
        std::memcpy(sacd_m_audio_sector.frame_info[i], sacd_m_buffer + at, static_cast<size_t>(info_bytes));
    sacd_m_buffer_offset = at;
    return true;
}

// Serves two kinds of request by polling: the DST frame in slot 0 and the converter's share of a
// conversion. Each is cleared only after its work is done, since the cleared flag tells the other
// side that the result is ready.
void* sacd_dec_thread(void*)
{
    sacd_dec_thread_state.store(1, std::memory_order_release);
    while (sacd_dec_thread_state.load(std::memory_order_acquire) != 2) {
        sacd_frame_slot& s = sacd_frame_slots[0];
        if (s.busy.load(std::memory_order_acquire) != 0) {
            if (dst_decoder != nullptr)
                dst_decoder_decode_mt_2(dst_decoder, s.dst_input, s.dst_input_len, &s.dsd_output, &s.dsd_output_len, 0);
            // Cleared even when there is no decoder, so that a waiting caller cannot hang.
            s.busy.store(0, std::memory_order_release);
        }
        if (sacd_dsd_dec.start_decoding.load(std::memory_order_acquire) != 0) {
            sacd_dsddec_decode_r(&sacd_dsd_dec);
            sacd_dsd_dec.start_decoding.store(0, std::memory_order_release);
        }
        sleep_us(sacd_dec_thread_sleep_us);
    }
    sacd_dec_thread_state.store(3, std::memory_order_release);
    return nullptr;
}

// Also undoes a half-finished open: the context was zeroed, so buffers not yet allocated are null
// and are skipped. The callbacks are used up to the last step and must still exist here.
void release(sacd_dmx_ctx* ctx, void** handle)
{
    sacd_dmx_inited = 0;
    // Comes before the frees below because the thread works on the decoder, the converter and the
    // frame buffers.
    sacd_dec_thread_destroy();
    const AudioDmxCallbacks* cb = ctx->callbacks;
    sacd_scarletbook_free(ctx);
    if (ctx->file != nullptr)
        cb->fclose_fn(ctx->file);
    for (uint8_t* p : {ctx->frame_input_buffer, ctx->frame_output_buffer, ctx->output_buffer})
        if (p != nullptr)
            cb->free_fn(p);
    // A converter set up for this stream ends with it, open failure or close.
    if (!sacd_is_native_dsd_mode && dsdpcm_conv_mode >= 0) {
        sacd_dsdpcm_converter_close(&sacd_dsd_dec);
        dsdpcm_conv_mode = -1;
    }
    if (dst_decoder != nullptr)
        dst_decoder_destroy_mt(dst_decoder);
    dst_decoder = nullptr;
    // The slots point into buffers just freed, and a leftover busy flag would make the next
    // stream's thread decode from them.
    for (sacd_frame_slot& s : sacd_frame_slots) {
        s.busy.store(0, std::memory_order_relaxed);
        s.dst_input = s.dsd_output = nullptr;
        s.dst_input_len = s.dsd_output_len = 0;
    }
    cb->free_fn(ctx);
    if (handle != nullptr)
        *handle = nullptr;
}

// Bytes of frame input per slot: a DST area may carry a plain DST frame, one
// byte longer than the DSD it holds.
uint32_t input_capacity(const sacd_dmx_ctx* ctx) { return ctx->frame_bytes + (ctx->frame_format == 0 ? 1u : 0u); }

}  // namespace

// Milliseconds of the system clock cut to 32 bits, so the value wraps about every 49.7 days.
// Unsigned subtraction of two ticks still gives the right distance across one wrap; setting the
// clock shifts the value.
uint32_t sacd_get_tick()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

// For stereo output the factor is output_rate / 44100, so rates must be multiples of 44100 to stay
// exact. A stereo frame of 9408 DSD bytes gives 4704 x 1 = 4704 PCM bytes at 44100 Hz and 4704 x 4
// = 18816 at 176400 Hz.
uint64_t sacd_get_output_pcm_size_by_dsd_size(const sacd_dmx_ctx* ctx, uint64_t dsd_bytes)
{
    return dsd_bytes / ctx->channels * (uint64_t{ctx->output_channels} * ctx->output_rate * 32 / 2822400);
}

// 352800 is the DSD byte rate of one channel, so the first factor is DSD bytes per PCM sample: 8
// at 44100 Hz. For stereo, 4704 PCM bytes are 588 samples per channel, and 8 x 2 x 588 = 9408.
uint64_t sacd_get_dsd_size_by_pcm_size(const sacd_dmx_ctx* ctx, uint64_t pcm_bytes)
{
    return (352800 / ctx->output_rate) * ctx->channels * (pcm_bytes / 4 / ctx->output_channels);
}

int sacd_dec_thread_create(sacd_dmx_ctx*, int priority)
{
    sacd_dsd_dec.start_decoding.store(0, std::memory_order_relaxed);
    // Must be set before the thread starts, as the thread overwrites it with 1. A failed create
    // leaves 3 instead, so a later destroy does not join a thread that never existed.
    sacd_dec_thread_state.store(0, std::memory_order_release);
    if (pthread_create(&sacd_dec_thread_tid, nullptr, sacd_dec_thread, nullptr) != 0) {
        sacd_dec_thread_state.store(3, std::memory_order_release);
        return -3;
    }
    pthread_setname_np(sacd_dec_thread_tid, "sacd_dec");
    // The first frame of a pair and the right channel run beside the caller: the other core.
    int cpu = sched_getcpu() == 0 ? 1 : 0;
    kq_sched_set_rr(sacd_dec_thread_tid, priority, "sacd_dec_thread");
    kq_sched_pin_cpu_allowed(sacd_dec_thread_tid, cpu, "sacd_dec_thread");
    // Returning only after the thread has reported itself lets a destroy that follows at once find
    // state 1 and stop it properly.
    while (sacd_dec_thread_state.load(std::memory_order_acquire) == 0)
        sleep_us(1000);
    return 0;
}

void sacd_dec_thread_destroy()
{
    int running = 1;
    // On failure the exchange puts the actual state into `running`. States 0 and 3 have no thread
    // to join, so a destroy before any create, or a second one, does nothing.
    if (sacd_dec_thread_state.compare_exchange_strong(running, 2, std::memory_order_acq_rel))
        pthread_join(sacd_dec_thread_tid, nullptr);
    else if (running == 2)
        pthread_join(sacd_dec_thread_tid, nullptr);
    if (running == 1 || running == 2)
        sacd_dec_thread_state.store(3, std::memory_order_release);
}

// Keeps its place between calls: the sector, the packet index and the frame in assembly are module
// state. The capacity must not exceed the 65536 bytes of sacd_m_frame.data, since assembly is
// bounded by the capacity alone.
int sacd_scarletbook_read_frame(sacd_dmx_ctx* ctx, uint8_t* dst, int* size, int* kind)
{
    const int capacity = *size;
    sacd_m_sector_bad_reads = 0;
    for (;;) {
        if (ctx->current_sector >= ctx->end_sector) {
            // No further start packet will come to close the last frame, so the end of the area
            // does it.
            if (sacd_m_frame.started != 0) {
                hand_out(dst, capacity, size, kind);
                return 1;
            }
            *kind = -1;
            return 0;
        }
        // Drops the partial frame together with the rest of the sector. Assembly resumes at a
        // later frame start, so one damaged spot does not mix two frames.
        if (sacd_m_sector_bad_reads != 0) {
            reset_sector_state();
            *kind = -1;
            return 1;
        }
        if (sacd_m_packet_info_idx >= packet_count()) {
            if (!read_sector(ctx)) {
                ++sacd_m_sector_bad_reads;
                continue;
            }
        }
        while (sacd_m_packet_info_idx < packet_count() && sacd_m_sector_bad_reads == 0) {
            uint16_t info = sacd_m_audio_sector.packet_info[sacd_m_packet_info_idx];
            uint32_t length = packet_length(info);
            if (packet_data_type(info) != 2) {
                sacd_m_buffer_offset += length;
                ++sacd_m_packet_info_idx;
                continue;
            }
            // Packets mark where a frame starts but not where it ends, so a frame is complete only
            // when the next start turns up.
            if (packet_frame_start(info) && sacd_m_frame.started != 0) {
                // The packet stays for the next frame.
                hand_out(dst, capacity, size, kind);
                return 1;
            }
            // After a seek the first packets may belong to the middle of a frame; they are passed
            // over until one starts a frame.
            if (sacd_m_frame.started == 0) {
                if (!packet_frame_start(info)) {
                    sacd_m_buffer_offset += length;
                    ++sacd_m_packet_info_idx;
                    continue;
                }
                sacd_m_frame.size = 0;
                sacd_m_frame.started = 1;
                sacd_m_frame.dst_flag = sacd_m_audio_sector.header & 1;
            }
            // Both ends are checked: the frame must fit the caller's buffer and the payload must
            // lie inside the sector. A damaged length therefore counts as a bad read instead of
            // being copied.
            if (sacd_m_frame.size + length > static_cast<uint32_t>(capacity) ||
                sacd_m_buffer_offset + length > static_cast<uint32_t>(SACD_LSN_SIZE)) {
                ++sacd_m_sector_bad_reads;
            } else {
                std::memcpy(sacd_m_frame.data + sacd_m_frame.size, sacd_m_buffer + sacd_m_buffer_offset, length);
                sacd_m_frame.size += length;
            }
            sacd_m_buffer_offset += length;
            ++sacd_m_packet_info_idx;
        }
    }
}

// Finds the track holding the target, then interpolates linearly between the track's first sector
// and the next track's. The sector is thus an estimate when frames vary in size, and the reported
// time is derived from it.
void sacd_scarletbook_seek_by_time_ms(sacd_dmx_ctx* ctx, uint32_t target)
{
    int k = sacd_m_sb.stereo_area_index;
    const sacd_scarletbook_area& area = sacd_m_sb.areas[k < 0 ? 0 : k];
    const sacd_area_toc* a = area.area_toc;
    const sacd_area_tracklist_offset* tl1 = area.track_list_1;
    const sacd_area_tracklist_time* tl2 = area.track_list_2;
    auto time_of = [&](int i) { return sacd_scarletbook_time_to_ms(tl2->start[i][0], tl2->start[i][1], tl2->start[i][2]); };
    // Track list entries are kept inside the area: a start outside it would
    // play TOC sectors as audio.
    auto inside = [&](uint64_t sector) {
        uint64_t lo = ctx->first_sector, hi = uint64_t{ctx->end_sector} + 1;
        return sector < lo ? lo : sector > hi ? hi : sector;
    };
    int count = a != nullptr ? a->track_count : 0;
    uint64_t start_sector = ctx->first_sector;
    uint64_t start_time = 0;
    int track = 0;
    bool last = true;
    // Without both track lists, or with fewer than two tracks, the whole area is treated as one
    // span from time 0 to the duration.
    if (count >= 2 && tl1 != nullptr && tl2 != nullptr) {
        last = false;
        // Track 0 counts from the area's first sector and time 0, not from its list entry, so a
        // target before track 1 needs no lookup.
        if (target >= time_of(1)) {
            track = 1;
            for (int i = 2; i < count; ++i)
                if (time_of(i) <= target)
                    track = i;
            start_sector = inside(tl1->track_start_lsn[track]);
            start_time = time_of(track);
            last = track == count - 1;
        }
    }
    uint64_t end_sector, end_time;
    if (last) {
        end_sector = inside(uint64_t{a != nullptr ? a->track_end : 0} + 1);
        end_time = ctx->duration;
    } else {
        end_sector = inside(tl1->track_start_lsn[track + 1]);
        end_time = time_of(track + 1);
    }
    uint64_t span_sectors = end_sector > start_sector ? end_sector - start_sector : 0;
    uint64_t span_time = end_time > start_time ? end_time - start_time : 0;
    uint64_t along = target > start_time ? target - start_time : 0;
    // Rounds down to a whole sector: 4000 sectors over 30000 ms with a target 10001 ms in give
    // offset 1333. A target past the duration is not clamped, so the offset can run beyond the
    // span.
    uint64_t offset = span_time != 0 ? span_sectors * along / span_time : 0;
    uint64_t sector = start_sector + offset;
    ctx->current_sector = sector > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sector);
    // Converted back from the rounded offset, so the time matches the sector actually reached:
    // 30000 x 1333 / 4000 is 9997 ms, not the 10001 asked for.
    uint64_t time = span_sectors != 0 ? start_time + span_time * offset / span_sectors : start_time;
    ctx->seek_base_time = ctx->time = static_cast<uint32_t>(time);
    ctx->frames_since_seek = 0;
    ctx->callbacks->fseek64_fn(ctx->file, static_cast<int64_t>(uint64_t{ctx->current_sector} * ctx->sector_size), SEEK_SET);
    // Leftover packets and a partial frame from the old position would otherwise be joined to data
    // from the new one.
    reset_sector_state();
}

int sacd_dmx_open(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    return sacd_dmx_open_at(handle, init, info, setting_GetDSDOutFreq());
}

// Sets up in dependency order, and the handle stays null until everything has succeeded. Once the
// file is open, failures go through `fail`, which releases whatever exists so far.
int sacd_dmx_open_at(void** handle, AudioDmxInit* init, AudioDmxInfo* info, int dsd_out_freq)
{
    if (handle == nullptr)
        return AUDIO_DMX_FAILURE;
    *handle = nullptr;
    if (init == nullptr || info == nullptr || init->path == nullptr)
        return AUDIO_DMX_FAILURE;
    const AudioDmxCallbacks* cb = &init->cb;
    if (cb->malloc_fn == nullptr || cb->free_fn == nullptr || cb->fopen_fn == nullptr || cb->fread_fn == nullptr ||
        cb->fseek_fn == nullptr || cb->fclose_fn == nullptr || cb->fseek64_fn == nullptr || cb->ftell64_fn == nullptr)
        return AUDIO_DMX_FAILURE;
    // One stream at a time: the module state is single.
    if (sacd_dmx_inited != 0)
        return AUDIO_DMX_FAILURE;
    // Read once per open: buffer sizes, the codec tag and the converter's setup all depend on it,
    // so it must stay the same for the stream's life.
    sacd_is_native_dsd_mode = setting_GetDSDOutputMode() == 1 ? 1 : 0;
    // Tells release that no converter is set up yet, should the open fail before that point.
    dsdpcm_conv_mode = -1;
    auto* ctx = static_cast<sacd_dmx_ctx*>(cb->malloc_fn(sizeof(sacd_dmx_ctx)));
    if (ctx == nullptr)
        return AUDIO_DMX_FAILURE;
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    // Only the address is kept, so the caller's init record must outlive the stream.
    ctx->callbacks = cb;
    ctx->file = cb->fopen_fn(init->path, "rb");
    if (ctx->file == nullptr) {
        cb->free_fn(ctx);
        return AUDIO_DMX_FAILURE;
    }
    sacd_m_sb = sacd_scarletbook{};
    cb->fseek_fn(ctx->file, 0, SEEK_END);
    ctx->file_size = cb->ftell64_fn(ctx->file);
    cb->fseek_fn(ctx->file, 0, SEEK_SET);
    auto fail = [&](int result) {
        release(ctx, nullptr);
        return result;
    };
    if (ctx->file_size < 0)
        return fail(AUDIO_DMX_FAILURE);
    if (sacd_scarletbook_read(ctx) != 0)
        return fail(AUDIO_DMX_UNSUPPORTED);
    uint32_t track_start = sacd_scarletbook_get_track_start_lsn();
    uint32_t track_end = sacd_scarletbook_get_track_end_sn();
    // An end at or before the start has no audio (and would wrap the seek span).
    if (track_end <= track_start)
        return fail(AUDIO_DMX_UNSUPPORTED);
    // The area ends at the file's last whole sector: reading past it would fail
    // sector by sector up to an end the file does not have.
    uint64_t file_sectors = static_cast<uint64_t>(ctx->file_size) / SACD_LSN_SIZE;
    uint32_t end = track_end < file_sectors ? track_end : static_cast<uint32_t>(file_sectors);
    if (end <= track_start)
        return fail(AUDIO_DMX_UNSUPPORTED);
    ctx->frame_format = static_cast<uint16_t>(sacd_scarletbook_get_frame_format());
    // The higher rate needs all three conditions; a DST area gets 44100 Hz whatever the setting.
    // Per frame, 176400 / 75 = 2352 samples x 2 channels x 4 bytes = 18816, and 588 x 8 = 4704 at
    // the lower rate.
    if (!sacd_is_native_dsd_mode && ctx->frame_format != 0 && dsd_out_freq != 0) {
        ctx->output_rate = 176400;
        ctx->pcm_bytes_per_frame = 18816;
        ctx->pcm_samples_per_frame = 2352;
    } else {
        ctx->output_rate = 44100;
        ctx->pcm_bytes_per_frame = 4704;
        ctx->pcm_samples_per_frame = 588;
    }
    ctx->output_channels = 2;
    ctx->output_bits = 24;
    ctx->output_block_align = 8;
    ctx->sector_size = SACD_LSN_SIZE;
    sacd_m_sector_bad_reads = 0;
    ctx->first_sector = track_start;
    ctx->end_sector = end;
    ctx->sector_count = end - track_start;
    ctx->channels = static_cast<uint16_t>(sacd_scarletbook_get_channel_count());
    ctx->frame_bytes = ctx->channels * kSacdFrameBytesPerChannel;
    // The same stride places the second frame in sacd_dmx_get_frame, so both must take it from
    // input_capacity. For stereo it is 9409 bytes with DST and 9408 without.
    uint32_t stride = input_capacity(ctx);
    ctx->frame_input_buffer = static_cast<uint8_t*>(cb->malloc_fn(2 * stride));
    ctx->frame_output_buffer = static_cast<uint8_t*>(cb->malloc_fn(2 * ctx->frame_bytes));
    ctx->output_buffer = static_cast<uint8_t*>(
        cb->malloc_fn(sacd_is_native_dsd_mode ? 4 * ctx->frame_bytes : 2 * ctx->pcm_bytes_per_frame));
    if (ctx->frame_input_buffer == nullptr || ctx->frame_output_buffer == nullptr || ctx->output_buffer == nullptr)
        return fail(AUDIO_DMX_FAILURE);
    // A first DST frame that cannot be unpacked plays silence, not stale memory.
    std::memset(ctx->frame_output_buffer, kDsdIdleByte, 2 * ctx->frame_bytes);
    ctx->output_bit_rate = ctx->output_channels * ctx->output_rate * 32;
    ctx->duration = sacd_scarletbook_get_duration_ms();
    // Needs the sector range, the sector size and the duration set above; it also moves the file
    // from the TOC to the first audio sector.
    sacd_scarletbook_seek_by_time_ms(ctx, 0);
    if (ctx->frame_format == 0 && dst_decoder == nullptr) {
        if (dst_decoder_create_mt(&dst_decoder, 2) != 0 ||
            dst_decoder_init_mt(dst_decoder, ctx->channels, 2822400, SACD_FRAMES_PER_SECOND) != 0)
            return fail(AUDIO_DMX_FAILURE);
    }
    if (sacd_is_native_dsd_mode) {
        sacd_mute_frame_cnt_for_seek = 0;
    } else {
        sacd_mute_frame_cnt_for_seek = 2;
        if (sacd_dsdpcm_converter_init(&sacd_dsd_dec, ctx->channels, 2822400, ctx->output_rate) < 0)
            return fail(AUDIO_DMX_FAILURE);
    }
    // Comes after the decoder and the converter are ready, because the thread may use both as soon
    // as it runs.
    if (sacd_dec_thread_create(ctx, 5) != 0)
        return fail(AUDIO_DMX_FAILURE);
    info->file_size = ctx->file_size > INT32_MAX ? INT32_MAX : static_cast<int>(ctx->file_size);
    info->duration = static_cast<int>(ctx->duration);
    info->sample_rate = static_cast<int>(ctx->output_rate);
    info->bits_per_sample = 24;
    bool dst = ctx->frame_format == 0;
    if (sacd_is_native_dsd_mode) {
        info->codec_tag = cdk_fourcc(dst ? "ISO4" : "ISO3");
        info->channels = 4;
        info->block_align = 16;
    } else {
        info->codec_tag = cdk_fourcc(dst ? "ISO2" : "ISO1");
        info->channels = 2;
        info->block_align = 8;
    }
    info->extra_data = nullptr;
    info->extra_size = 0;
    // Describes the DSD source, unlike the output rate reported above: stereo gives 2 x 2822400 =
    // 5644800.
    info->bitrate = static_cast<int>(ctx->channels * 2822400u);
    *handle = ctx;
    sacd_dmx_inited = 1;
    return AUDIO_DMX_OK;
}

// Collects up to two frames, then converts them in playing order into one output block. Damaged
// frames are skipped rather than returned, so a call may move over several of them before it has
// its pair.
int sacd_dmx_get_frame(sacd_dmx_ctx* ctx, AudioDmxOutput* out)
{
    if (out == nullptr)
        return AUDIO_DMX_FAILURE;
    if (ctx->current_sector >= ctx->end_sector) {
        out->last_frame = 1;
        return AUDIO_DMX_END_OF_FILE;
    }
    const uint32_t stride = input_capacity(ctx);
    const uint8_t* source[2] = {};
    int frames = 0;
    for (int k = 0; k < 2; ++k) {
        uint8_t* in = ctx->frame_input_buffer + k * stride;
        int size = 0, kind = -1;
        bool ended = false;
        for (;;) {
            // Set again on every try, because the read replaces the capacity with the frame's
            // size.
            size = static_cast<int>(stride);
            if (sacd_scarletbook_read_frame(ctx, in, &size, &kind) == 0) {
                ended = true;
                break;
            }
            // A plain frame is whole or it is damaged: a short one would leave
            // the previous call's bytes in the rest of its buffer.
            if (kind != -1 && size != 0 && (kind == 1 || static_cast<uint32_t>(size) == ctx->frame_bytes))
                break;
        }
        // An area of an odd frame count ends inside a pair: its last frame
        // is handed out alone rather than lost.
        if (ended)
            break;
        ++frames;
        sacd_frame_slot& s = sacd_frame_slots[k];
        if (kind == 1) {
            // A frame is never rewritten while the decode thread decodes it.
            wait_slot_free(k);
            // The slot is filled before busy is raised; the release store then makes these fields
            // visible to the thread.
            s.dst_input = in;
            s.dst_input_len = size;
            s.dsd_output = ctx->frame_output_buffer + k * ctx->frame_bytes;
            if (k == 0)
                s.busy.store(1, std::memory_order_release);
            else if (dst_decoder != nullptr)
                dst_decoder_decode_mt_2(dst_decoder, s.dst_input, s.dst_input_len, &s.dsd_output, &s.dsd_output_len, 1);
            source[k] = ctx->frame_output_buffer + k * ctx->frame_bytes;
        } else {
            // Each frame's own kind picks its buffer, also in a pair of mixed kinds.
            source[k] = in;
        }
    }
    if (frames == 0) {
        out->last_frame = 1;
        return AUDIO_DMX_END_OF_FILE;
    }
    uint8_t* pos = ctx->output_buffer;
    int total_words = 0;
    for (int k = 0; k < frames; ++k) {
        // Slot 0 may still be decoding when the caller has finished slot 1. This wait also ensures
        // that the thread holds no frame once the call returns, so a seek or the next call may
        // reuse the buffers.
        wait_slot_free(k);
        int words;
        if (sacd_is_native_dsd_mode)
            words = static_cast<int>(dsd_pack_native_words(source[k], reinterpret_cast<uint32_t*>(pos), ctx->frame_bytes));
        else
            words = sacd_dsdpcm_converter_convert(&sacd_dsd_dec, source[k], reinterpret_cast<int32_t*>(pos),
                                                  static_cast<int>(ctx->frame_bytes));
        // A muted frame is still converted and keeps its length; only its samples are zeroed, so
        // playing time is unaffected.
        if (sacd_mute_frame_cnt_for_seek != 0) {
            std::memset(pos, 0, static_cast<size_t>(words) * 4);
            --sacd_mute_frame_cnt_for_seek;
        }
        pos += static_cast<size_t>(words) * 4;
        total_words += words;
    }
    out->data = ctx->output_buffer;
    out->length = total_words * 4;
    // Counts 32-bit words over the whole block, not samples per channel.
    out->samples = total_words;
    out->timestamp = static_cast<int>(ctx->time);
    ctx->frames_since_seek += frames;
    // Computed from the frame total rather than by adding a rounded 13 ms per frame: 3 frames
    // after the base give exactly 40 ms, where repeated adding would give 39.
    ctx->time = ctx->seek_base_time + ctx->frames_since_seek * 1000 / SACD_FRAMES_PER_SECOND;
    out->last_frame = ctx->current_sector >= ctx->end_sector ? 1 : 0;
    return AUDIO_DMX_OK;
}

int sacd_dmx_seek(sacd_dmx_ctx* ctx, const AudioDmxSeek* seek, AudioDmxOutput* out)
{
    if (seek == nullptr)
        return AUDIO_DMX_FAILURE;
    uint32_t target = static_cast<uint32_t>(seek->target);
    // A relative step starts from the next frame's time. Unsigned wrap handles steps back: from
    // 5000 ms, -2000 leads to 3000.
    if (seek->absolute == 0)
        target += ctx->time;
    sacd_scarletbook_seek_by_time_ms(ctx, target);
    if (ctx->current_sector >= ctx->end_sector)
        return AUDIO_DMX_END_OF_FILE;
    // Reports the time reached, which can be a little before the target.
    if (out != nullptr)
        out->timestamp = static_cast<int>(ctx->time);
    // Targets up to 1000 ms leave the mute count as it was, so what remains of the opening silence
    // still applies.
    if (static_cast<int32_t>(target) > 1000)
        sacd_mute_frame_cnt_for_seek = sacd_is_native_dsd_mode ? 0 : 3;
    if (!sacd_is_native_dsd_mode)
        sacd_dsdpcm_converter_preinit();
    return AUDIO_DMX_OK;
}

int sacd_dmx_close(void** handle)
{
    if (handle == nullptr || *handle == nullptr)
        return AUDIO_DMX_FAILURE;
    // Clears the caller's handle as well, so closing it a second time answers failure instead of
    // freeing twice.
    release(static_cast<sacd_dmx_ctx*>(*handle), handle);
    return AUDIO_DMX_OK;
}

namespace {

constexpr DmxReaderOps<sacd_dmx_ctx> sacd_reader = {
    .open = sacd_dmx_open,
    .next_frame = [](sacd_dmx_ctx* ctx, AudioDmxInput*, AudioDmxOutput* out) { return sacd_dmx_get_frame(ctx, out); },
    .seek = sacd_dmx_seek,
    .close = [](sacd_dmx_ctx* ctx) {
        // The table passes the context itself, so a local stands in for the handle, and only this
        // local is cleared.
        void* handle = ctx;
        return sacd_dmx_close(&handle);
    },
};

}  // namespace

int KQ_SACD_DMX(int op, void** handle, void* a, void* b)
{
    return dmx_reader_entry(sacd_reader, op, handle, a, b);
}
