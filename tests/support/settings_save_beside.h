// A user settings save with other work beside it, as the player's threads
// do it: the save on a thread of its own, what the test runs on this one
// while it writes its two files, and the check of the files it wrote.
#pragma once

#include "tests/support/device_root.h"

#include <functional>
#include <gtest/gtest.h>

// Saves the defaults (setting_Initialize, quick button action 2) with
// setting_SaveUserSetting on a thread of its own. `beside` runs once the
// save has written its main file, in its pause before the backup; with
// `until_saved`, from the start and again and again until the save returns,
// as the UI tick's commands of a movie that asks on every frame. The save's
// result.
int save_settings_beside(const DeviceRoot& root, const std::function<void()>& beside, bool until_saved = false);

// Whether both settings files hold the record in memory whole: the header,
// the record, zeros, and the backup the same bytes as the main file.
::testing::AssertionResult settings_files_hold_the_record(const DeviceRoot& root);
