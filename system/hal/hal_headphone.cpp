// Headphone jack, optical output and accelerometer.
#include "system/hal/hal_headphone.h"

#include "platform/board/board_ioctl.h"
#include "playback/output/alsa_output.h"
#include "playback/output/analog_output.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/hal/hal_board_file.h"
#include "system/hal/hal_codec.h"
#include "system/hal/hal_storage.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

HotplugDevice g_hotplugdev;
SensorDevice g_sensordev;

namespace {

constexpr const char* kJackFile = "/sys/class/switch/earphone/state";
constexpr const char* kSensorDevice = "/dev/sensor";
constexpr const char* kSensorEnableFile = "/sys/class/input/input0/enable";
constexpr unsigned long kRequestSensorEnable = 60009;
constexpr unsigned long kRequestSensorRead = 60005;
constexpr int kJackPeriodMs = 500;
constexpr int kSensorPeriodMs = 200;
// A plug is reported at the 4th differing reading (1.5 to 2 s).
constexpr int kPlugReadings = 3;
// One second of polls in a row with another orientation.
constexpr int kRotationPolls = 5;
// Lies outside the orientations 0..3, so the first one that holds for five polls always counts as
// a change and is reported.
constexpr int kNoRotation = 4;
constexpr int kMsgRotation = 17, kMsgHeadphoneIn = 18, kMsgOpticalIn = 19, kMsgPlugOut = 20, kMsgPause = 41;
constexpr int kModeUsb = 8;
constexpr unsigned int kNativeDsdOutputError = 0x9000001B;

// The jack state the next reading is compared with; prev_hp_state is the one last passed to
// report_jack.
std::atomic<int> previous_earphoneState{0};
std::atomic<int> prev_hp_state{0};
std::atomic<int> state_cnt{0};
std::atomic<int> g_curRot{kNoRotation};
std::atomic<int> g_rotcnt{0};
std::atomic<int> sensor_orientation{0};

hal_headphone_hooks hooks{};

// Handler of the pause posted when the headphones are pulled.
void pause_for_removal(void* force)
{
    KQ_UPCALL(hooks, SCN_MUSIC_process_KeyAudPause, force);
}

// Never destroyed: the polling thread may still read while the process exits.
HalBoardFile& jack_file()
{
    static HalBoardFile* file = new HalBoardFile(kJackFile, O_RDWR);
    return *file;
}

// The jack's state: the first byte '1' headphone, '2' optical, else nothing;
// the last reading when the file cannot be opened.
int read_jack()
{
    // An empty or unreadable file gives 0 here and so reads as nothing plugged in; only a failed
    // open keeps the last reading.
    int c = hal_board_file_first_byte(jack_file());
    if (c == -1) {
        std::printf("file open error : %s\n", kJackFile);
        std::fflush(stdout);
        return g_hotplugdev.hp_state;
    }
    if (c == '1')
        return 1;
    if (c == '2')
        return 2;
    return 0;
}

void report_jack(int state)
{
    // A removal carries the state reported before it, 1 for headphones or 2 for optical, so that
    // its handler knows what was pulled. That is why prev_hp_state is updated only after the
    // message is queued.
    if (state == 0)
        SCN_Message_Queue_Add_Int(kMsgPlugOut, prev_hp_state.load(), SCN_DEV_process_headphone_removal);
    else if (state == 1)
        SCN_Message_Queue_Add_Command(kMsgHeadphoneIn, nullptr, SCN_DEV_process_headphone_insertion);
    else
        SCN_Message_Queue_Add_Command(kMsgOpticalIn, nullptr, SCN_DEV_process_spdif_insertion);
    prev_hp_state = state;
}

void write_enable(char value)
{
    int fd = ::open(kq_device_path(kSensorEnableFile).c_str(), O_RDWR | O_CLOEXEC);
    if (fd == -1) {
        std::printf("Can Not Open : %s\n", kSensorEnableFile);
        std::fflush(stdout);
        return;
    }
    if (::write(fd, &value, 1) != 1) {
        std::printf("Can Not Write : %s\n", kSensorEnableFile);
        std::fflush(stdout);
    }
    ::close(fd);
}

bool within(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Each rule overrides the ones before it; no rule keeps the orientation.
int orientation_of(int x, int y, int tracked)
{
    // For x, and for y upwards, a reading beyond 200 decides alone, while one from 101 to 200
    // needs the other axis within -49..49. So x 150 with y 30 gives 1, but x 150 with y 80 keeps
    // the tracked value. With x and y both 250, the later y rule wins and gives 0.
    int o = tracked;
    if (x < -200 || (x < -100 && within(y, -49, 49)))
        o = 3;
    if (x > 200 || (x > 100 && within(y, -49, 49)))
        o = 1;
    if (y < -200)
        o = 2;
    else if (y > 200 || (y > 100 && within(x, -49, 49)))
        o = 0;
    return o;
}

}  // namespace

void HAL_HEADPHONE_set_hooks(const hal_headphone_hooks& registered)
{
    hooks = registered;
}

int hotplug_dev_eventHandler(HalDevice*)
{
    if (g_hotplugdev.head.enabled.load() == 0)
        return HAL_ERR_NOT_OPEN;
    int reading = read_jack();
    g_hotplugdev.hp_state = static_cast<unsigned char>(reading);
    if (reading == previous_earphoneState.load())
        return 0;
    // The count is not reset by readings that agree with the reported state.
    ++state_cnt;
    // Only a plug into an empty jack is delayed: readings 1, 1, 1, 1 leave at counts 1 to 3 and
    // are reported at 4. A removal, or a change between headphone and optical, is reported at its
    // first reading.
    if (previous_earphoneState.load() == 0 && state_cnt.load() <= kPlugReadings)
        return 0;
    previous_earphoneState = reading;
    state_cnt = 0;
    report_jack(reading);
    return 0;
}

int HAL_Init_Hotplug()
{
    g_hotplugdev.head.fd = -1;
    std::snprintf(g_hotplugdev.head.path, sizeof g_hotplugdev.head.path, "%s", kJackFile);
    g_hotplugdev.head.period = kJackPeriodMs;
    g_hotplugdev.head.last_run = systemTime(CLOCK_MONOTONIC);
    g_hotplugdev.head.handler = hotplug_dev_eventHandler;
    g_hotplugdev.head.enabled = 1;
    // The state found here becomes the baseline before polling begins, so the first poll sees no
    // change; HAL_Start_Hotplug is what reports it.
    g_hotplugdev.hp_state = static_cast<unsigned char>(read_jack());
    state_cnt = 0;
    previous_earphoneState = g_hotplugdev.hp_state;
    DEV_register_polling_device(&g_hotplugdev.head);
    return 0;
}

int HAL_Start_Hotplug()
{
    report_jack(g_hotplugdev.hp_state);
    return 0;
}

int HAL_Suspend_Hotplug()
{
    g_hotplugdev.head.enabled = 0;
    previous_earphoneState = g_hotplugdev.hp_state;
    return 0;
}

int HAL_Resume_Hotplug()
{
    g_hotplugdev.head.enabled = 1;
    // A single differing reading is enough after a suspension; the plug delay of the polling
    // handler is not applied.
    int reading = read_jack();
    g_hotplugdev.hp_state = static_cast<unsigned char>(reading);
    if (reading != previous_earphoneState.load()) {
        report_jack(reading);
        previous_earphoneState = reading;
    }
    return 0;
}

int HAL_Deinit_Hotplug()
{
    g_hotplugdev.head.enabled = 0;
    hal_board_file_close(jack_file());
    return 0;
}

int sensor_dev_eventHandler(HalDevice*)
{
    // Orientation is followed only while setting_GetRotationHold() is nonzero. This leave and the
    // one after a failed read keep the count as it is.
    if (setting_GetRotationHold() == 0 || g_sensordev.head.enabled.load() == 0)
        return 0;
    int record[8] = {};
    if (kq_board_dev_ioctl(g_sensordev.head.fd, kRequestSensorRead, record) == -1)
        return 0;
    int o = orientation_of(record[0], record[1], sensor_orientation.load());
    sensor_orientation = o;
    g_sensordev.orientation = o;
    if (o == g_curRot.load()) {
        g_rotcnt = 0;
        return 0;
    }
    // Counts polls that differ from the reported orientation, not polls that agree with each
    // other: with 0 reported, 1, 1, 1, 1, 3 reports 3. At 200 ms a poll, the fifth comes about a
    // second after the change.
    if (++g_rotcnt >= kRotationPolls) {
        g_curRot = o;
        HAL_Report_Rotation_Change(o);
        g_rotcnt = 0;
    }
    return 0;
}

int HAL_Init_Gsensor()
{
    g_sensordev.head.fd = -1;
    g_sensordev.orientation = 0;
    std::snprintf(g_sensordev.head.path, sizeof g_sensordev.head.path, "%s", kSensorDevice);
    g_rotcnt = 0;
    g_curRot = kNoRotation;
    g_sensordev.head.period = kSensorPeriodMs;
    g_sensordev.head.last_run = systemTime(CLOCK_MONOTONIC);
    g_sensordev.head.fd = kq_board_dev_open(kSensorDevice, O_RDONLY);
    // Without the device no handler is set and nothing is registered, so the sensor is never
    // polled.
    if (g_sensordev.head.fd == -1) {
        std::printf(" File Open Error!!\n");
        std::fflush(stdout);
        return HAL_ERR_OPEN;
    }
    std::printf(" File Open Success!!\n");
    std::fflush(stdout);
    g_sensordev.head.handler = sensor_dev_eventHandler;
    g_sensordev.head.enabled = 1;
    write_enable('1');
    int on = 1;
    kq_board_dev_ioctl(g_sensordev.head.fd, kRequestSensorEnable, &on);
    // Registered last, when the descriptor, handler and sensor are ready for the first poll.
    DEV_register_polling_device(&g_sensordev.head);
    return 0;
}

// Nothing needs reporting here: g_curRot is still 4, so the polling handler sends the first
// orientation by itself after five polls.
int HAL_Start_Gsensor() { return 0; }

int HAL_Suspend_Gsensor()
{
    // Cleared before the sensor is switched off, so that later polls do not read it; the
    // descriptor stays open for the resume.
    g_sensordev.head.enabled = 0;
    write_enable('0');
    return 0;
}

int HAL_Resume_Gsensor()
{
    g_sensordev.head.enabled = 1;
    write_enable('1');
    // Polls from before the suspension must not count towards the five in a row.
    g_rotcnt = 0;
    return 0;
}

int HAL_Deinit_Gsensor()
{
    g_sensordev.head.enabled = 0;
    write_enable('0');
    if (g_sensordev.head.fd != -1 && g_sensordev.head.handler.load() != nullptr) {
        kq_board_dev_close(g_sensordev.head.fd);
        g_sensordev.head.fd = -1;
    }
    return 0;
}

int HAL_Report_Rotation_Change(int orientation)
{
    if (orientation < 0 || orientation > 3) {
        SCN_ERROR("invalid rotation value (%d)!\n", orientation);
        return -1;
    }
    // Without memory, as refused: 0.
    return SCN_Message_Queue_Add_Int(kMsgRotation, orientation, SCN_DEV_process_rotation_change) > 0 ? 1 : 0;
}

void sensor_dev_reset(void)
{
    // Resets the tracked orientation but not the reported one. If 1 was reported and the readings
    // then match no rule, the polls give 0 and a change to 0 is reported after five of them.
    g_sensordev.orientation = 0;
    sensor_orientation = 0;
}

int SCN_DEV_get_output_state(void) { return get_state_headphone_connection(); }

void SCN_DEV_reset_volume_setting(int balance_set)
{
    if (setting_IsFactoryMode() || settingGetHearingProtection() == 1)
        return;
    int mode = setting_GetSystemHeadphoneMode();
    if (mode != 0 && mode != 1)
        return;
    // Levels are only ever lowered: in region 1 with mode 1, a level of 85 becomes 78 and 60
    // stays. Mode 0 there allows 86, and other regions allow 90 in both modes.
    int limit = setting_GetSystemRegion() == 1 ? (mode == 1 ? 78 : 86) : 90;
    if (balance_set == 1) {
        if (setting_GetEtcBalanceVolumeLevel() > limit)
            setting_SetEtcBalanceVolumeLevel(limit, 0);
    } else if (setting_GetEtcHeadsetVolumeLevel() > limit) {
        setting_SetEtcHeadsetVolumeLevel(limit, 0);
    }
}

void SCN_DEV_process_rotation_change(void* data)
{
    // A message without data becomes -1 and is refused by the range check like any other bad
    // value.
    int rotation = data != nullptr ? *static_cast<int*>(data) : -1;
    if (rotation < 0 || rotation > 3) {
        SCN_ERROR("invalid rotation state (%d)!\n", rotation);
        return;
    }
    set_state_rotation(rotation);
    KQ_UPCALL(hooks, SCN_FLASH_send_F11_key);
}

void SCN_DEV_process_headphone_insertion(void*)
{
    set_state_headphone_connection(1);
    SCN_DEV_reset_volume_setting(1);
    if (get_state_mode() != kModeUsb)
        KQ_UPCALL(hooks, SCN_CODEC_reset_volume);
    if (KQ_UPCALL(hooks, SCN_MUSIC_is_music_state_play) == 1)
        KQ_UPCALL(hooks, SCN_TIMER_reset_timer, SCN_TIMER_VOLUME_RESET);
    KQ_UPCALL(hooks, SCN_CODEC_reset_playback_path);
    // Before the first unmute the output stage is left alone, as HAL_Set_Digital_Mute sets the
    // output mode itself when it ends the boot state.
    if (set_hw_mute_off_on_boot_time.load() == 0)
        KQ_GAPLESS_SET_HW_OUTPUT_MODE(0);
}

void SCN_DEV_process_spdif_insertion(void*)
{
    set_state_headphone_connection(2);
    if (!(get_state_mode() == kModeUsb && SCN_DEV_get_usb_status() == 0)) {
        // A headphone insertion during playback may have started this timer; it is disabled before
        // the fixed volume of 50 is set.
        KQ_UPCALL(hooks, SCN_TIMER_disable_timer, SCN_TIMER_VOLUME_RESET);
        if (!setting_IsFactoryMode())
            KQ_UPCALL(hooks, SCN_CODEC_set_headphone_volume, 50);
    }
    KQ_UPCALL(hooks, SCN_CODEC_reset_playback_path);
    if (set_hw_mute_off_on_boot_time.load() == 0)
        KQ_GAPLESS_SET_HW_OUTPUT_MODE(0);
    // Native DSD cannot go out optically.
    if (KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() != 0 && KQ_UPCALL(hooks, SCN_MUSIC_is_music_state_play) == 1) {
        // Decoding is stopped first, and only then is the error raised.
        KQ_UPCALL(hooks, audio_dec_omx_stop, 1);
        KQ_UPCALL(hooks, audio_dec_process_error_command_wrapper, static_cast<int>(kNativeDsdOutputError));
    }
}

void SCN_DEV_process_headphone_removal(void* data)
{
    if (data == nullptr)
        return;
    int before = *static_cast<int*>(data);
    // Bit 0 is set for headphones (1) and clear for optical (2), so the headset level is limited
    // only after headphones were pulled.
    if (before & 1)
        SCN_DEV_reset_volume_setting(0);
    set_state_headphone_connection(0);
    KQ_UPCALL(hooks, SCN_CODEC_reset_playback_path);
    // When music plays or is about to, the pause is queued as a message of its own, and the output
    // mode and volume steps below are left out. In USB mode no pause is posted and the volume is
    // not reset.
    if (get_state_mode() != kModeUsb &&
        (KQ_UPCALL(hooks, SCN_MUSIC_is_music_state_play) == 1 || flag_trying_to_play_in_progress.load() != 0)) {
        SCN_Message_Queue_Add_Int(kMsgPause, 1, pause_for_removal);
        return;
    }
    if (set_hw_mute_off_on_boot_time.load() == 0)
        KQ_GAPLESS_SET_HW_OUTPUT_MODE(0);
    if (get_state_mode() != kModeUsb)
        KQ_UPCALL(hooks, SCN_CODEC_reset_volume);
}
