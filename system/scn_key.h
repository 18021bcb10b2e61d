// Function keys: key state machine and key actions. Interim
// (system/scn_key_interim.cpp) until the key scenario is built.
#pragma once

// Restarts the 60 ms key timer (timer 5); called once at start-up.
void SCN_DEV_reset_function_key_process_timer();
// Callback of timer 5.
void SCN_DEV_process_function_key(void* unused);
// Callback of timer 10.
void SCN_DEV_function_key_process_wheel_input_finished_and_start_dimming(void* unused);
// Screen on for the now-playing display (also the screen-on key action).
void SCN_DEV_TURN_LCD_ON();
