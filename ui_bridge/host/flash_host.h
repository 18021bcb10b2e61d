// UI engine host: what the control core calls to start, pause and signal the
// movie. Interim (ui_bridge/host/flash_host_interim.cpp) until the host is built.
#pragma once

// Start-up steps: command tables, frame-timer handler, host record without a movie.
void Init_FSC2_Handlers();
void init_flash_timer();
void Initialize_Flash_Player();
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
// Handlers carried by the UI event messages; the UI tick runs one key event
// and all pointer events per tick.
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

// Sets a variable of the running movie to a UTF-8 value: 0, -1 when no engine
// runs, -2 for a value longer than 65535 bytes.
int SCN_FLASH_set_value(const char* variable, const char* value, int unused);
// The screen-orientation signal key (F11, 0x7A00).
int SCN_FLASH_send_F11_key();
