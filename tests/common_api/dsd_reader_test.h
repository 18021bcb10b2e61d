// The DSD readers' tests start from PCM output at gain 0, the output rate
// taken from the setting.
#pragma once

#include "system/settings/setting.h"
#include "system/settings/setting_record.h"
#include "tests/support/device_root.h"

class DsdReaderTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        user_setting.dsd_out_mode = 0;
        user_setting.dsd_gain = 0;
        setting_dsd_out_freq_test_seam(-1);
    }
    void TearDown() override { setting_dsd_out_freq_test_seam(-1); }
};
