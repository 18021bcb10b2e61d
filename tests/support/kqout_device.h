// Chooses which host sound device a test's "kqout" is, and reads what it kept.
// Call after the device root exists (KQ_ROOT set) and before "kqout" is opened.
#pragma once

#include <string>

class DeviceRoot;

enum class KqoutDevice {
    paced,    // the plugin paced at the configured rate (KQ_ALSA_SPEED times faster)
    unpaced,  // a file PCM over a null slave: byte-exact and instant
};

// Points ALSA_CONFIG_PATH at this build tree's configuration in which "kqout"
// is the chosen device, sets KQ_ALSA_SPEED (speed 0 unsets it) and makes the
// capture folder.
void select_kqout(KqoutDevice device, int speed = 0);
// Host paths of what the devices keep under the device root.
std::string kqout_capture_path();
std::string kqout_log_path();
// The same under this root, whichever root KQ_ROOT names: for a player told
// its own root, beside others.
std::string kqout_capture_path(const DeviceRoot& root);
std::string kqout_log_path(const DeviceRoot& root);
