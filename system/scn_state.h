// Scenario state: plain integers with one getter and one setter each.
#pragma once

int get_state_mode();
int set_state_mode(int value);
// -1 unknown, 0 none, 1 headphone, 2 optical output.
int get_state_headphone_connection();
int set_state_headphone_connection(int value);
// 0 charger connected, 1 not, 2 unknown.
int get_state_adapter();
int set_state_adapter(int value);
int set_state_ums_lock(int value);
int set_state_power_wakelock(int value);
int set_state_screen_wakelock(int value);
