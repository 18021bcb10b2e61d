// Settings record, files and accessors: what the control core calls so far.
// Interim (system/setting_interim.cpp) until the settings store is built; the
// values are the record's defaults, kept in memory.
#pragma once

void setting_LoadUserSetting();
void setting_LoadSystemSetting();
// 0 saved; -1 refused; -2 checksum 0.
int setting_SaveUserSetting();
void setting_SaveSystemSetting();
void setting_SetSettingNoSaveFlag(int flag);
// Fault-time save of the main user-settings file: only async-signal-safe work
// (a static image written with open, write, fsync and close), no lock, no
// allocation; called from the SIGSEGV and SIGBUS handler.
void setting_save_user_setting_on_fault();

// Locks the file-system actions (formatting, deletions, storage events).
void setting_BlockFileSystemAction();

int setting_GetDBUpdating();
int setting_SetDBUpdating(int value);
int setting_GetDisplayLCDAutoOff();
int setting_SetDisplayLCDAutoOff(int value, int apply);
int setting_GetTimerAutoOff();
int setting_SetTimerAutoOff(int value, int apply);
int setting_GetTimerSleep();
int setting_SetTimerSleep(int value, int apply);
int setting_GetSystemSleepMode();
int setting_GetDisplayLanguage();
int setting_GetSystemUSBMode();
int setting_GetSystemUsbDacPower();
int setting_GetSystemOpticalOutput();
int setting_GetMusicResume();
