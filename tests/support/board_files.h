// The board's device and sysfs files on a test root, made by the same script
// as the demo root (tools/make-device-root.sh --board), so the defaults live
// in one place: input FIFOs event1 to event4, the LED and backlight files and
// the touch driver's reboot attribute.
#pragma once

#include "tests/support/device_root.h"

bool install_board_files(const DeviceRoot& root);
