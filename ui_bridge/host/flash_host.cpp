// The UI engine host: movie starts and restarts, and the frame timer that
// drives the engine. The engine is not safe for two threads: every start and
// restart holds g_timer_mutex from the teardown to the end of s3wi_play, and
// the tick holds it from its first event to the hold popup.
#include "ui_bridge/host/flash_host.h"

#include "platform/swf_engine/swf_engine.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "system/base/message_queue.h"
#include "system/hal/hal_codec.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "text/screen/system_ui.h"
#include "ui_bridge/host/flash_porting.h"
#include "ui_bridge/host/flash_porting_font.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

flash_dev_info g_devInfo{};

// What they guard: flash_host.h. Statically initialised.
pthread_mutex_t g_timer_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_clock_mutex = PTHREAD_MUTEX_INITIALIZER;

struct itimerval req_it {};
// Starts at the longest wait: a movie whose frames all ask for more than
// 200 ms starts with waits of 200 ms, not of 1 ms (the ring holds only the
// waits used, and an ask above 200 only ever repeats them).
int arr_inter[3] = {200, 200, 200};
int inter_num = 0;

namespace {

// The host's own record: the scenario layer's upcalls, registered at start-up,
// and the UI thread, which the signal handlers and the tick's thread compare
// with their own (set by init_flash_timer before it installs the timer).
struct host_record {
    ui_host_hooks hooks{};
    pthread_t ui_thread{};
};
host_record host;

// Signal handlers and the tick's thread read this.
std::atomic<int> timer_installed{0};

// Set while this thread holds g_timer_mutex.
thread_local bool holds_timer_lock = false;


void free_movie_resources()
{
    std::free(g_devInfo.ui_buffer);
    g_devInfo.ui_buffer = nullptr;
    std::free(g_devInfo.heap);
    g_devInfo.heap = nullptr;
    std::free(g_devInfo.movie);
    g_devInfo.movie = nullptr;
}

struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The whole file, or null (nothing kept) when it cannot be opened, sized,
// allocated or read whole, or is empty; *opened tells whether it was there.
unsigned char* read_movie(const char* path, long* size, bool* opened)
{
    std::string host = kq_device_path(path);
    std::unique_ptr<FILE, file_closer> file(std::fopen(host.c_str(), "rb"));
    *opened = static_cast<bool>(file);
    if (!file)
        return nullptr;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return nullptr;
    long length = std::ftell(file.get());
    if (length <= 0 || length > INT32_MAX || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return nullptr;
    auto* movie = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
    if (movie == nullptr)
        return nullptr;
    if (std::fread(movie, 1, static_cast<size_t>(length), file.get()) != static_cast<size_t>(length)) {
        std::free(movie);
        return nullptr;
    }
    *size = length;
    return movie;
}

// A thread that left SIGALRM unblocked runs no tick: it re-arms the timer so
// that the UI thread, which takes the signal with sigwaitinfo, still gets it.
void stray_frame_timer(int)
{
    int saved_errno = errno;
    struct itimerval soon {};
    soon.it_value.tv_usec = 1000;
    setitimer(ITIMER_REAL, &soon, nullptr);
    errno = saved_errno;
}

}  // namespace

void UI_HOST_set_hooks(const ui_host_hooks& hooks) { host.hooks = hooks; }

const ui_host_hooks& UI_HOST_hooks() { return host.hooks; }

flash_timer_lock::flash_timer_lock(mode how)
{
    // A holder taking it again (a command restarting the movie in a tick) already owns the engine.
    if (holds_timer_lock) {
        outer_mark_ = true;
        held_ = true;
        return;
    }
    held_ = how == wait ? kq_pthread_lock(&g_timer_mutex) == 0 : kq_pthread_trylock(&g_timer_mutex) == 0;
    holds_timer_lock = held_;
}

flash_timer_lock::~flash_timer_lock()
{
    if (!held_ || outer_mark_)
        return;
    holds_timer_lock = false;
    kq_pthread_unlock(&g_timer_mutex);
}

bool flash_host_holds_timer_lock() { return holds_timer_lock; }

int Init_Mutex()
{
    // g_timer_mutex, g_format_mutex, g_volume_mutex, g_halvolume_mutex,
    // g_setting_mutex, g_clock_mutex, g_mute_mutex: all statically
    // initialised, so a second call cannot re-initialise one held by a thread.
    return 0;
}

int Destroy_Mutex()
{
    // The seven stay valid until the process exits: a thread may still hold one.
    return 0;
}

int Initialize_Flash_Player()
{
    flash_porting_register();
    g_devInfo.width = 480;
    g_devInfo.height = 800;
    g_devInfo.handle.store(nullptr);
    g_devInfo.ui_buffer = nullptr;
    return 0;
}

uint16_t* Get_FlashUI_Buffer() { return g_devInfo.ui_buffer; }

void Set_FlashUI_Screen(int fd, uint16_t* mapping)
{
    g_devInfo.fb_fd = fd;
    g_devInfo.fb = mapping;
}

int Play_Buffer_Flash(const char* path)
{
    std::free(g_devInfo.ui_buffer);
    g_devInfo.ui_buffer = static_cast<uint16_t*>(
        std::calloc(static_cast<size_t>(g_devInfo.width) * static_cast<size_t>(g_devInfo.height), sizeof(uint16_t)));
    long size = 0;
    bool opened = false;
    unsigned char* movie = path != nullptr ? read_movie(path, &size, &opened) : nullptr;
    if (movie == nullptr) {
        // A missing movie is passed over quietly; one that is there but gives
        // the engine nothing to start (an empty file among them) is refused
        // as the engine refuses a movie it cannot read.
        if (opened)
            kq_scn_error("Play_Buffer_Flash", "s3wi_createFromFile() failed!\n");
        return -1;
    }
    std::free(g_devInfo.movie);
    g_devInfo.movie = movie;
    std::free(g_devInfo.heap);
    int heap_size = std::strcmp(path, FLASH_USB_DAC_MOVIE) == 0 ? FLASH_HEAP_USB_DAC : FLASH_HEAP_DEFAULT;
    g_devInfo.heap = std::malloc(static_cast<size_t>(heap_size));
    if (g_devInfo.heap == nullptr) {
        std::free(g_devInfo.movie);
        g_devInfo.movie = nullptr;
        return -1;
    }
    void* handle = s3wi_createFromMemory(&g_devInfo, movie, static_cast<int>(size), g_devInfo.heap, heap_size);
    g_devInfo.handle.store(handle);
    if (handle == nullptr) {
        kq_scn_error("Play_Buffer_Flash", "s3wi_createFromFile() failed!\n");
        return -1;
    }
    s3wi_initialize(handle, "", "");
    s3wi_play(handle, 0, 0, g_devInfo.width, g_devInfo.height);
    flash_font_release_open_hold("s3wi_play");
    return 0;
}

int Destroy_Flash_Player()
{
    void* handle = g_devInfo.handle.load();
    if (handle != nullptr) {
        s3wi_destroy(handle);
        flash_font_release_open_hold("s3wi_destroy");
    }
    g_devInfo.handle.store(nullptr);
    free_movie_resources();
    return 0;
}

int Destroy_Flash_Player_after_flash_error()
{
    g_devInfo.handle.store(nullptr);
    free_movie_resources();
    return 0;
}

int Restart_Flash_Player()
{
    flash_timer_lock lock;
    Destroy_Flash_Player();
    Play_Buffer_Flash(KQ_UPCALL(host.hooks, target_swf_filepath));
    return 0;
}

int Restart_Flash_Player_USB_DAC_UI()
{
    flash_timer_lock lock;
    Destroy_Flash_Player();
    Play_Buffer_Flash(FLASH_USB_DAC_MOVIE);
    return 0;
}

void Restart_Flash_Player_after_flash_error()
{
    flash_timer_lock lock;
    // A start queued before this message may have run since the error: its
    // engine is alive and is destroyed, not abandoned with its heap freed.
    if (g_devInfo.handle.load() != nullptr)
        Destroy_Flash_Player();
    else
        Destroy_Flash_Player_after_flash_error();
    Play_Buffer_Flash(KQ_UPCALL(host.hooks, target_swf_filepath));
}

void swf_restart_due_to_exception(void*) { Restart_Flash_Player_after_flash_error(); }

// ---- frame timer -------------------------------------------------------------

int init_flash_timer()
{
    std::memset(&req_it, 0, sizeof req_it);
    host.ui_thread = pthread_self();
    // The expiries are taken by this thread with sigwaitinfo; every thread keeps SIGALRM blocked.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action {};
    action.sa_handler = stray_frame_timer;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    int result = sigaction(SIGALRM, &action, nullptr);
    timer_installed.store(1);
    return result;
}

namespace {
std::atomic<int> ticks_ended{0};
}

void UI_HOST_end_ticks()
{
    ticks_ended.store(1);
}

void TimerProc(int)
{
    if (g_devInfo.handle.load() == nullptr || get_state_flash_engine() != 0 || ticks_ended.load() != 0)
        return;
    flash_timer_lock lock;
    // A restart may have run while this waited for the lock, or the tear-down,
    // which takes the library away from the movie's commands, or a pause,
    // whose caller goes on once it has had the lock (the library update
    // then works in the buffers the movie's commands use).
    void* handle = g_devInfo.handle.load();
    if (handle == nullptr || ticks_ended.load() != 0 || get_state_flash_engine() != 0)
        return;
    if (SCN_Flash_KeyEvent_Queue_Get_Count() > 0) {
        if (QueueMessage* key = SCN_Flash_KeyEvent_Queue_Get_Message()) {
            if (key->handler != nullptr)
                key->handler(key->data);
            message_queue_destroy_message(key);
        }
    }
    while (SCN_Flash_MouseEvent_Queue_Get_Count() > 0) {
        if (QueueMessage* pointer = SCN_Flash_MouseEvent_Queue_Get_Message()) {
            if (pointer->handler != nullptr)
                pointer->handler(pointer->data);
            message_queue_destroy_message(pointer);
        }
    }
    // An event may have ended the instance (a script error); then no tick.
    handle = g_devInfo.handle.load();
    if (handle != nullptr) {
        s3wi_handlePlayerEvent(handle, 1, 0, 0, 0);
        flash_font_release_open_hold("s3wi_handlePlayerEvent");
    }
    int rotation = get_state_flash_ui_rotation();
    switch (get_state_draw_hold_popup()) {
    case 0:
        return;
    case 1:
        SYSTEMUI_draw_hold_on_image(rotation);
        break;
    case 2:
        SYSTEMUI_draw_hold_off_image(rotation);
        break;
    case 3:
        SYSTEMUI_clear_hold_image();
        break;
    default:
        break;
    }
    set_state_draw_hold_popup(0);
}

int flash_host_run_frame_timer_tick(int timeout_ms)
{
    if (timer_installed.load() == 0 || !pthread_equal(pthread_self(), host.ui_thread))
        return -1;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    int signal_number;
    if (timeout_ms < 0) {
        signal_number = sigwaitinfo(&set, nullptr);
    } else {
        struct timespec wait {};
        wait.tv_sec = timeout_ms / 1000;
        wait.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
        signal_number = sigtimedwait(&set, nullptr, &wait);
    }
    if (signal_number != SIGALRM)
        return 0;
    TimerProc(SIGALRM);
    return 1;
}

int s3wa_knlSetTimer(void*, int milliseconds)
{
    int interval = milliseconds;
    if (interval <= 0)  // 0 asks for the next tick at once; a negative one is taken alike
        interval = 1;
    if (interval > 200)
        interval = (arr_inter[0] + arr_inter[1] + arr_inter[2]) / 3;
    inter_num = (inter_num + 1) % 3;
    arr_inter[inter_num] = interval;
    req_it.it_interval.tv_sec = 0;
    req_it.it_interval.tv_usec = 0;
    req_it.it_value.tv_sec = 0;
    req_it.it_value.tv_usec = interval * 1000;
    return setitimer(ITIMER_REAL, &req_it, nullptr);
}

void s3wa_knlCancelTimer(void*)
{
    std::memset(&req_it, 0, sizeof req_it);
    setitimer(ITIMER_REAL, &req_it, nullptr);
}

void SCN_FLASH_process_Key_handlePlayerEvent(void* data)
{
    KQ_ASSERT_HELD(g_timer_mutex);
    const int* event = static_cast<const int*>(data);
    void* handle = g_devInfo.handle.load();
    if (event != nullptr && handle != nullptr) {
        s3wi_handlePlayerEvent(handle, event[0], event[1], 0, 0);
        flash_font_release_open_hold("s3wi_handlePlayerEvent");
    }
}

void SCN_FLASH_process_Mouse_handlePlayerEvent(void* data)
{
    KQ_ASSERT_HELD(g_timer_mutex);
    const int* event = static_cast<const int*>(data);
    void* handle = g_devInfo.handle.load();
    if (event != nullptr && handle != nullptr) {
        s3wi_handlePlayerEvent(handle, 20, event[0], event[1], event[2]);
        flash_font_release_open_hold("s3wi_handlePlayerEvent");
    }
}
