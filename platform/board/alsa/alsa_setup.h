// Start-up step of the board's sound devices, run before anything opens an
// ALSA device (the player's start, the host tools, tests).
#pragma once

#include <string>

// When ALSA_CONFIG_PATH is unset, points it at the system configuration
// followed by the configuration that defines "kqout" for this build; a value
// already set is kept. Also makes the folder the devices capture into
// (kq_board_alsa_capture_dir).
// 0 when "kqout" is configured (or left to the caller), -1 when the build's
// configuration cannot be found.
int kq_board_alsa_setup();

// The build's ALSA configuration for an executable at exe_path: "alsa/kqout.conf"
// in the executable's folder or one of its nearest parents; "" when none.
std::string kq_board_alsa_find_config(const std::string& exe_path);

// The host folder in which "kqout" keeps what it played ("kqout.raw") and its
// log ("kqout.log"): "<KQ_ROOT>/capture", or with KQ_ROOT unset the "capture"
// folder of the build tree whose configuration is in use (never the host's
// "/"); "" when there is none.
std::string kq_board_alsa_capture_dir();
