/*
 * Runs a settings save on a second thread while the calling thread does the test's other work,
 * then checks both files against an image built from memory. The check reads user_setting as it is
 * at that moment, so the record must not change between the save and the check.
 */
#include "tests/support/settings_save_beside.h"

#include "system/base/byte_order.h"
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kMainSettings = "/nand2/System/user_setting.cfg";
constexpr const char* kSettingsBackup = "/nand1/System/user_setting.cfg.bk";
constexpr size_t kFileBytes = 32000;
constexpr size_t kHeaderBytes = 13;

// What a file holds where it differs from the image, in words.
std::string difference(const std::string& file, const std::string& image)
{
    if (file.size() != image.size())
        return std::to_string(file.size()) + " bytes";
    size_t at = 0;
    while (at < file.size() && file[at] == image[at])
        ++at;
    const size_t nonzero = file.find_first_not_of('\0');
    return "the first difference at byte " + std::to_string(at) +
           (nonzero == std::string::npos ? " (the file is all zeros)"
                                         : ", the first nonzero byte at " + std::to_string(nonzero));
}

}  // namespace

int save_settings_beside(const DeviceRoot& root, const std::function<void()>& beside, bool until_saved)
{
    root.make_dir("/nand1/System");
    root.make_dir("/nand2/System");
    // The main file's arrival marks the save's pause.
    for (const char* path : {kMainSettings, kSettingsBackup})
        ::unlink(root.host(path).c_str());
    setting_Initialize();
    setting_SetSystemQuickButton(2, 0);
    setting_FirstBootEnd();
    std::atomic<bool> saved{false};
    // A plain int is enough here because it is read only after the join; saved is polled while the
    // thread runs and must be atomic.
    int result = 1;
    std::thread save([&] {
        result = setting_SaveUserSetting();
        saved.store(true);
    });
    if (until_saved) {
        while (!saved.load())
            beside();
    } else {
        // A file left from an earlier save would satisfy this at once, hence the unlinking above.
        // A timeout only records a failure, so the join is still reached.
        EXPECT_TRUE(wait_until([&] { return root.exists(kMainSettings); }, 10000)) << "no main file written";
        beside();
    }
    save.join();
    return result;
}

::testing::AssertionResult settings_files_hold_the_record(const DeviceRoot& root)
{
    std::string image(kFileBytes, '\0');
    // The text and its terminating zero fill bytes 0 to 8 and the record's size bytes 9 to 12, so
    // the record starts at 13.
    std::memcpy(image.data(), "MIRANO 2", 9);
    put_le32(reinterpret_cast<unsigned char*>(image.data()) + 9, sizeof(UserSetting));
    std::memcpy(image.data() + kHeaderBytes, &user_setting, sizeof(UserSetting));
    for (const char* path : {kMainSettings, kSettingsBackup}) {
        // A missing file counts as empty and is reported as "0 bytes".
        const std::string file = root.exists(path) ? root.read(path) : std::string();
        if (file != image)
            return ::testing::AssertionFailure() << path << " is not the record: " << difference(file, image);
    }
    return ::testing::AssertionSuccess();
}
