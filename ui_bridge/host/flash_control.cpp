// Scenario-side control of the UI engine: the launcher start, pause and
// resume, the key and pointer events and the signal keys. The engine takes one
// call at a time: whoever holds g_timer_mutex (the tick, a start or restart)
// is marked as the engine's thread and calls it straight away; every other
// thread waits for the lock (pause, resume) or only tries it (a counted key
// delivered at once, which goes on the key queue when the lock is busy).
#include "ui_bridge/host/flash_host.h"

#include "platform/swf_engine/swf_engine.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "text/screen/system_ui.h"

#include <cstdlib>
#include <unistd.h>

flash_key_count_entry keyCount[FLASH_KEY_COUNT_ROWS] = {
    {0x7200, 0},  // F3, popup refresh
    {0x7300, 0},  // F4, wheel minus
    {0x7400, 0},  // F5, wheel plus
    {0x2D00, 0},  // home key
    {-1, 0},      // end of table
    {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0},
};

namespace {

constexpr int KEY_UP = 12;

// The engine settles after a pause or resume; done outside the lock.
void settle() { ::usleep(50000); }

flash_key_count_entry* counted_row(int key)
{
    for (flash_key_count_entry& row : keyCount) {
        if (row.key == -1)
            break;
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

int* new_key_event(int type, int key)
{
    int* data = static_cast<int*>(std::malloc(2 * sizeof(int)));
    if (data != nullptr) {
        data[0] = type;
        data[1] = key;
    }
    return data;
}

int post_key_event(int* data)
{
    return SCN_Flash_KeyEvent_Queue_Add_Command(0, data, SCN_FLASH_process_Key_handlePlayerEvent);
}

// Runs fn on the engine, waiting for the tick's lock unless this thread holds it.
template <typename Fn>
void with_engine(Fn fn)
{
    if (flash_host_holds_timer_lock()) {
        fn(g_devInfo.handle.load());
        return;
    }
    flash_timer_lock lock;
    fn(g_devInfo.handle.load());
}

// A counted key delivered at once. Never waits: a tick may hold the lock for
// seconds while a command waits for the scenario thread; then the event goes
// on the key queue and reaches the movie in the next tick.
int deliver_now(int* data)
{
    if (flash_host_holds_timer_lock()) {
        SCN_FLASH_process_Key_handlePlayerEvent(data);
        std::free(data);
        return 1;
    }
    flash_timer_lock lock(flash_timer_lock::try_only);
    if (!lock.held())
        return post_key_event(data);
    SCN_FLASH_process_Key_handlePlayerEvent(data);
    std::free(data);
    return 1;
}

int send_signal_key(int key)
{
    if (g_devInfo.handle.load() == nullptr || get_state_flash_engine() != 0)
        return 0;
    return SCN_FLASH_Key_handlePlayerEvent(KEY_UP, key);
}

}  // namespace

int SCN_FLASH_start_launcher()
{
    return SCN_Message_Queue_Add_Command(3, nullptr, SCN_FLASH_process_launcher_start);
}

void SCN_FLASH_process_launcher_start(void*)
{
    int mode = get_state_mode();
    int usb_mode = mode == SCN_MODE_USB ? setting_GetSystemUSBMode() : -1;
    if (mode == SCN_MODE_DB_UPDATE || (mode == SCN_MODE_USB && usb_mode == 0)) {
        kq_scn_note("SCN_FLASH_process_launcher_start", "cannot start Flash engine due to current mode (%d)!\n", mode);
        return;
    }
    KQ_UPCALL(UI_HOST_hooks(), SCN_HOLD_release, 1);
    set_state_flash_engine(0);
    if (mode == SCN_MODE_USB && usb_mode == 1)
        Restart_Flash_Player_USB_DAC_UI();
    else
        Restart_Flash_Player();
    KQ_UPCALL(UI_HOST_hooks(), SCN_DISP_turn_LCD_ON, 1);
    KQ_UPCALL(UI_HOST_hooks(), SCN_DISP_refresh_LCD_state);
}

void SCN_FLASH_pause()
{
    if (g_devInfo.handle.load() == nullptr || get_state_flash_engine() != 0)
        return;
    // The state first: a tick that starts now returns without calling the engine.
    set_state_flash_engine(1);
    with_engine([](void* handle) {
        if (handle != nullptr)
            s3wi_pause(handle);
    });
    settle();
}

void SCN_FLASH_resume()
{
    if (g_devInfo.handle.load() == nullptr || get_state_flash_engine() != 1)
        return;
    SYSTEMUI_flush_all();
    set_state_flash_engine(0);
    with_engine([](void* handle) {
        if (handle != nullptr)
            s3wi_resume(handle);
    });
    settle();
}

int SCN_FLASH_Key_handlePlayerEvent(int type, int key)
{
    int* data = new_key_event(type, key);
    if (data == nullptr)
        return 0;
    flash_key_count_entry* row = counted_row(key);
    if (row == nullptr)
        return post_key_event(data);
    // Relaxed and not one read-modify-write with the announcer: a lost update
    // only changes whether one refresh is dropped.
    int count = row->count.load(std::memory_order_relaxed) - 1;
    row->count.store(count, std::memory_order_relaxed);
    if (count > 1) {
        std::free(data);  // more of this key are announced: a later one refreshes
        return 0;
    }
    return deliver_now(data);
}

void SCN_FLASH_Key_increase_count(int key)
{
    if (flash_key_count_entry* row = counted_row(key))
        row->count.store(row->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

int SCN_FLASH_Mouse_handlePlayerEvent(int action, int x, int y)
{
    int* data = static_cast<int*>(std::malloc(3 * sizeof(int)));
    if (data == nullptr)
        return 0;
    data[0] = action;
    data[1] = x;
    data[2] = y;
    return SCN_Flash_MouseEvent_Queue_Add_Command(0, data, SCN_FLASH_process_Mouse_handlePlayerEvent);
}

int SCN_FLASH_send_F3_key() { return send_signal_key(0x7200); }
int SCN_FLASH_send_F4_key() { return send_signal_key(0x7300); }
int SCN_FLASH_send_F5_key() { return send_signal_key(0x7400); }
int SCN_FLASH_send_F6_key() { return send_signal_key(0x7500); }
int SCN_FLASH_send_F7_key() { return send_signal_key(0x7600); }
int SCN_FLASH_send_F8_key() { return send_signal_key(0x7700); }

int SCN_FLASH_send_F11_key()
{
    if (get_state_hold() != 0)
        return 0;
    return send_signal_key(0x7A00);
}

int SCN_FLASH_update_GUI() { return send_signal_key(0x7B00); }
