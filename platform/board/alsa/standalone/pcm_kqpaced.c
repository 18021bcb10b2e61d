/*
 * The host's paced sound device: an ALSA external PCM plugin that consumes
 * what is written at the configured rate, like the board's DAC, and keeps it.
 *
 * - Consumption follows the monotonic clock from the start of the stream, N
 *   times faster when KQ_ALSA_SPEED holds a whole number N from 1 (real time
 *   when unset); any other value makes the open fail with a line saying so.
 *   A buffer that runs empty while running is an underrun.
 * - While the DAC's playback path is native DSD (the mixer stand-in's state,
 *   "<root>/capture/kqdac.state", read at each hw_params) a frame is two
 *   words of 16 DSD bits per channel, which the DAC clocks at the DSD rate:
 *   twice the configured rate in frames.
 * - Delay, avail, pause, drain and underruns are answered as hardware would.
 * - Every frame the clock consumes is appended, as written, to
 *   "<root>/capture/kqout.raw" (non-interleaved writes are kept
 *   interleaved), a period at a time and at every logged event; frames
 *   dropped before they were played are not kept. When everything written
 *   has been consumed the rest is appended at once, also when the program
 *   makes no further call (a thread of the device's own wakes at that time):
 *   at the end of a stream the capture holds its last frames.
 * - The hardware and software parameters the application sets, and the
 *   stream's start, stop, pause and underruns, are logged line by line
 *   to "<root>/capture/kqout.log"; each event with its time since the open
 *   (t=, seconds) and the frames kept in the capture so far (played=), so
 *   that an underrun can be placed in the capture.
 * The root is KQ_ROOT, or the configuration's "default_root" when KQ_ROOT is
 * unset (never the host's "/": without either, nothing is kept). Both files
 * start afresh at every open; the folder is made when missing.
 *
 * Built without sanitizers so that uninstrumented programs (aplay) load it.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include "plugin_conf.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

struct kqpaced {
    snd_pcm_ioplug_t io;
    int timer_fd;
    int capture_fd;
    FILE* log;
    unsigned int speed;
    unsigned int clock_factor;    /* frames taken per frame time of the rate: 2 in native DSD, else 1 */
    char dac_state[PATH_MAX];     /* the mixer stand-in's state file; "" without a root */
    struct timespec opened;       /* monotonic time of the open */
    uint64_t played;              /* frames kept in the capture since the open */

    /* Stream state since the last prepare, in frames. */
    uint64_t written;
    uint64_t consumed;
    uint64_t captured;            /* consumed frames already appended to the capture */
    uint64_t clock_base;          /* consumed when the clock was (re)started */
    struct timespec clock_start;  /* monotonic time of that (re)start */
    int clock_running;
    int underrun;

    snd_pcm_uframes_t boundary;
    snd_pcm_uframes_t avail_min;
    unsigned int frame_bytes;
    unsigned char* ring;          /* buffer_size frames, interleaved */
    size_t ring_frames;

    /* The run-out thread: at the time the clock consumes the last frame
     * written, it appends what the capture lacks. The lock guards all of the
     * above against it; every callback holds it. */
    pthread_mutex_t lock;
    pthread_cond_t wake;
    pthread_t run_out_thread;
    int run_out_started;
    int quit;
    int run_out_armed;
    struct timespec run_out;      /* monotonic time of the run-out, while armed */
};

static void log_line(struct kqpaced* p, const char* fmt, ...)
{
    if (p->log == NULL)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(p->log, fmt, ap);
    va_end(ap);
    fputc('\n', p->log);
    fflush(p->log);
}

static void flush_capture(struct kqpaced* p);

/* A stream event, with when it happened and where the capture stands. */
static void log_event(struct kqpaced* p, const char* event)
{
    flush_capture(p);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double t = (double)(now.tv_sec - p->opened.tv_sec) + (double)(now.tv_nsec - p->opened.tv_nsec) / 1e9;
    log_line(p, "%s t=%.6f played=%llu", event, t, (unsigned long long)p->played);
}

static uint64_t clock_frames(const struct kqpaced* p)
{
    if (!p->clock_running)
        return 0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = (int64_t)(now.tv_sec - p->clock_start.tv_sec) * 1000000000LL + (now.tv_nsec - p->clock_start.tv_nsec);
    if (ns <= 0)
        return 0;
    unsigned __int128 frames = (unsigned __int128)ns * p->io.rate * p->speed * p->clock_factor / 1000000000u;
    return (uint64_t)frames;
}

static void start_clock(struct kqpaced* p)
{
    p->clock_base = p->consumed;
    clock_gettime(CLOCK_MONOTONIC, &p->clock_start);
    p->clock_running = 1;
    /* Wake pollers once per period, as the DMA interrupt would. */
    uint64_t period_ns =
        (uint64_t)p->io.period_size * 1000000000u / ((uint64_t)p->io.rate * p->speed * p->clock_factor);
    if (period_ns < 100000)
        period_ns = 100000;
    struct itimerspec interval;
    interval.it_interval.tv_sec = (time_t)(period_ns / 1000000000u);
    interval.it_interval.tv_nsec = (long)(period_ns % 1000000000u);
    interval.it_value = interval.it_interval;
    timerfd_settime(p->timer_fd, 0, &interval, NULL);
}

static void stop_clock(struct kqpaced* p)
{
    p->clock_running = 0;
    struct itimerspec off;
    memset(&off, 0, sizeof off);
    timerfd_settime(p->timer_fd, 0, &off, NULL);
}

static void write_capture(struct kqpaced* p, uint64_t from, uint64_t to)
{
    if (p->capture_fd < 0 || p->ring == NULL)
        return;
    while (from < to) {
        size_t at = (size_t)(from % p->ring_frames);
        size_t n = p->ring_frames - at;
        if (n > to - from)
            n = (size_t)(to - from);
        const unsigned char* src = p->ring + at * p->frame_bytes;
        size_t bytes = n * p->frame_bytes;
        while (bytes > 0) {
            ssize_t w = write(p->capture_fd, src, bytes);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            src += w;
            bytes -= (size_t)w;
        }
        from += n;
    }
}

/* Appends every consumed frame not yet kept to the capture. */
static void flush_capture(struct kqpaced* p)
{
    if (p->consumed > p->captured) {
        write_capture(p, p->captured, p->consumed);
        p->captured = p->consumed;
    }
}

/* Advances consumption to the clock; an empty buffer while running is an underrun. */
static void advance(struct kqpaced* p)
{
    if (!p->clock_running)
        return;
    uint64_t target = p->clock_base + clock_frames(p);
    int ran_empty = 0;
    if (target > p->written) {
        target = p->written;
        ran_empty = p->io.state == SND_PCM_STATE_RUNNING && !p->underrun;
    }
    if (target > p->consumed) {
        p->played += target - p->consumed;
        p->consumed = target;
    }
    /* The capture grows a period at a time, as the DMA takes the buffer, and
     * not by the few frames that pass between two queries of the pointer;
     * the last frames written go in once they are all consumed. */
    if (p->consumed - p->captured >= p->io.period_size || p->consumed == p->written)
        flush_capture(p);
    /* Logged once everything written has played: played= is where the gap falls. */
    if (ran_empty) {
        p->underrun = 1;
        log_event(p, "xrun");
    }
}

/* Arms the run-out thread for the time the clock reaches the last frame
 * written; disarms it while the clock stands or everything is consumed. */
static void arm_run_out(struct kqpaced* p)
{
    uint64_t rate = (uint64_t)p->io.rate * p->speed * p->clock_factor;
    if (!p->clock_running || p->written <= p->consumed || rate == 0) {
        p->run_out_armed = 0;
        return;
    }
    unsigned __int128 ns = (unsigned __int128)(p->written - p->clock_base) * 1000000000u / rate;
    /* Rounded up, so that the clock has got there when the thread looks. */
    ns += 1000;
    struct timespec at = p->clock_start;
    at.tv_sec += (time_t)(ns / 1000000000u);
    at.tv_nsec += (long)(ns % 1000000000u);
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec++;
        at.tv_nsec -= 1000000000L;
    }
    /* The thread is woken only for a run-out sooner than the one it waits
     * for: a later one it finds when it wakes, once per buffer or so. */
    int sooner = !p->run_out_armed || at.tv_sec < p->run_out.tv_sec ||
                 (at.tv_sec == p->run_out.tv_sec && at.tv_nsec < p->run_out.tv_nsec);
    p->run_out = at;
    p->run_out_armed = 1;
    if (sooner)
        pthread_cond_signal(&p->wake);
}

static void* run_out_main(void* arg)
{
    struct kqpaced* p = arg;
    pthread_mutex_lock(&p->lock);
    while (!p->quit) {
        if (!p->run_out_armed) {
            pthread_cond_wait(&p->wake, &p->lock);
            continue;
        }
        struct timespec at = p->run_out;
        if (pthread_cond_timedwait(&p->wake, &p->lock, &at) != ETIMEDOUT)
            continue;
        /* Still the same run-out: nothing was written or stopped meanwhile. */
        if (!p->run_out_armed || p->run_out.tv_sec != at.tv_sec || p->run_out.tv_nsec != at.tv_nsec)
            continue;
        p->run_out_armed = 0;
        if (p->clock_running && p->clock_base + clock_frames(p) >= p->written && p->written > p->consumed) {
            p->played += p->written - p->consumed;
            p->consumed = p->written;
        }
        /* The underrun itself is noticed, and logged, at the next call. */
        flush_capture(p);
    }
    pthread_mutex_unlock(&p->lock);
    return NULL;
}

static int kqpaced_start_locked(snd_pcm_ioplug_t* io)
{
    struct kqpaced* p = io->private_data;
    start_clock(p);
    log_event(p, "start");
    return 0;
}

static int kqpaced_stop_locked(snd_pcm_ioplug_t* io)
{
    struct kqpaced* p = io->private_data;
    advance(p);
    stop_clock(p);
    log_event(p, "stop");
    return 0;
}

static snd_pcm_sframes_t kqpaced_pointer_locked(snd_pcm_ioplug_t* io)
{
    struct kqpaced* p = io->private_data;
    advance(p);
    if (p->underrun && io->state != SND_PCM_STATE_DRAINING)
        return -EPIPE;
    uint64_t pos = p->consumed;
    if (p->boundary > 0)
        pos %= p->boundary;
    return (snd_pcm_sframes_t)pos;
}

/* 1 when the areas lay the channels of each frame side by side, frame after
 * frame, as the ring keeps them. */
static int areas_are_frames(const snd_pcm_channel_area_t* areas, unsigned int channels, unsigned int sample_bytes,
                            unsigned int frame_bytes)
{
    for (unsigned int c = 0; c < channels; c++)
        if (areas[c].addr != areas[0].addr || areas[c].first != areas[0].first + c * sample_bytes * 8 ||
            areas[c].step != frame_bytes * 8)
            return 0;
    return areas[0].first % 8 == 0;
}

static snd_pcm_sframes_t kqpaced_transfer_locked(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                          snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    struct kqpaced* p = io->private_data;
    if (p->ring == NULL)
        return -EBADFD;
    /* Consumed frames still to be kept must not be overwritten first. */
    if (p->written + size > p->captured + p->ring_frames)
        flush_capture(p);
    unsigned int sample_bytes = (unsigned int)snd_pcm_format_physical_width(io->format) / 8;
    if (areas_are_frames(areas, io->channels, sample_bytes, p->frame_bytes)) {
        /* Interleaved frames go in as the DMA would take them: whole runs up to the ring's end. */
        const unsigned char* src = (const unsigned char*)areas[0].addr + (areas[0].first / 8) + offset * p->frame_bytes;
        snd_pcm_uframes_t done = 0;
        while (done < size) {
            size_t at = (size_t)((p->written + done) % p->ring_frames);
            size_t n = p->ring_frames - at;
            if (n > size - done)
                n = (size_t)(size - done);
            memcpy(p->ring + at * p->frame_bytes, src + done * p->frame_bytes, n * p->frame_bytes);
            done += n;
        }
        p->written += size;
        return (snd_pcm_sframes_t)size;
    }
    for (snd_pcm_uframes_t i = 0; i < size; i++) {
        unsigned char* dst = p->ring + ((p->written + i) % p->ring_frames) * p->frame_bytes;
        for (unsigned int c = 0; c < io->channels; c++) {
            const unsigned char* src = (const unsigned char*)areas[c].addr +
                                       (areas[c].first + (offset + i) * areas[c].step) / 8;
            memcpy(dst + c * sample_bytes, src, sample_bytes);
        }
    }
    p->written += size;
    return (snd_pcm_sframes_t)size;
}

static int kqpaced_prepare_locked(snd_pcm_ioplug_t* io)
{
    struct kqpaced* p = io->private_data;
    stop_clock(p);
    flush_capture(p);
    p->written = 0;
    p->consumed = 0;
    p->captured = 0;
    p->clock_base = 0;
    p->underrun = 0;
    return 0;
}

static int kqpaced_pause_locked(snd_pcm_ioplug_t* io, int enable)
{
    struct kqpaced* p = io->private_data;
    if (enable) {
        advance(p);
        stop_clock(p);
    } else {
        start_clock(p);
    }
    log_event(p, enable ? "pause 1" : "pause 0");
    return 0;
}

static int kqpaced_delay_locked(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delayp)
{
    struct kqpaced* p = io->private_data;
    advance(p);
    if (p->underrun && io->state == SND_PCM_STATE_RUNNING)
        return -EPIPE;
    *delayp = (snd_pcm_sframes_t)(p->written - p->consumed);
    return 0;
}

static int kqpaced_poll_revents_locked(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    struct kqpaced* p = io->private_data;
    uint64_t ticks;
    if (nfds > 0 && (pfd[0].revents & POLLIN))
        while (read(p->timer_fd, &ticks, sizeof ticks) < 0 && errno == EINTR) {
        }
    advance(p);
    uint64_t avail = io->buffer_size - (p->written - p->consumed);
    *revents = 0;
    if (p->underrun || avail >= p->avail_min || !p->clock_running)
        *revents = POLLOUT;
    return 0;
}

static const char* access_name(snd_pcm_access_t access)
{
    const char* name = snd_pcm_access_name(access);
    return name != NULL ? name : "?";
}

/* The DAC's playback path as the mixer stand-in keeps it ("<path> <left>
 * <right>"); 0 when there is none. */
static long dac_playback_path(const struct kqpaced* p)
{
    if (p->dac_state[0] == '\0')
        return 0;
    FILE* f = fopen(p->dac_state, "r");
    if (f == NULL)
        return 0;
    long path = 0;
    if (fscanf(f, "%ld", &path) != 1)
        path = 0;
    fclose(f);
    return path;
}

/* The mixer's item of the native-DSD path. */
#define DAC_PATH_DSD 3

static int kqpaced_hw_params_locked(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* params)
{
    struct kqpaced* p = io->private_data;
    /* The player sets the path before it configures the device. */
    p->clock_factor = dac_playback_path(p) == DAC_PATH_DSD ? 2 : 1;
    flush_capture(p);
    p->frame_bytes = (unsigned int)snd_pcm_format_physical_width(io->format) / 8 * io->channels;
    free(p->ring);
    p->ring_frames = io->buffer_size;
    p->ring = calloc(p->ring_frames, p->frame_bytes);
    if (p->ring == NULL)
        return -ENOMEM;
    p->avail_min = io->period_size;
    unsigned int periods = 0;
    int dir = 0;
    snd_pcm_hw_params_get_periods(params, &periods, &dir);
    log_line(p, "hw_params access=%s format=%s channels=%u rate=%u period_size=%lu buffer_size=%lu periods=%u%s",
             access_name(io->access), snd_pcm_format_name(io->format), io->channels, io->rate,
             (unsigned long)io->period_size, (unsigned long)io->buffer_size, periods,
             p->clock_factor == 2 ? " dsd" : "");
    return 0;
}

static int kqpaced_hw_free_locked(snd_pcm_ioplug_t* io)
{
    struct kqpaced* p = io->private_data;
    flush_capture(p);
    free(p->ring);
    p->ring = NULL;
    p->ring_frames = 0;
    return 0;
}

static int kqpaced_sw_params_locked(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params)
{
    struct kqpaced* p = io->private_data;
    snd_pcm_uframes_t start = 0, stop = 0, avail_min = 0, boundary = 0;
    snd_pcm_sw_params_get_start_threshold(params, &start);
    snd_pcm_sw_params_get_stop_threshold(params, &stop);
    snd_pcm_sw_params_get_avail_min(params, &avail_min);
    snd_pcm_sw_params_get_boundary(params, &boundary);
    p->boundary = boundary;
    if (avail_min > 0)
        p->avail_min = avail_min;
    log_line(p, "sw_params start_threshold=%lu stop_threshold=%lu avail_min=%lu", (unsigned long)start,
             (unsigned long)stop, (unsigned long)avail_min);
    return 0;
}

static int kqpaced_close(snd_pcm_ioplug_t* io)
{
    struct kqpaced* p = io->private_data;
    if (p->run_out_started) {
        pthread_mutex_lock(&p->lock);
        p->quit = 1;
        pthread_cond_signal(&p->wake);
        pthread_mutex_unlock(&p->lock);
        pthread_join(p->run_out_thread, NULL);
    }
    pthread_cond_destroy(&p->wake);
    pthread_mutex_destroy(&p->lock);
    flush_capture(p);
    if (p->capture_fd >= 0)
        close(p->capture_fd);
    if (p->log != NULL)
        fclose(p->log);
    if (p->timer_fd >= 0)
        close(p->timer_fd);
    free(p->ring);
    free(p);
    return 0;
}

/* Each callback under the lock, the run-out armed for what it changed. */
#define LOCKED_CALLBACK(result, name, params, args)            \
    static result kqpaced_##name params                      \
    {                                                         \
        struct kqpaced* p = io->private_data;                 \
        pthread_mutex_lock(&p->lock);                         \
        result r = kqpaced_##name##_locked args;              \
        arm_run_out(p);                                       \
        pthread_mutex_unlock(&p->lock);                       \
        return r;                                             \
    }

LOCKED_CALLBACK(int, start, (snd_pcm_ioplug_t* io), (io))
LOCKED_CALLBACK(int, stop, (snd_pcm_ioplug_t* io), (io))
LOCKED_CALLBACK(snd_pcm_sframes_t, pointer, (snd_pcm_ioplug_t* io), (io))
LOCKED_CALLBACK(snd_pcm_sframes_t, transfer,
                (snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                 snd_pcm_uframes_t size),
                (io, areas, offset, size))
LOCKED_CALLBACK(int, prepare, (snd_pcm_ioplug_t* io), (io))
LOCKED_CALLBACK(int, pause, (snd_pcm_ioplug_t* io, int enable), (io, enable))
LOCKED_CALLBACK(int, delay, (snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delayp), (io, delayp))
LOCKED_CALLBACK(int, poll_revents,
                (snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents),
                (io, pfd, nfds, revents))
LOCKED_CALLBACK(int, hw_params, (snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* params), (io, params))
LOCKED_CALLBACK(int, hw_free, (snd_pcm_ioplug_t* io), (io))
LOCKED_CALLBACK(int, sw_params, (snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params), (io, params))

static const snd_pcm_ioplug_callback_t kqpaced_callbacks = {
    .start = kqpaced_start,
    .stop = kqpaced_stop,
    .pointer = kqpaced_pointer,
    .transfer = kqpaced_transfer,
    .close = kqpaced_close,
    .hw_params = kqpaced_hw_params,
    .hw_free = kqpaced_hw_free,
    .sw_params = kqpaced_sw_params,
    .prepare = kqpaced_prepare,
    .pause = kqpaced_pause,
    .poll_revents = kqpaced_poll_revents,
    .delay = kqpaced_delay,
};

/* KQ_ALSA_SPEED as a whole number from 1 (1 when unset or empty); 0 for any
 * other value, after a line naming it: a speed that silently fell back to
 * real time would pass for a fast run. */
static unsigned int speed_from_env(void)
{
    const char* text = getenv("KQ_ALSA_SPEED");
    if (text == NULL || *text == '\0')
        return 1;
    char* end = NULL;
    errno = 0;
    unsigned long n = strtoul(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || errno != 0 || *end != '\0' || n < 1 || n > 100000) {
        fprintf(stderr, "kqout: KQ_ALSA_SPEED=\"%s\" is not a whole number from 1 to 100000\n", text);
        return 0;
    }
    return (unsigned int)n;
}

/* Opens "<root>/capture/<name>" afresh, making the folder when missing; -1
 * without a root. */
static int open_output(const char* root, const char* name)
{
    if (root == NULL)
        return -1;
    char dir[PATH_MAX];
    char path[PATH_MAX];
    if (snprintf(dir, sizeof dir, "%s/capture", root) >= (int)sizeof dir)
        return -1;
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= (int)sizeof path)
        return -1;
    mkdir(dir, 0755);
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

static int set_constraints(snd_pcm_ioplug_t* io)
{
    static const unsigned int accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_RW_NONINTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_BE, SND_PCM_FORMAT_S24_LE,
                                           SND_PCM_FORMAT_S24_BE};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, accesses)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 4, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 384000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256, 4 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0)
        return err;
    return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(kqpaced)
{
    const char* default_root;
    int conf_err = kq_plugin_read_default_root(conf, &default_root);
    if (conf_err < 0)
        return conf_err;
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    unsigned int speed = speed_from_env();
    if (speed == 0)
        return -EINVAL;
    const char* capture_root = getenv("KQ_ROOT");
    if (capture_root == NULL || *capture_root == '\0')
        capture_root = default_root != NULL && *default_root != '\0' ? default_root : NULL;

    struct kqpaced* p = calloc(1, sizeof *p);
    if (p == NULL)
        return -ENOMEM;
    p->capture_fd = -1;
    p->speed = speed;
    p->clock_factor = 1;
    if (capture_root == NULL ||
        snprintf(p->dac_state, sizeof p->dac_state, "%s/capture/kqdac.state", capture_root) >= (int)sizeof p->dac_state)
        p->dac_state[0] = '\0';
    clock_gettime(CLOCK_MONOTONIC, &p->opened);
    p->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (p->timer_fd < 0) {
        free(p);
        return -errno;
    }
    pthread_mutex_init(&p->lock, NULL);
    pthread_condattr_t wake_attr;
    pthread_condattr_init(&wake_attr);
    pthread_condattr_setclock(&wake_attr, CLOCK_MONOTONIC);
    pthread_cond_init(&p->wake, &wake_attr);
    pthread_condattr_destroy(&wake_attr);
    p->capture_fd = open_output(capture_root, "kqout.raw");
    int log_fd = open_output(capture_root, "kqout.log");
    if (log_fd >= 0)
        p->log = fdopen(log_fd, "w");
    log_line(p, "open speed=%u", p->speed);

    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "kqpaced host DAC";
    p->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    p->io.poll_fd = p->timer_fd;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    p->io.callback = &kqpaced_callbacks;
    p->io.private_data = p;

    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        kqpaced_close(&p->io);
        return err;
    }
    /* Without it the capture only lacks a stream's last frames until the
     * next call; the device works as before. */
    p->run_out_started = pthread_create(&p->run_out_thread, NULL, run_out_main, p) == 0;
    err = set_constraints(&p->io);
    if (err < 0) {
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(kqpaced);
