// Interim key scenario: the key timer runs, no key is read; the screen-on
// action is only noted.
#include "system/scn_key.h"

#include "system/interim_calls.h"
#include "system/scn_timer.h"

void SCN_DEV_reset_function_key_process_timer()
{
    interim_call("SCN_DEV_reset_function_key_process_timer");
    SCN_TIMER_disable_timer(SCN_TIMER_FUNCTION_KEY);
    SCN_TIMER_reset_timer(SCN_TIMER_FUNCTION_KEY);
}

// Runs every 60 ms for the life of the process: not recorded.
void SCN_DEV_process_function_key(void*) {}

void SCN_DEV_function_key_process_wheel_input_finished_and_start_dimming(void*)
{
    interim_call("SCN_DEV_function_key_process_wheel_input_finished_and_start_dimming");
}

void SCN_DEV_TURN_LCD_ON()
{
    interim_call("SCN_DEV_TURN_LCD_ON");
}
