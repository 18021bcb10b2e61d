// Settings store: the settings record, its files, factory mode and the accessors.
#pragma once

// System settings load: factory mode when "/nand1/system_setting.cfg" is
// missing or "/nand2/factorymode.sh" exists.
void setting_LoadSystemSetting();
// Enters factory mode for the life of the process.
void setting_SetupFactoryMode();
// 1 in factory mode, else 0.
int setting_IsFactoryMode();

// Reads length bytes of a file: 1 all read, -1 short, 0 cannot be opened.
int setting_LoadBuffer(const char* path, void* buffer, int length);
// Writes length bytes to a file (created 0644 when missing, not truncated),
// syncs it and pauses 200 ms: 1 all written, -1 short, 0 cannot be opened.
int setting_SaveBuffer(const char* path, const void* data, int length);

// Music shuffle 0..1.
int setting_GetMusicShuffle();
// Stores the shuffle (value, apply); -1 out of range, else the value.
int setting_SetMusicShuffle(int value, int apply);
