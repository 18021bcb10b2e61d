/*
 * Selects an ALSA configuration through environment variables, then runs the board's ALSA setup,
 * and names the capture and log files under a root. The variables belong to the whole process.
 */
#include "tests/support/kqout_device.h"

#include "platform/board/alsa/alsa_setup.h"
#include "tests/support/device_root.h"
#include "system/base/device_path.h"

#include <cstdlib>

void select_kqout(KqoutDevice device, int speed)
{
    // ALSA loads the colon-separated files in order, so the build tree's definitions come on top
    // of the system's.
    std::string config = std::string("/usr/share/alsa/alsa.conf:") + KQ_BUILD_DIR +
                         (device == KqoutDevice::paced ? "/alsa/kqout.conf" : "/alsa/kqout-unpaced.conf");
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    // Unsetting the variable keeps a speed from an earlier call from lasting.
    if (speed > 0)
        ::setenv("KQ_ALSA_SPEED", std::to_string(speed).c_str(), 1);
    else
        ::unsetenv("KQ_ALSA_SPEED");
    kq_board_alsa_setup();
}

std::string kqout_capture_path()
{
    return kq_device_path("/capture/kqout.raw");
}

std::string kqout_log_path()
{
    return kq_device_path("/capture/kqout.log");
}

std::string kqout_capture_path(const DeviceRoot& root)
{
    return root.host("/capture/kqout.raw");
}

std::string kqout_log_path(const DeviceRoot& root)
{
    return root.host("/capture/kqout.log");
}
