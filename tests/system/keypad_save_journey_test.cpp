// Typing on the keypad while the player saves, in the running player: the
// movie asks for the keypad's candidates on every frame (the Japanese
// keypad's after a deleted character, or the Chinese keypad's for a key) and
// the USB cable goes in, so that the scenario thread saves the settings and
// the browser's record of the last song before the storage is exported. Each
// file and its backup are whole, equal, and hold what was saved. Ten players
// at once for each keypad, each on a root of its own.
#include "system/base/byte_order.h"
#include "system/settings/setting_record.h"
#include "tests/support/device_root.h"
#include "tests/support/journey.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kMainSettings = "/nand2/System/user_setting.cfg";
const char* const kSettingsBackup = "/nand1/System/user_setting.cfg.bk";
const char* const kPlayedInfo = "/nand2/System/recently_played_info.cfg";
const char* const kPlayedInfoBackup = "/nand1/System/recently_played_info.cfg.bk";
const char* const kUsbStatus = "/sys/devices/virtual/power_supply/charger/usb_status";
const char* const kUsbDetect = "/sys/devices/virtual/detect_pin/kq_ioctl/detect";

constexpr int kRuns = 10;
constexpr size_t kSettingsFileBytes = 32000;
constexpr size_t kHeaderBytes = 13;
constexpr size_t kPlayedInfoFileBytes = 13320;
// What the movie saves: the region 0 (the European Union, 1 in the record)
// and quick button action 2.
constexpr int kSavedRegion = 1;
constexpr int kSavedQuickButton = 2;

struct Keypad {
    const char* name;
    const char* language;    // the keypad's language number
    const char* command;     // the command that lists the candidates
    const char* arguments;
};

const Keypad kKeypads[] = {
    {"Japanese", "8", "EtcKpdJpnDeleteChar", "cands"},
    {"Chinese", "11", "EtcKpdChnMatchString", "2 cands"},
};

// The keypad's name in the test's parameter.
void PrintTo(const Keypad& k, std::ostream* out) { *out << k.name; }

std::string movie_of(const Keypad& k)
{
    return std::string("on start: log movie started\n") + "on start: fsc2 EtcKpdSetLanguage " + k.language + "\n" +
           "key down 0x2500: fsc2 SetSysRegion 0\n" + "key down 0x2500: fsc2 SetSysQuickButton 2\n" +
           "every 1 frames: fsc2 " + k.command + " " + k.arguments + "\n";
}

// What a file holds where it is not what it should be, in words.
std::string described(const std::string& file)
{
    const size_t first = file.find_first_not_of('\0');
    if (first == std::string::npos)
        return std::to_string(file.size()) + " zero bytes";
    return std::to_string(file.size()) + " bytes, the first nonzero at " + std::to_string(first) + ": \"" +
           file.substr(first, 40) + "\"";
}

bool header_is(const std::string& file, uint32_t payload_bytes)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    return file.size() >= kHeaderBytes && std::memcmp(bytes, "MIRANO 2", 9) == 0 && le32(bytes + 9) == payload_bytes;
}

// The settings file of the save: its header, the record with the movie's
// values and a checksum that matches them, then zeros.
::testing::AssertionResult settings_file_saved(const std::string& file)
{
    if (file.size() != kSettingsFileBytes || !header_is(file, sizeof(UserSetting)))
        return ::testing::AssertionFailure() << "no settings file: " << described(file);
    UserSetting record;
    std::memcpy(&record, file.data() + kHeaderBytes, sizeof record);
    uint32_t sum = static_cast<uint32_t>(record.pan);
    for (const VexPreset& p : record.presets)
        sum += static_cast<uint32_t>(p.eq_gain[0]);
    if (record.version != kRecordVersion || record.checksum == 0 || static_cast<uint32_t>(record.checksum) != sum)
        return ::testing::AssertionFailure() << "a damaged record: version " << record.version << ", checksum "
                                             << record.checksum << " of " << sum;
    if (record.region != kSavedRegion || record.quick_button != kSavedQuickButton)
        return ::testing::AssertionFailure() << "not what was saved: region " << record.region << ", quick button "
                                             << record.quick_button;
    if (file.find_first_not_of('\0', kHeaderBytes + sizeof record) != std::string::npos)
        return ::testing::AssertionFailure() << "bytes after the record";
    return ::testing::AssertionSuccess();
}

// One keypad's journey on a root of its own.
class KeypadSaveRun {
public:
    KeypadSaveRun(const Keypad& keypad, int number) : keypad_(keypad), number_(number) {}

    // Run on a thread of its own, beside the other runs.
    void run()
    {
        SCOPED_TRACE(std::string(keypad_.name) + " keypad, run " + std::to_string(number_));
        ASSERT_TRUE(journey_.start(movie_of(keypad_))) << journey_.output();
        const size_t before_key = journey_.trace().size();
        ASSERT_TRUE(journey_.key("nextsong"));
        const size_t saved = journey_.wait_for_trace(fsc2_line("SetSysQuickButton", {"2"}, 2), 10000, before_key);
        ASSERT_NE(saved, std::string::npos) << journey_.trace().substr(before_key, 4000);
        // The region builds the library again; the movie starts again after it.
        ASSERT_NE(journey_.wait_for_trace("movie started", 60000, saved), std::string::npos) << journey_.output();
        const size_t at_plug = journey_.trace().size();
        root_.write(kUsbStatus, "1\n");
        root_.write(kUsbDetect, "1\n");
        ASSERT_NE(journey_.wait_for_output("[board] afsg mo on (0)\n", 30000), std::string::npos)
            << "the storage is exported\n" << journey_.output();
        EXPECT_NE(journey_.trace().find("{\"fsc2\":\"" + std::string(keypad_.command) + "\"", at_plug),
                  std::string::npos)
            << "the keypad was asked while the player saved";

        const std::string main_file = root_.read(kMainSettings);
        const std::string backup = root_.read(kSettingsBackup);
        EXPECT_TRUE(settings_file_saved(main_file)) << kMainSettings;
        EXPECT_TRUE(settings_file_saved(backup)) << kSettingsBackup;
        EXPECT_TRUE(main_file == backup) << "the backup is not the main file: " << described(backup);

        const std::string played = root_.read(kPlayedInfo);
        const std::string played_backup = root_.read(kPlayedInfoBackup);
        EXPECT_TRUE(played.size() == kPlayedInfoFileBytes && header_is(played, 12320))
            << kPlayedInfo << ": " << described(played);
        EXPECT_TRUE(played == played_backup) << kPlayedInfoBackup << ": " << described(played_backup);
        journey_.stop();
    }

private:
    const Keypad& keypad_;
    const int number_;
    DeviceRoot root_;  // KQ_ROOT names it until the next root is made
    Journey journey_{root_};
};

class KeypadSaveJourneyTest : public ::testing::TestWithParam<Keypad> {};

}  // namespace

PLAYER_TEST_P(KeypadSaveJourneyTest, CandidatesOnEveryFrameLeaveEveryFileTheUsbCableSavesWhole)
{
    // Destroyed from the last: each player ends before its root goes, and
    // each root gives KQ_ROOT back as it found it.
    std::unique_ptr<KeypadSaveRun> runs[kRuns];
    for (int i = 0; i < kRuns; ++i)
        runs[i] = std::make_unique<KeypadSaveRun>(GetParam(), i);
    std::vector<std::thread> journeys;
    for (auto& run : runs)
        journeys.emplace_back([&run] { run->run(); });
    for (std::thread& journey : journeys)
        journey.join();
}

INSTANTIATE_TEST_SUITE_P(Keypads, KeypadSaveJourneyTest, ::testing::ValuesIn(kKeypads),
                         [](const ::testing::TestParamInfo<Keypad>& info) { return info.param.name; });
