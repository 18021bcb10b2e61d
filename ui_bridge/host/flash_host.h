// UI engine host: the one device record of the SWF engine, movie starts and
// restarts, the frame timer and its tick, and what the control core calls to
// start, pause and signal the movie.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <sys/time.h>

struct flash_dev_info {
    // Read by the tick on the main thread while the scenario thread restarts.
    std::atomic<void*> handle;
    uint16_t* ui_buffer;  // width x height RGB565, rows top down
    unsigned char* movie;
    void* heap;
    int width;
    int height;
    int fb_fd;
    uint16_t* fb;  // the screen mapping
    int finalized;
};

extern flash_dev_info g_devInfo;

// What the UI host calls in the scenario layer, which calls the host by name
// and fills this at start-up.
struct ui_host_hooks {
    void (*SCN_HOLD_release)(int option);
    void (*SCN_DISP_turn_LCD_ON)(int overlay);
    void (*SCN_DISP_refresh_LCD_state)();
    // The movie the player was started with (g_target_swf_filepath).
    const char* (*target_swf_filepath)();
};
void UI_HOST_set_hooks(const ui_host_hooks& hooks);
const ui_host_hooks& UI_HOST_hooks();

// The seven process-wide locks; the other five belong to their modules.
// The engine: one tick or event at a time. Held by the tick, a movie start or
// restart and an event delivered at once (flash_timer_lock); a counted key
// that finds it busy goes on the key queue instead of waiting.
extern pthread_mutex_t g_timer_mutex;
// The system clock: the engine's clock reads against the time-setting command.
extern pthread_mutex_t g_clock_mutex;
// The locks are statically initialised and live as long as the process:
// these keep their names and order but never re-create or destroy a lock.
int Init_Mutex();
int Destroy_Mutex();

// The USB DAC movie: it runs with the small heap.
#define FLASH_USB_DAC_MOVIE "/nand1/System/FlashUI/dac_popup.swf"
constexpr int FLASH_HEAP_USB_DAC = 8388608;
constexpr int FLASH_HEAP_DEFAULT = 33554432;

// Start-up steps: command tables, frame-timer handler, host record without a movie.
// (Init_FSC2_Handlers is the registry's: ui_bridge/host/fsc2_registry.h; it is
// defined beside the command tables.)
int Init_FSC2_Handlers();
int init_flash_timer();
int Initialize_Flash_Player();
// The UI buffer, or null before the first movie start.
uint16_t* Get_FlashUI_Buffer();
// Stores the screen device's descriptor and mapping in the device record.
void Set_FlashUI_Screen(int fd, uint16_t* mapping);
// 0 when an engine was created and started, -1 otherwise.
int Play_Buffer_Flash(const char* path);
// Tear down and start the command-line movie or the USB DAC movie; 0.
int Restart_Flash_Player();
int Restart_Flash_Player_USB_DAC_UI();
// After the engine released itself on a reported error: the command-line movie again.
void Restart_Flash_Player_after_flash_error();
// Handler of scenario message 55.
void swf_restart_due_to_exception(void* unused);
int Destroy_Flash_Player();
int Destroy_Flash_Player_after_flash_error();

// The frame timer: the last three intervals used (200 each at start) and the
// ring's index.
extern struct itimerval req_it;
extern int arr_inter[3];
extern int inter_num;
// One tick: one key event, all pointer events, the engine tick, the hold popup.
void TimerProc(int signal_number);
// The tear-down has begun (an exit signal or the power-off): the tick runs
// nothing more, since the tear-down frees what the movie's commands read.
void UI_HOST_end_ticks();
// On the thread that called init_flash_timer: waits for the frame timer's next
// expiry (at most timeout_ms; < 0 without limit) and runs one tick there.
// 1 a tick ran, 0 no expiry in time, -1 not the UI thread or no timer.
int flash_host_run_frame_timer_tick(int timeout_ms);

// g_timer_mutex taken by this thread; marks the thread as the engine's
// until it is released. try_only takes it only when it is free (held()).
class flash_timer_lock {
public:
    enum mode { wait, try_only };
    explicit flash_timer_lock(mode how = wait);
    ~flash_timer_lock();
    flash_timer_lock(const flash_timer_lock&) = delete;
    flash_timer_lock& operator=(const flash_timer_lock&) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false;
    bool outer_mark_ = false;
};
// True on the thread that holds g_timer_mutex (the tick, a start or restart):
// it calls the engine straight away, never waiting for its own lock.
bool flash_host_holds_timer_lock();

// Posts scenario message 3; the post's result.
int SCN_FLASH_start_launcher();
// Handler of message 3: refused in the library-update mode and in the USB mode
// without a USB function; otherwise (re)starts the movie and lights the screen.
void SCN_FLASH_process_launcher_start(void* unused);
// With a running engine: state 1, the engine paused, then a 50 ms settle.
void SCN_FLASH_pause();
// With a paused engine: the UI buffer copied to the screen, state 0, resumed.
void SCN_FLASH_resume();

// Events for the movie (10 key down, 12 key up; pointer action 1 down, 2 up,
// 3 or 4 move). A key without a count row is queued (the post's result); a
// counted one is dropped (0) while two or more of it are still announced,
// else delivered at once (1), or queued when a tick holds the engine.
int SCN_FLASH_Key_handlePlayerEvent(int type, int key);
// 1 queued, 0 not.
int SCN_FLASH_Mouse_handlePlayerEvent(int action, int x, int y);
// Handlers carried by the UI event messages: they hand the event to the engine.
void SCN_FLASH_process_Key_handlePlayerEvent(void* data);
void SCN_FLASH_process_Mouse_handlePlayerEvent(void* data);

// Pending counts of the counted keys: the key value (-1 ends the table) and
// the events announced but not sent yet (may go negative).
struct flash_key_count_entry {
    int key;
    std::atomic<int> count;
};
constexpr int FLASH_KEY_COUNT_ROWS = 10;
extern flash_key_count_entry keyCount[FLASH_KEY_COUNT_ROWS];
// Announces one event of a counted key; a key without a row changes nothing.
void SCN_FLASH_Key_increase_count(int key);

// Signal keys, key-up events: F3 0x7200 popup refresh, F4 0x7300 and F5 0x7400
// wheel steps (counted, like the home key 0x2D00), F6 0x7500 warning popups
// close, F7 0x7600 screen back on, F8 0x7700 playback state changed, F11
// 0x7A00 rotation changed (not while the hold lock is on), F12 0x7B00 any
// state changed. 0 when nothing was sent (no engine, engine not running), else
// the result of SCN_FLASH_Key_handlePlayerEvent.
int SCN_FLASH_send_F3_key();
int SCN_FLASH_send_F4_key();
int SCN_FLASH_send_F5_key();
int SCN_FLASH_send_F6_key();
int SCN_FLASH_send_F7_key();
int SCN_FLASH_send_F8_key();
int SCN_FLASH_send_F11_key();
int SCN_FLASH_update_GUI();
