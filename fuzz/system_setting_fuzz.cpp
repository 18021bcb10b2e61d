// The system-settings load (the factory volume trim): the input is the main
// file with the backup missing, then both copies, then the backup behind a
// main file whose trim is out of range; each load is followed by the readers
// of the trim. (Saving is left out: it pauses after each write as the flash
// needs, and reads nothing from outside.)
#include "fuzz/fuzz_support.h"
#include "system/settings/setting.h"

#include <string>

namespace {

const char* const kMain = "/nand1/system_setting.cfg";
const char* const kBackup = "/nand1/system_setting.cfg.bk";

void load_and_use()
{
    setting_LoadSystemSetting();
    volatile int sink = setting_GetSystemFactoryVolumeAdjust() + setting_GetVolumeAdjustCoef() +
                        setting_GetSystemFactoryVolumeDivBit() + setting_IsFactoryMode();
    (void)sink;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_remove(kBackup);
    fuzz_write(kMain, data, size);
    load_and_use();

    fuzz_write(kMain, data, size);
    fuzz_write(kBackup, data, size);
    load_and_use();

    fuzz_write(kMain, std::string(4, '\0'));
    fuzz_write(kBackup, data, size);
    load_and_use();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // Written by the product itself, as a factory set-up does.
    std::vector<FuzzSeed> seeds;
    for (int trim : {100, 150, 1}) {
        fuzz_remove(kMain);
        fuzz_remove(kBackup);
        setting_SetSystemFactoryVolumeAdjust(trim);
        if (setting_SaveSystemSetting() == 0)
            seeds.push_back({"trim" + std::to_string(trim) + ".cfg", fuzz_read(kMain)});
    }
    return seeds;
}
