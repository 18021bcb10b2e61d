#include "playback/output/alsa_output.h"

#include "playback/output/vexaura.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

kq_gapless_pcm_info KQ_GAPLESS_PCM_INFO;
kq_gapless_pcm_info KQ_GAPLESS_PCM_INFO_OLD;
kq_gapless_alsa_sync_info KQ_GAPLESS_ALSA_SYNC_INFO;
std::atomic<int> add_zero_padding_before_start{1};

namespace {

constexpr const char* kDeviceName = "kqout";
constexpr int kErrorHardware = static_cast<int>(0x80001009u);
constexpr int kErrorNoMemory = static_cast<int>(0x80001000u);
constexpr int kUnderrunRecoveries = 5;
constexpr int kDefaultSilencePcmMs = 60;
constexpr int kDefaultSilenceDsdMs = 200;
constexpr int kNoisePatchMinMs = 200;
constexpr unsigned char kDsdSilenceByte = 0x96;  // the DSD idle pattern
constexpr unsigned int kHighestDeviceRate = 192000;

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};

// Guards the handle and its parameter records (device, below): every call on
// the handle is made under it. A write takes it for what the device has room
// for, never more, and waits for more room with the mutex let go (about a
// period, woken by the device's own period interrupt), so that no other taker
// waits longer than one period of device time and the scheduling: a writer
// that blocked in the device and took the mutex again at once after each
// write would starve them. The others who take it are kq_gapless_snd_drv_pause
// (a pause or resume, on the decode-process thread), _clear_and_prepare (a
// clear, a reconfiguration), _get_buffered_time (the play time, the noise
// patch) and _check_state (a track's start). Only a reconfiguration holds it
// longer: its noise patch's silence and wait, then the drain (each about what
// the device held, at least 100 ms).
kq_mutex device_mutex;
// The device's handle and its parameter records, beside the words of
// KQ_GAPLESS_ALSA_SYNC_INFO that other threads read without the mutex;
// changed only under device_mutex.
struct alsa_device {
    std::unique_ptr<snd_pcm_t, PcmCloser> pcm_handle;
    std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw_params;
    std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw_params;
    // Counts the drops, clears, opens and closes: a write that finds it
    // changed when it takes the mutex again ends, since the rest of its chunk
    // belongs to what was dropped.
    unsigned long resets = 0;
    // The configured period: how long a write waits for room at the most.
    unsigned int period_us = 0;
    // Writers take turns, first come first served, each for its whole write
    // (a chunk, a block of silence): the mutex alone would hand the room to
    // whichever wakes first after the period, and leave the other waiting.
    unsigned long next_turn = 0;
    unsigned long turn = 0;
};
alsa_device device;
// Wakes the writers waiting for their turn (with device_mutex).
kq_condition_variable turn_changed;

// A broken device is reported once per failure, not once per dropped chunk.
std::atomic<int> failure_reported{0};

// Written only by kq_gapless_set_dac_hooks, before the output thread starts.
kq_gapless_dac_hooks dac_hooks{};

struct MinBufferRow {
    unsigned int rate;
    int ms;
};
constexpr MinBufferRow kMinBufferTimes[] = {
    {.rate = 8000, .ms = 256},   {.rate = 16000, .ms = 256},  {.rate = 32000, .ms = 256},
    {.rate = 11025, .ms = 186},  {.rate = 22050, .ms = 186},  {.rate = 44100, .ms = 186},
    {.rate = 88200, .ms = 186},  {.rate = 176400, .ms = 186}, {.rate = 352800, .ms = 186},
    {.rate = 12000, .ms = 171},  {.rate = 24000, .ms = 171},  {.rate = 48000, .ms = 171},
    {.rate = 96000, .ms = 171},  {.rate = 192000, .ms = 171}, {.rate = 384000, .ms = 171},
    {.rate = 64000, .ms = 171},
};

// Buffer sizes in frames by the stream's rate: (plain, native DSD).
struct BufferRow {
    unsigned int above_rate;
    snd_pcm_uframes_t buffer;
    snd_pcm_uframes_t buffer_native_dsd;
};
constexpr BufferRow kBufferSizes[] = {
    {.above_rate = 96000, .buffer = 32768, .buffer_native_dsd = 65536},
    {.above_rate = 48000, .buffer = 16384, .buffer_native_dsd = 32768},
    {.above_rate = 24000, .buffer = 8192, .buffer_native_dsd = 16384},
    {.above_rate = 12000, .buffer = 4096, .buffer_native_dsd = 8192},
    {.above_rate = 0, .buffer = 2048, .buffer_native_dsd = 4096},
};

void sizes_for(const kq_gapless_pcm_info& info, snd_pcm_uframes_t* buffer, snd_pcm_uframes_t* period)
{
    unsigned int rate = info.pcm.nSamplingRate;
    const BufferRow* row = &kBufferSizes[0];
    for (const BufferRow& r : kBufferSizes) {
        row = &r;
        if (rate > r.above_rate)
            break;
    }
    if (info.native_dsd_mode != 0) {
        *buffer = row->buffer_native_dsd;
        *period = *buffer / 8;
    } else if (rate == 64000) {
        // 8 periods of a size the 64 kHz clock divides evenly.
        *buffer = 10928;
        *period = 1366;
    } else {
        *buffer = row->buffer;
        *period = *buffer / 8;
    }
}

int bytes_per_sample(const kq_gapless_pcm_info& info)
{
    return info.pcm.nBitPerSample < 24 ? 2 : 4;
}

snd_pcm_format_t format_for(const kq_gapless_pcm_info& info)
{
    bool little = info.pcm.eEndian == OMX_EndianLittle;
    if (info.pcm.nBitPerSample > 23)
        return little ? SND_PCM_FORMAT_S24_LE : SND_PCM_FORMAT_S24_BE;
    return little ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_S16_BE;
}

void report_failure(const char* func, int line, const char* what, int err)
{
    if (failure_reported.exchange(1) != 0)
        return;
    kq_media_note(func, line, "sound device \"%s\": %s (%s); output is silent until it recovers\n", kDeviceName,
                  what, snd_strerror(err));
}

void sleep_ms(long ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Buffered time with the device mutex held.
int buffered_time_locked(int old_format)
{
    KQ_ASSERT_HELD(device_mutex);
    snd_pcm_t* pcm = device.pcm_handle.get();
    if (pcm == nullptr)
        return 0;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) < 0)
        delay = 0;
    snd_pcm_avail_update(pcm);
    if (delay < 0)
        delay = 0;
    const kq_gapless_pcm_info& info = old_format != 0 ? KQ_GAPLESS_PCM_INFO_OLD : KQ_GAPLESS_PCM_INFO;
    int64_t rate = info.pcm.nSamplingRate;
    if (rate <= 0)
        return 0;
    if (info.native_dsd_mode != 0) {
        int64_t frame_bytes = static_cast<int64_t>(bytes_per_sample(info)) * info.pcm.nChannels;
        return static_cast<int>(frame_bytes * delay * 1000 / (rate * 8) / 4);
    }
    return static_cast<int>(static_cast<int64_t>(delay) * 1000 / rate);
}

// Bytes per frame when the write is worth the device mutex, else 0.
int frame_bytes_to_write(const void* data, int bytes)
{
    int frame_bytes = KQ_GAPLESS_ALSA_SYNC_INFO.bytes_per_frame.load();
    if (data == nullptr || frame_bytes <= 0 || bytes < frame_bytes || kq_gapless_get_pause_flag() != 0)
        return 0;
    return frame_bytes;
}

// A failed write (n < 0) recovered quietly, with the device mutex held: true
// to write again after an underrun while recoveries last; otherwise the
// device waits for a configuration and the failure is reported once, in the
// writer's name.
bool write_again_locked(snd_pcm_t* pcm, snd_pcm_sframes_t n, int* recoveries, const char* func, int line)
{
    KQ_ASSERT_HELD(device_mutex);
    snd_pcm_recover(pcm, static_cast<int>(n), 1);
    if (n == -EPIPE && --*recoveries > 0)
        return true;
    KQ_GAPLESS_ALSA_SYNC_INFO.init_normally.store(0);
    report_failure(func, line, n == -EPIPE ? "keeps running empty" : "write failed", static_cast<int>(n));
    return false;
}

// The interleaved write of all the bytes with the device mutex held, blocking
// in the device for room; the bytes written. Only the reconfiguration's
// silence writes so, since it must not let the mutex go.
int write_all_locked(snd_pcm_t* pcm, const void* data, int bytes)
{
    KQ_ASSERT_HELD(device_mutex);
    int frame_bytes = frame_bytes_to_write(data, bytes);
    if (pcm == nullptr || frame_bytes == 0)
        return 0;
    const auto* bytes_in = static_cast<const unsigned char*>(data);
    snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(bytes / frame_bytes);
    snd_pcm_uframes_t done = 0;
    int recoveries = kUnderrunRecoveries;
    while (done < frames) {
        if (kq_gapless_get_pause_flag() != 0)
            break;
        snd_pcm_hwsync(pcm);
        snd_pcm_avail_update(pcm);
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, bytes_in + done * frame_bytes, frames - done);
        if (n >= 0)
            done += static_cast<snd_pcm_uframes_t>(n);
        else if (!write_again_locked(pcm, n, &recoveries, __func__, __LINE__))
            break;
    }
    return static_cast<int>(done) * frame_bytes;
}

// One hold's share of a write, with the device mutex held: as many whole
// frames as the device has room for, so that the call never blocks in the
// device. The bytes written (0: no room now), or -1 when the write ends (no
// device, a pause, a failure).
int write_room_locked(snd_pcm_t* pcm, const unsigned char* data, int bytes, int* recoveries)
{
    KQ_ASSERT_HELD(device_mutex);
    int frame_bytes = frame_bytes_to_write(data, bytes);
    if (pcm == nullptr || frame_bytes == 0)
        return -1;
    snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(bytes / frame_bytes);
    for (;;) {
        snd_pcm_hwsync(pcm);
        snd_pcm_sframes_t n = snd_pcm_avail_update(pcm);
        if (n > 0) {
            n = snd_pcm_writei(pcm, data, std::min(frames, static_cast<snd_pcm_uframes_t>(n)));
        } else if (n == 0) {
            // Only a running (or paused) stream makes room by itself; in any
            // other state the write says what the device is.
            snd_pcm_state_t state = snd_pcm_state(pcm);
            if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PAUSED)
                return 0;
            n = snd_pcm_writei(pcm, data, frames);
        }
        if (n >= 0)
            return static_cast<int>(n) * frame_bytes;
        if (!write_again_locked(pcm, n, recoveries, __func__, __LINE__))
            return -1;
    }
}

// Waits with the device mutex let go until the device may have room: its
// poll descriptors (the period interrupt), at most about a period. The
// caller reads the handle again once the mutex is held again.
void wait_for_room(std::unique_lock<kq_mutex>& lock, snd_pcm_t* pcm)
{
    KQ_ASSERT_HELD(device_mutex);
    constexpr int kMostDescriptors = 4;
    pollfd fds[kMostDescriptors];
    int count = snd_pcm_poll_descriptors_count(pcm);
    if (count < 0 || count > kMostDescriptors)
        count = 0;
    if (count > 0)
        count = snd_pcm_poll_descriptors(pcm, fds, static_cast<unsigned int>(count));
    if (count < 0)
        count = 0;
    const unsigned int period_us = device.period_us != 0 ? device.period_us : 10000;
    const int timeout_ms = static_cast<int>((period_us + 999) / 1000);
    const unsigned long resets = device.resets;
    lock.unlock();
    if (count > 0)
        ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
    else
        sleep_ms(timeout_ms);
    lock.lock();
    // The descriptors' events are taken (the period timer read) only on the
    // handle they came from.
    unsigned short revents = 0;
    if (count > 0 && device.resets == resets && device.pcm_handle.get() == pcm)
        snd_pcm_poll_descriptors_revents(pcm, fds, static_cast<unsigned int>(count), &revents);
}

// Blocks of silence in the current format (or the old one) until they last
// ms (0: the default for the format), each handed to write.
template <typename Write>
void write_silence(int ms, int old_format, Write write)
{
    const kq_gapless_pcm_info& info = old_format != 0 ? KQ_GAPLESS_PCM_INFO_OLD : KQ_GAPLESS_PCM_INFO;
    int bytes = KQ_GAPLESS_ALSA_SYNC_INFO.start_threshold.load();
    if (bytes <= 0)
        return;
    bool native = info.native_dsd_mode != 0;
    std::vector<unsigned char> block(static_cast<size_t>(bytes), native ? kDsdSilenceByte : 0);
    int64_t rate = info.pcm.nSamplingRate;
    int64_t duration = 0;
    if (native) {
        duration = rate > 0 ? static_cast<int64_t>(bytes) * 1000 / (rate * 8) / 4 : 0;
    } else {
        int64_t divisor = bytes_per_sample(info) * rate * info.pcm.nChannels;
        duration = divisor > 0 ? static_cast<int64_t>(bytes) * 1000 / divisor : 0;
    }
    int target = ms != 0 ? ms : (native ? kDefaultSilenceDsdMs : kDefaultSilencePcmMs);
    int64_t written = 0;
    do {
        write(block.data(), bytes);
        written += duration;
    } while (duration > 0 && written < target);
}

// The unmute holds the codec's mute lock while it pads silence through this
// device, so the mute is asked for with the device mutex let go (else a clear
// or a reconfiguration and an unmute on two threads wait for each other).
// Returns the handle as it is once the mutex is held again: nullptr when it
// was closed meanwhile.
snd_pcm_t* mute_with_the_device_let_go(std::unique_lock<kq_mutex>& lock)
{
    KQ_ASSERT_HELD(device_mutex);
    lock.unlock();
    kq_gapless_snd_drv_set_mute_on();
    lock.lock();
    return device.pcm_handle.get();
}

// The reconfiguration form of the noise patch, with the device mutex held on
// pcm. The silence is written without letting the mutex go: a close or a
// reopen by another thread meanwhile would leave pcm pointing at a closed
// handle. Only the mute lets it go; the handle it returns is the one to drain.
snd_pcm_t* noise_patch_during_reconfiguration_locked(snd_pcm_t* pcm, std::unique_lock<kq_mutex>& lock)
{
    KQ_ASSERT_HELD(device_mutex);
    bool old_native = KQ_GAPLESS_PCM_INFO_OLD.native_dsd_mode != 0;
    bool new_native = KQ_GAPLESS_PCM_INFO.native_dsd_mode != 0;
    int t = std::max(buffered_time_locked(1), kNoisePatchMinMs);
    if (!old_native && !new_native)
        t /= 2;
    write_silence(t, 1, [pcm](const void* data, int bytes) { write_all_locked(pcm, data, bytes); });
    if (!old_native)
        sleep_ms(new_native ? t / 2 : t);
    return mute_with_the_device_let_go(lock);
}

// Drops what the device holds, muted; a track will start with silence.
void drop_with_mute_locked(std::unique_lock<kq_mutex>& lock)
{
    KQ_ASSERT_HELD(device_mutex);
    if (snd_pcm_t* pcm = mute_with_the_device_let_go(lock))
        snd_pcm_drop(pcm);
    add_zero_padding_before_start.store(1);
    if (KQ_GAPLESS_PCM_INFO.native_dsd_mode != 0)
        KQ_GAPLESS_ALSA_SYNC_INFO.reconfigured.store(1);
    KQ_GAPLESS_ALSA_SYNC_INFO.keep_muted.store(0);
}

// Steps 5 and 6 of a configuration, with the device mutex held.
int apply_params_locked(snd_pcm_uframes_t buffer, snd_pcm_uframes_t period)
{
    KQ_ASSERT_HELD(device_mutex);
    snd_pcm_t* pcm = device.pcm_handle.get();
    snd_pcm_hw_params_t* hw = device.hw_params.get();
    snd_pcm_sw_params_t* sw = device.sw_params.get();
    kq_gapless_alsa_sync_info& sync = KQ_GAPLESS_ALSA_SYNC_INFO;
    const kq_gapless_pcm_info& info = KQ_GAPLESS_PCM_INFO;
    if (pcm == nullptr || hw == nullptr || sw == nullptr)
        return kErrorHardware;

    sync.can_pause.store(0);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0)
        return kErrorHardware;
    snd_pcm_access_t access = info.pcm.bInterleaved == OMX_TRUE ? SND_PCM_ACCESS_RW_INTERLEAVED
                                                                 : SND_PCM_ACCESS_RW_NONINTERLEAVED;
    if (snd_pcm_hw_params_set_access(pcm, hw, access) < 0 || snd_pcm_hw_params_set_format(pcm, hw, format_for(info)) < 0)
        return kErrorHardware;
    // Faster streams reach the device halved by the processing chain.
    unsigned int rate = info.pcm.nSamplingRate;
    while (rate > kHighestDeviceRate)
        rate /= 2;
    if (snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, info.pcm.nChannels) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0)
        return kErrorHardware;
    if (snd_pcm_hw_params_set_period_size(pcm, hw, period, 0) < 0 && snd_pcm_hw_params_set_periods(pcm, hw, 8, 0) < 0)
        return kErrorHardware;
    unsigned int buffer_time = 0, period_time = 0, periods = 0;
    snd_pcm_uframes_t buffer_size = 0, period_size = 0;
    snd_pcm_hw_params_get_buffer_time(hw, &buffer_time, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer_size);
    snd_pcm_hw_params_get_period_time(hw, &period_time, nullptr);
    snd_pcm_hw_params_get_period_size(hw, &period_size, nullptr);
    snd_pcm_hw_params_get_periods(hw, &periods, nullptr);
    sync.can_pause.store(snd_pcm_hw_params_can_pause(hw) ? 1 : 0);
    if (snd_pcm_hw_params(pcm, hw) < 0)
        return kErrorHardware;
    // The installed parameters are single values now.
    if (snd_pcm_hw_params_get_period_time(hw, &period_time, nullptr) < 0)
        period_time = 0;
    device.period_us = period_time;

    snd_pcm_uframes_t threshold = period_size > 0 ? period_size * (buffer_size / period_size) : buffer_size;
    if (snd_pcm_sw_params_current(pcm, sw) < 0 || snd_pcm_sw_params_set_start_threshold(pcm, sw, threshold) < 0)
        return kErrorHardware;
    snd_pcm_sw_params_get_start_threshold(sw, &threshold);
    sync.start_threshold.store(static_cast<int>(threshold));
    err = snd_pcm_sw_params(pcm, sw);
    if (err < 0)
        return err;
    sync.bytes_per_frame.store(static_cast<int>(info.pcm.nChannels) * bytes_per_sample(info));
    return 0;
}

}  // namespace

const kq_gapless_dac_hooks& kq_gapless_dac = dac_hooks;

void kq_gapless_set_dac_hooks(const kq_gapless_dac_hooks& hooks)
{
    dac_hooks = hooks;
}

int kq_gapless_snd_drv_open(int flag)
{
    kq_gapless_snd_drv_set_mute_on();
    if (flag == 0)
        kq_gapless_snd_drv_close();
    std::lock_guard<kq_mutex> lock(device_mutex);
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, kDeviceName, SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        MEDIA_NOTE("cannot open the sound device \"%s\" (%s): no sound output\n", kDeviceName, snd_strerror(err));
        return kErrorHardware;
    }
    device.pcm_handle.reset(pcm);
    device.resets++;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) < 0 || snd_pcm_sw_params_malloc(&sw) < 0) {
        if (hw != nullptr)
            snd_pcm_hw_params_free(hw);
        MEDIA_NOTE("no memory for the sound device's parameters\n");
        return kErrorNoMemory;
    }
    device.hw_params.reset(hw);
    device.sw_params.reset(sw);
    return 0;
}

void kq_gapless_snd_drv_close(void)
{
    std::lock_guard<kq_mutex> lock(device_mutex);
    device.sw_params.reset();
    device.hw_params.reset();
    device.pcm_handle.reset();
    device.resets++;
    device.period_us = 0;
}

int kq_gapless_snd_drv_set_config(int reopen)
{
    kq_gapless_alsa_sync_info& sync = KQ_GAPLESS_ALSA_SYNC_INFO;
    snd_pcm_uframes_t buffer = 0, period = 0;
    sizes_for(KQ_GAPLESS_PCM_INFO, &buffer, &period);
    sync.start_threshold.store(static_cast<int>(buffer));

    kq_gapless_snd_drv_clear_and_prepare(0);
    if (reopen == 0) {
        kq_gapless_snd_drv_set_mute_on();
    } else if (kq_gapless_snd_drv_open(0) != 0) {
        return kErrorHardware;
    }

    if (KQ_GAPLESS_PCM_INFO.native_dsd_mode != 0) {
        if (KQ_UPCALL(kq_gapless_dac, HAL_Get_Playback_Path) != KQ_GAPLESS_PLAYBACK_PATH_DSD)
            KQ_UPCALL(kq_gapless_dac, HAL_Set_Playback_Path, KQ_GAPLESS_PLAYBACK_PATH_DSD);
    } else if (KQ_UPCALL(kq_gapless_dac, HAL_Get_Playback_Path) == KQ_GAPLESS_PLAYBACK_PATH_DSD) {
        KQ_UPCALL(kq_gapless_dac, HAL_Set_Playback_Path, KQ_GAPLESS_PLAYBACK_PATH_DSD_OFF);
        KQ_UPCALL(kq_gapless_dac, HAL_Set_Playback_Path, KQ_GAPLESS_PLAYBACK_PATH_HP);
    }

    std::lock_guard<kq_mutex> lock(device_mutex);
    return apply_params_locked(buffer, period);
}

void kq_gapless_snd_drv_reset_pcm_info(const kq_gapless_pcm_chunk* chunk)
{
    if (chunk == nullptr || chunk->pcm_info == nullptr)
        return;
    kq_gapless_alsa_sync_info& sync = KQ_GAPLESS_ALSA_SYNC_INFO;
    kq_gapless_pcm_info& cur = KQ_GAPLESS_PCM_INFO;
    const OMX_AUDIO_PARAM_PCMMODETYPE& in = *chunk->pcm_info;
    bool same_format = in.nChannels == cur.pcm.nChannels && in.eEndian == cur.pcm.eEndian &&
                       in.bInterleaved == cur.pcm.bInterleaved && in.nBitPerSample == cur.pcm.nBitPerSample &&
                       in.nSamplingRate == cur.pcm.nSamplingRate;
    bool same_mode = chunk->native_dsd_mode == cur.native_dsd_mode;
    if (same_format) {
        if (!same_mode) {
            sync.init_normally.store(0);
            KQ_GAPLESS_PCM_INFO_OLD = cur;
            sync.reconfigured.store(1);
            cur.native_dsd_mode = chunk->native_dsd_mode;
        }
    } else {
        sync.init_normally.store(0);
        KQ_GAPLESS_PCM_INFO_OLD = cur;
        if (same_mode && cur.native_dsd_mode != 0)
            sync.reconfigured.store(1);
        if (!same_mode) {
            sync.reconfigured.store(1);
            cur.native_dsd_mode = chunk->native_dsd_mode;
        }
        cur.pcm.nChannels = in.nChannels;
        cur.pcm.eEndian = in.eEndian;
        cur.pcm.bInterleaved = in.bInterleaved;
        cur.pcm.nBitPerSample = in.nBitPerSample;
        cur.pcm.nSamplingRate = in.nSamplingRate;
    }
    cur.output_mode = chunk->optical_output;

    if (sync.init_normally.load() == 0) {
        int err = kq_gapless_snd_drv_set_config(0);
        if (err == -EBADFD) {
            sleep_ms(30);
            err = kq_gapless_snd_drv_set_config(1);
        }
        if (err == 0) {
            add_zero_padding_before_start.store(1);
            sync.init_normally.store(1);
            failure_reported.store(0);
            vexaura_ResetVexaura(cur.pcm.nSamplingRate, sync.reconfigured.load());
        } else {
            int alsa_err = err == kErrorNoMemory ? -ENOMEM : (err == kErrorHardware || err >= 0 ? -EIO : err);
            report_failure(__func__, __LINE__, "cannot be configured for the stream", alsa_err);
        }
    }
    cur.dsd_to_pcm = chunk->dsd_to_pcm;
}

void kq_gapless_snd_drv_clear_and_prepare(int flag)
{
    std::unique_lock<kq_mutex> lock(device_mutex);
    snd_pcm_t* pcm = device.pcm_handle.get();
    if (pcm == nullptr)
        return;
    // A write under way ends when it next takes the mutex, even while this
    // lets it go for the mute: what it had left is dropped here.
    device.resets++;
    switch (snd_pcm_state(pcm)) {
    case SND_PCM_STATE_RUNNING:
        if (flag != 0) {
            drop_with_mute_locked(lock);
        } else {
            pcm = noise_patch_during_reconfiguration_locked(pcm, lock);
            if (pcm != nullptr)
                snd_pcm_drain(pcm);
        }
        break;
    case SND_PCM_STATE_PAUSED:
        drop_with_mute_locked(lock);
        break;
    case SND_PCM_STATE_PREPARED:
        // Frames written but not yet started (fewer than the start threshold)
        // belong to the track that is ending: before a reconfiguration they
        // are played out; a clear discards them with the rest of the track.
        if (flag != 0) {
            snd_pcm_drop(pcm);
        } else {
            if (buffered_time_locked(0) > 0)
                pcm = noise_patch_during_reconfiguration_locked(pcm, lock);
            if (pcm != nullptr)
                snd_pcm_drain(pcm);
        }
        break;
    case SND_PCM_STATE_XRUN:
        snd_pcm_recover(pcm, -EPIPE, 1);
        break;
    default:
        break;
    }
    pcm = device.pcm_handle.get();
    if (pcm == nullptr)
        return;
    snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state == SND_PCM_STATE_XRUN) {
        snd_pcm_recover(pcm, -EPIPE, 1);
        state = snd_pcm_state(pcm);
    }
    if (state != SND_PCM_STATE_PREPARED)
        snd_pcm_prepare(pcm);
}

namespace {

// One writer's turn at the device. With taken_clears, the bytes come from a
// queue entry taken at that clear count, and a clear since then discarded
// them. The count is read with the device mutex held: a clear counts before
// it drops the device under that mutex, so a write either sees the clear or
// comes before the drop.
int write_in_turn(const void* data, int bytes, const int* taken_clears)
{
    // Checked before the mutex too: a paused consumer does not wait for the device.
    if (frame_bytes_to_write(data, bytes) == 0)
        return 0;
    const auto* in = static_cast<const unsigned char*>(data);
    int done = 0;
    int recoveries = kUnderrunRecoveries;
    std::unique_lock<kq_mutex> lock(device_mutex);
    const unsigned long my_turn = device.next_turn++;
    turn_changed.wait(lock, [my_turn] { return device.turn == my_turn; });
    // Ends the turn with the mutex still held, however the write ends.
    struct turn_end {
        ~turn_end()
        {
            device.turn++;
            turn_changed.notify_all();
        }
    } end_of_turn;
    if (taken_clears != nullptr && kq_gapless_clear_count() != *taken_clears)
        return 0;
    const unsigned long resets = device.resets;
    while (done < bytes && device.resets == resets) {
        snd_pcm_t* pcm = device.pcm_handle.get();
        int n = write_room_locked(pcm, in + done, bytes - done, &recoveries);
        if (n < 0)
            break;
        done += n;
        if (n == 0)
            wait_for_room(lock, pcm);
    }
    return done;
}

}  // namespace

int kq_gapless_snd_drv_write(const void* data, int bytes) { return write_in_turn(data, bytes, nullptr); }

int kq_gapless_snd_drv_write_taken(const void* data, int bytes, int clears)
{
    return write_in_turn(data, bytes, &clears);
}

void kq_gapless_snd_drv_write_zero_padding(int ms, int old_format)
{
    // Each block takes the mutex on its own, so that pause and clear come between them.
    write_silence(ms, old_format, [](const void* data, int bytes) { kq_gapless_snd_drv_write(data, bytes); });
}

void kq_gapless_snd_drv_write_zero_padding_taken(int clears)
{
    write_silence(0, 0, [clears](const void* data, int bytes) { kq_gapless_snd_drv_write_taken(data, bytes, clears); });
}

void kq_gapless_apply_dma_stop_noise_patch(int during_reconfiguration)
{
    if (during_reconfiguration != 0) {
        // Outside this file nobody holds the device mutex: it is taken here.
        std::unique_lock<kq_mutex> lock(device_mutex);
        if (snd_pcm_t* pcm = device.pcm_handle.get())
            noise_patch_during_reconfiguration_locked(pcm, lock);
        return;
    }
    bool native = KQ_GAPLESS_PCM_INFO.native_dsd_mode != 0;
    int t = std::max(kq_gapless_snd_drv_get_buffered_time(0), kNoisePatchMinMs);
    if (!native)
        t /= 2;
    kq_gapless_snd_drv_write_zero_padding(t, 0);
    if (!native)
        sleep_ms(t);
    kq_gapless_snd_drv_set_mute_on();
    add_zero_padding_before_start.store(1);
}

int kq_gapless_snd_drv_get_buffered_time(int old_format)
{
    std::lock_guard<kq_mutex> lock(device_mutex);
    return buffered_time_locked(old_format);
}

int kq_gapless_snd_drv_check_state(void)
{
    std::lock_guard<kq_mutex> lock(device_mutex);
    snd_pcm_t* pcm = device.pcm_handle.get();
    if (pcm == nullptr)
        return SND_PCM_STATE_DISCONNECTED;
    if (snd_pcm_state(pcm) == SND_PCM_STATE_XRUN)
        snd_pcm_recover(pcm, -EPIPE, 1);
    return snd_pcm_state(pcm);
}

void kq_gapless_snd_drv_pause(int pause)
{
    if (KQ_GAPLESS_ALSA_SYNC_INFO.can_pause.load() == 0)
        return;
    std::lock_guard<kq_mutex> lock(device_mutex);
    snd_pcm_t* pcm = device.pcm_handle.get();
    if (pcm == nullptr)
        return;
    snd_pcm_state_t state = snd_pcm_state(pcm);
    int err = 0;
    if (pause != 0 && state == SND_PCM_STATE_RUNNING)
        err = snd_pcm_pause(pcm, 1);
    else if (pause == 0 && state == SND_PCM_STATE_PAUSED)
        err = snd_pcm_pause(pcm, 0);
    if (err < 0)
        snd_pcm_recover(pcm, err, 1);
}

void kq_gapless_snd_drv_set_mute_on(void)
{
    if (KQ_UPCALL(kq_gapless_dac, HAL_Get_Digital_Mute) == 0) {
        KQ_UPCALL(kq_gapless_dac, HAL_Set_Digital_Mute, 1, 0);
        KQ_GAPLESS_ALSA_SYNC_INFO.muted_by_engine.store(1);
    }
}

void kq_gapless_snd_drv_set_mute_off(int zero_padding)
{
    if (KQ_GAPLESS_ALSA_SYNC_INFO.muted_by_engine.load() != 0) {
        KQ_UPCALL(kq_gapless_dac, HAL_Set_Digital_Mute, 0, zero_padding);
        KQ_GAPLESS_ALSA_SYNC_INFO.muted_by_engine.store(0);
    }
}

int KQ_GAPLESS_GET_INIT_NORMALLY(void)
{
    return KQ_GAPLESS_ALSA_SYNC_INFO.init_normally.load();
}

int KQ_GAPLESS_GET_CURRENT_PLAYING_BITPERSAMPLE(void)
{
    return static_cast<int>(KQ_GAPLESS_PCM_INFO.pcm.nBitPerSample);
}

int KQ_GAPLESS_GET_CURRENT_PLAYING_SAMPLINGRATE(void)
{
    return static_cast<int>(KQ_GAPLESS_PCM_INFO.pcm.nSamplingRate);
}

int KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE(void)
{
    return KQ_GAPLESS_PCM_INFO.native_dsd_mode;
}

void KQ_GAPLESS_SET_CURRENT_DSD_BITSTREAM_MODE(int mode)
{
    KQ_GAPLESS_PCM_INFO.native_dsd_mode = mode;
}

int KQ_GAPLESS_GET_ALSA_BUFFERED_TIME(void)
{
    return kq_gapless_snd_drv_get_buffered_time(0);
}

int KQ_GAPLESS_GET_ALSA_MIN_BUFFER_TIME(unsigned int rate)
{
    for (const MinBufferRow& row : kMinBufferTimes)
        if (row.rate == rate)
            return row.ms;
    return 0;
}

void KQ_GAPLESS_ADD_ZERO_PADDING(int ms)
{
    kq_gapless_snd_drv_write_zero_padding(ms, 0);
}

void KQ_GAPLESS_SET_MUTE(int mute, int keep)
{
    kq_gapless_alsa_sync_info& sync = KQ_GAPLESS_ALSA_SYNC_INFO;
    if (mute != 0) {
        sync.keep_muted.store(keep);
        kq_gapless_snd_drv_set_mute_on();
    } else {
        kq_gapless_snd_drv_set_mute_off(0);
        sync.keep_muted.store(keep);
    }
}

void KQ_GAPLESS_SET_LRSWAP(int value)
{
    // This output offers no channel swap; the call is kept for its callers.
    (void)value;
}
