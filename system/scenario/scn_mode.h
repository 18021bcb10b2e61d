// Application modes: which activity owns the device. Every change goes through
// one function that stops the old mode and starts the new one.
#pragma once

enum ScnMode {
    SCN_MODE_MUSIC = 0,
    SCN_MODE_VIDEO = 1,      // no video player in this system
    SCN_MODE_2 = 2,          // no actions of its own
    SCN_MODE_RECORD = 3,     // no recorder in this system
    SCN_MODE_4 = 4,          // 4 to 6: music may go on in the background
    SCN_MODE_5 = 5,
    SCN_MODE_6 = 6,
    SCN_MODE_DB_UPDATE = 7,
    SCN_MODE_USB = 8,        // mass storage or USB DAC
    SCN_MODE_STANDBY = 9,
    SCN_MODE_NONE = 10,
};

// Refusals of the scenario layer.
enum ScnResult {
    SCN_RESULT_KEY_IGNORED = 601,
    SCN_RESULT_MODE_CHANGE_REFUSED = 603,
    SCN_RESULT_PLAY_IN_PROGRESS = 607,
};

// 0 when the change was made, 603 when refused.
int SCN_MODE_change(int mode);
// The same, for a change whose play list the browser has already made.
int SCN_MODE_change_from_browser(int mode);
int SCN_MODE_change_internal(int mode, int from_browser);

// Entering mass storage / USB DAC operation while in mode 8.
void SCN_MODE_UMS_process();
void SCN_MODE_USBDAC_process();
