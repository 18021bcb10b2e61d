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

// The seven process-wide locks; the other five belong to their modules.
extern pthread_mutex_t g_timer_mutex;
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
// (Init_FSC2_Handlers is the registry's: ui_bridge/host/fsc2_registry.h.)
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

// The frame timer: the last three intervals used and the ring's index.
extern struct itimerval req_it;
extern int arr_inter[3];
extern int inter_num;
// One tick: one key event, all pointer events, the engine tick, the hold popup.
void TimerProc(int signal_number);
// On the thread that called init_flash_timer: waits for the frame timer's next
// expiry (at most timeout_ms; < 0 without limit) and runs one tick there.
// 1 a tick ran, 0 no expiry in time, -1 not the UI thread or no timer.
int flash_host_run_frame_timer_tick(int timeout_ms);

// Posts scenario message 3; the post's result.
int SCN_FLASH_start_launcher();
// Handler of message 3: starts the movie named by g_target_swf_filepath.
void SCN_FLASH_process_launcher_start(void* unused);
void SCN_FLASH_pause();
// Copies the UI buffer to the screen and resumes the engine.
void SCN_FLASH_resume();
// Queues signal key F12 when an engine runs and is not paused.
void SCN_FLASH_update_GUI();

// Events for the movie (10 key down, 12 key up; pointer action 1 down, 2 up, 3 or 4 move).
int SCN_FLASH_Key_handlePlayerEvent(int type, int key);
int SCN_FLASH_Mouse_handlePlayerEvent(int action, int x, int y);
// Handlers carried by the UI event messages: they hand the event to the engine.
void SCN_FLASH_process_Key_handlePlayerEvent(void* data);
void SCN_FLASH_process_Mouse_handlePlayerEvent(void* data);

// One pending count for a coalesced key value (0x7200, 0x7300, 0x7400, 0x2D00).
void SCN_FLASH_Key_increase_count(int key);
// Signal keys F4 and F5 (multi-function wheel steps; coalesced), F7 (screen back on).
int SCN_FLASH_send_F4_key();
int SCN_FLASH_send_F5_key();
int SCN_FLASH_send_F7_key();
// Signal key F6: the movie closes its warning popups.
int SCN_FLASH_send_F6_key();
// Signal keys F3 (refresh after a step; coalesced) and F8 (playback state changed).
int SCN_FLASH_send_F3_key();
int SCN_FLASH_send_F8_key();
// The screen-orientation signal key (F11, 0x7A00).
int SCN_FLASH_send_F11_key();
