/*
 * Turns touch panel reports into pointer events for the UI. The touchscreen state links one report
 * to the next: a press in state 0 or 2 sends enter and down, a press in state 1 sends a move, and
 * a release in state 1 sends a move and an up. While hold is set, a report updates the stored
 * position and does nothing else.
 */
#include "system/scenario/scn_touch.h"

#include "system/scenario/scn_display.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "ui_bridge/host/flash_host.h"

#include <atomic>

namespace {

std::atomic<int> x_pos{0};
std::atomic<int> y_pos{0};
std::atomic<int> wheel_popup_touch{0};

// Pointer actions of the UI engine.
constexpr int POINTER_DOWN = 1;
constexpr int POINTER_UP = 2;
constexpr int POINTER_MOVE = 3;
constexpr int POINTER_ENTER = 4;

}  // namespace

void SCN_DEV_process_touchscreen_input(const TouchReport* report)
{
    if (report == nullptr)
        return;
    int x = report->x;
    int y = report->y;
    x_pos.store(x);
    y_pos.store(y);
    if (get_state_hold() != 0)
        return;
    SCN_POWER_reset_timers();
    // Read before the state is set to 1 below, so that a press in state 0 or 2 still counts as a
    // new touch.
    int touch = get_state_touchscreen();
    if (report->pressed == 1) {
        if (get_state_wheel_popup() == 1) {
            wheel_popup_touch.store(1);
            SCN_MUSIC_stay_wheel_popup();
        }
        if (SCN_DISP_set_brightness_normal() == 0)
            set_state_touchscreen(1);
        if (touch == 0 || touch == 2) {
            set_state_touchscreen(1);
            SCN_FLASH_Mouse_handlePlayerEvent(POINTER_ENTER, x, y);
            SCN_FLASH_Mouse_handlePlayerEvent(POINTER_DOWN, x, y);
        } else if (touch == 1) {
            SCN_FLASH_Mouse_handlePlayerEvent(POINTER_MOVE, x, y);
        }
        return;
    }
    // A release with no touch in progress stops here, so repeated releases send one up.
    if (touch != 1)
        return;
    if (get_state_wheel_popup() == 1) {
        wheel_popup_touch.store(0);
        SCN_MUSIC_init_wheel_popup();
    }
    set_state_touchscreen(0);
    SCN_FLASH_Mouse_handlePlayerEvent(POINTER_MOVE, x, y);
    SCN_FLASH_Mouse_handlePlayerEvent(POINTER_UP, x, y);
}

void SCN_DEV_get_last_touch_pos(int* x, int* y)
{
    if (x != nullptr)
        *x = x_pos.load();
    if (y != nullptr)
        *y = y_pos.load();
}

int SCN_DEV_is_wheel_popup_touch()
{
    return wheel_popup_touch.load();
}
