// Interim scenario-side UI control: the launcher start, pause and resume of
// the engine, and the signal keys, with the least the control core needs.
#include "ui_bridge/host/flash_host.h"

#include "platform/swf_engine/swf_engine.h"
#include "system/base/interim_calls.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_display.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "text/screen/display.h"

#include <cstdlib>
#include <unistd.h>

// Starts, pauses and resumes the UI engine and puts key and pointer events on its queues, while
// most signal keys are merely noted. A launcher start is queued for the scenario side, whose
// handler then restarts the player. Engine state 0 lets the frame tick run and 1 stops it; pause
// and resume change that state before taking g_timer_mutex for the engine call. Queued events
// reach the movie when a tick drains the queues.
int SCN_FLASH_start_launcher()
{
    return SCN_Message_Queue_Add_Command(3, nullptr, SCN_FLASH_process_launcher_start);
}

void SCN_FLASH_process_launcher_start(void*)
{
    int mode = get_state_mode();
    if (mode == SCN_MODE_DB_UPDATE || mode == SCN_MODE_USB) {
        interim_call("SCN_FLASH_process_launcher_start", "refused in mode %d", mode);
        return;
    }
    interim_call("SCN_FLASH_process_launcher_start", "%s", g_target_swf_filepath);
    set_state_flash_engine(0);
    SCN_HOLD_release(1);
    SCN_DISP_refresh_LCD_state();
    Restart_Flash_Player();
}

void SCN_FLASH_pause()
{
    if (get_state_flash_engine() != 0)
        return;
    interim_call("SCN_FLASH_pause");
    set_state_flash_engine(1);
    // After the state: a tick that starts now returns at once.
    pthread_mutex_lock(&g_timer_mutex);
    if (void* handle = g_devInfo.handle.load())
        s3wi_pause(handle);
    pthread_mutex_unlock(&g_timer_mutex);
    ::usleep(50000);
}

void SCN_FLASH_resume()
{
    interim_call("SCN_FLASH_resume");
    if (get_state_flash_engine() != 1)
        return;
    // Flushed while the state is still 1, so no new tick draws during it.
    flush_fb2_all();
    set_state_flash_engine(0);
    pthread_mutex_lock(&g_timer_mutex);
    if (void* handle = g_devInfo.handle.load())
        s3wi_resume(handle);
    pthread_mutex_unlock(&g_timer_mutex);
}

void SCN_FLASH_update_GUI()
{
    interim_call("SCN_FLASH_update_GUI");
    if (get_state_flash_engine() != 0)
        return;
    // Type 12 is a key release; the event is queued, so the refresh comes with a later tick, which
    // takes one key event at a time.
    SCN_FLASH_Key_handlePlayerEvent(12, 0x7B00);
}

int SCN_FLASH_Key_handlePlayerEvent(int type, int key)
{
    // Heap memory, because the event outlives this call until its handler reads it.
    int* data = static_cast<int*>(std::malloc(2 * sizeof(int)));
    if (data == nullptr)
        return 0;
    data[0] = type;
    data[1] = key;
    return SCN_Flash_KeyEvent_Queue_Add_Command(type, data, SCN_FLASH_process_Key_handlePlayerEvent);
}

int SCN_FLASH_Mouse_handlePlayerEvent(int action, int x, int y)
{
    int* data = static_cast<int*>(std::malloc(4 * sizeof(int)));
    if (data == nullptr)
        return 0;
    data[0] = action;
    data[1] = x;
    data[2] = y;
    data[3] = 0;
    return SCN_Flash_MouseEvent_Queue_Add_Command(20, data, SCN_FLASH_process_Mouse_handlePlayerEvent);
}

// Answers 1 though no key is queued, so callers carry on as after a delivered key.
int SCN_FLASH_send_F3_key()
{
    interim_call("SCN_FLASH_send_F3_key");
    return 1;
}

int SCN_FLASH_send_F6_key()
{
    interim_call("SCN_FLASH_send_F6_key");
    return 1;
}

int SCN_FLASH_send_F8_key()
{
    interim_call("SCN_FLASH_send_F8_key");
    return 1;
}

void SCN_FLASH_Key_increase_count(int key)
{
    interim_call("SCN_FLASH_Key_increase_count", "0x%04X", key);
}

int SCN_FLASH_send_F4_key()
{
    interim_call("SCN_FLASH_send_F4_key");
    return 1;
}

int SCN_FLASH_send_F5_key()
{
    interim_call("SCN_FLASH_send_F5_key");
    return 1;
}

int SCN_FLASH_send_F7_key()
{
    interim_call("SCN_FLASH_send_F7_key");
    return 1;
}

int SCN_FLASH_send_F11_key()
{
    interim_call("SCN_FLASH_send_F11_key");
    // Unlike the other noted keys, this one answers 0, as for a key not sent.
    return 0;
}
