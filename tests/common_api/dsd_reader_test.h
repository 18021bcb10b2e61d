// The DSD readers' tests start from PCM output at gain 0; the output rate is
// the setting's (176400 Hz) unless a test opens at the other answer
// (tests/common_api/dsd_out_freq.h).
#pragma once

#include "system/settings/setting_record.h"
#include "tests/support/device_root.h"

class DsdReaderTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        user_setting.dsd_out_mode = 0;
        user_setting.dsd_gain = 0;
    }
};
