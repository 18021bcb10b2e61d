// Scenario side of the touch panel: touches become pointer events for the UI.
// Runs on the device-detecting thread.
#pragma once

#include "system/hal/hal_input.h"

// Queues the pointer events of one report (the caller frees the record).
void SCN_DEV_process_touchscreen_input(const TouchReport* report);
void SCN_DEV_get_last_touch_pos(int* x, int* y);
// 1 while a touch that began on the open wheel popup is held.
int SCN_DEV_is_wheel_popup_touch();
