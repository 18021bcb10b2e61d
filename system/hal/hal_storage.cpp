// SD card, USB mass storage and USB DAC.
#include "system/hal/hal_storage.h"

#include "platform/board/board_ioctl.h"
#include "platform/board/partition_stat.h"
#include "platform/board/shell_command.h"
#include "playback/output/alsa_output.h"
#include "playback/output/gapless_queue.h"
#include "system/base/layer_hooks.h"
#include "system/hal/hal_board_file.h"
#include "system/hal/hal_codec.h"
#include "playback/output/analog_output.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "text/screen/system_ui.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Watches the card slot and the USB link, and switches the link between plain host connection,
// mass storage and DAC. The polling handler compares fresh readings with g_storagedev and posts
// messages, whose SCN_DEV handlers then change the mode and rebuild the library. HAL_Init_Storage
// must run first, since the handler and the mount calls refuse to work while the device is
// disabled; HAL_Start_Storage then reports what was already plugged in. The mount calls and the
// poll both change usb_state, so they use compare-and-exchange where a stale reading could
// overwrite a newer state.
StorageDevice g_storagedev;

namespace {

constexpr const char* kSdAttach = "/sys/class/mmc_host/mmc1/device/sd_attach";
constexpr const char* kUsbDetect = "/sys/devices/virtual/detect_pin/kq_ioctl/detect";
constexpr const char* kChargerUsbStatus = "/sys/devices/virtual/power_supply/charger/usb_status";
constexpr const char* kControlDevice = "/dev/kq_ioctl";
constexpr unsigned long kRequestInputCurrentLimit = 98;
constexpr int kStoragePeriodMs = 500;
// An insertion must be seen 8 times in a row (4 s); a removal counts at once.
constexpr int kSdInsertReadings = 7;
constexpr int kMaxSettleAttempts = 20;
constexpr int kFatMagic = 0x4D44;

constexpr int kUsbNone = 0, kUsbHost = 1, kUsbMassStorage = 2, kUsbDac = 4;
constexpr int kMsgSdIn = 21, kMsgSdOut = 22, kMsgUsbIn = 24, kMsgUsbOut = 25;
constexpr int kModeLibraryUpdate = 7, kModeUsb = 8, kModeStandby = 9, kModeNone = 10;
// The card counts as mounted within this many further tests, 100 ms apart.
constexpr int kMountTests = 151;

hal_storage_hooks hooks{};

// The export started by a mount call. It outlives the fall of usb_state when the cable is pulled,
// and is cleared by the unmount calls.
std::atomic<int> _gCurrentUSBState{0};
// 1 once the charger status has settled for this connection; from then on the link counts as host.
std::atomic<int> _gCurrentModuleState{0};
// Readings that did not settle. Unplugging does not reset it; HAL_reset_charger_status does.
std::atomic<int> charger_count{0};
std::atomic<int> s_prev_usb_state{0};
// The debounced card state, as opposed to the raw reading; sd_check_cnt counts the readings that
// differ from it.
std::atomic<int> old_sdstate{0};
std::atomic<int> sd_check_cnt{0};
// With system USB mode 1, a value of 1 makes unplugging shut the player down.
std::atomic<int> usb_status{0};

// The board files polled every 500 ms. Never destroyed: the polling thread
// may still read while the process exits.
HalBoardFile& sd_attach_file()
{
    static HalBoardFile* file = new HalBoardFile(kSdAttach, O_RDONLY);
    return *file;
}
HalBoardFile& usb_detect_file()
{
    static HalBoardFile* file = new HalBoardFile(kUsbDetect, O_RDONLY);
    return *file;
}
HalBoardFile& charger_usb_status_file()
{
    static HalBoardFile* file = new HalBoardFile(kChargerUsbStatus, O_RDONLY);
    return *file;
}

bool is_export(int usb_state) { return usb_state == kUsbMassStorage || usb_state == kUsbDac; }

bool exported() { return is_export(g_storagedev.usb_state.load()); }

// Relies on grep's exit status, 0 on a match. The match is a substring of any lsmod line, so a
// longer name containing this one counts too.
bool module_loaded(const char* name)
{
    std::string command = std::string("lsmod | grep -q '") + name + "'";
    return kq_board_shell(command.c_str()) == 0;
}

void print_line(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Size in KiB, refused during an export, when the host has the file system in use. The product is
// taken in 64 bits: 4096 * 2000000 blocks is 8192000000 bytes, too large for 32 bits, but gives
// 8000000 KiB.
int size_kib(const char* mount, bool free_blocks)
{
    if (exported())
        return HAL_ERR_NOT_AVAILABLE;
    struct statfs st;
    if (kq_partition_statfs(mount, &st) != 0)
        return HAL_ERR_NOT_AVAILABLE;
    unsigned long long blocks = free_blocks ? st.f_bfree : st.f_blocks;
    return static_cast<int>(static_cast<unsigned long long>(st.f_bsize) * blocks / 1024);
}

int filesystem_kind(const char* mount)
{
    struct statfs st;
    if (kq_partition_statfs(mount, &st) != 0)
        return HAL_ERR_NOT_AVAILABLE;
    return static_cast<unsigned long>(st.f_type) == kFatMagic ? 0 : 1;
}

int post(int id, QueueMessageHandler handler) { return SCN_Message_Queue_Add_Command(id, nullptr, handler); }

// One key covers both warnings, and both flags are cleared before it is sent.
void close_warnings()
{
    if (get_state_volume_warning() == 1 || get_state_dac_overflow() == 1) {
        set_state_volume_warning(0);
        set_state_dac_overflow(0);
        KQ_UPCALL(hooks, SCN_FLASH_send_F6_key);
    }
}

// Zero free space counts as not mounted, as does a failed query or a running export.
bool card_mounted()
{
    int free_kib = HAL_Get_SDCard_Partition_Free_Size();
    return free_kib != HAL_ERR_NOT_AVAILABLE && free_kib != 0;
}

}  // namespace

void HAL_STORAGE_set_hooks(const hal_storage_hooks& registered)
{
    hooks = registered;
}

// Debounces the slot; a failed read counts as no card. Every call advances the count, including
// those made by the insertion handler while it waits for the mount.
int HAL_Get_SDcard_state()
{
    int c = hal_board_file_first_byte(sd_attach_file());
    if (c == -1) {
        std::printf("file open error : %s\n", kSdAttach);
        std::fflush(stdout);
    }
    int state = c == '1' ? 1 : 0;
    if (state == old_sdstate.load()) {
        sd_check_cnt = 0;
        return state;
    }
    // With no card known, readings 1 to 7 still answer 0 and the 8th is accepted. With a card
    // known the second test fails, so a removal passes on its first reading.
    if (++sd_check_cnt <= kSdInsertReadings && old_sdstate.load() == 0)
        return old_sdstate.load();
    sd_check_cnt = 0;
    old_sdstate = state;
    // While connected to a host but not exported, the gadget's second unit follows the card;
    // writing an empty name detaches it.
    if (g_storagedev.usb_state == kUsbHost) {
        kq_board_shell(state ? "echo /dev/mmcblk1p1 > /sys/devices/platform/soc-dwc3.0/dwc3.0/gadget/lun1/file"
                             : "echo  > /sys/devices/platform/soc-dwc3.0/dwc3.0/gadget/lun1/file");
    }
    return state;
}

// Answers none, host or the running export, and advances the settling as it goes. A new connection
// needs the same status byte, '1' or '2', twice in a row: the first reading is stored, the second
// sets _gCurrentModuleState, and the third call reports the host.
int check_usb_online_state()
{
    if (hal_board_file_first_byte(usb_detect_file()) == '1') {
        if (_gCurrentModuleState.load() == 1) {
            int state = g_storagedev.usb_state.load();
            return is_export(state) ? state : kUsbHost;
        }
        // After 20 unsettled readings the link stays none until HAL_reset_charger_status.
        if (charger_count.load() >= kMaxSettleAttempts)
            return kUsbNone;
        int c = hal_board_file_first_byte(charger_usb_status_file());
        if (c == s_prev_usb_state.load() && (c == '1' || c == '2')) {
            _gCurrentModuleState = 1;
        } else {
            s_prev_usb_state = c;
            ++charger_count;
        }
        return kUsbNone;
    }
    // During an export the module is left to the unmount calls. The lsmod test comes last because
    // it starts a shell.
    int current = _gCurrentUSBState.load();
    if (current != kUsbMassStorage && current != kUsbDac && _gCurrentModuleState.load() == 1 &&
        module_loaded("g_mass_storage")) {
        print_line("AC Disconnect Part ================= : ");
        kq_board_shell("afsg ko off");
        _gCurrentModuleState = 0;
    }
    return kUsbNone;
}

// Each change is posted once, as the stored state is updated along with it.
int storage_dev_handler(HalDevice* device)
{
    if (g_storagedev.head.enabled.load() == 0)
        return HAL_ERR_NOT_OPEN;
    int card = HAL_Get_SDcard_state();
    if (card != g_storagedev.sd_state) {
        g_storagedev.sd_state = card;
        post(card ? kMsgSdIn : kMsgSdOut, card ? SCN_DEV_process_sdcard_insertion : SCN_DEV_process_sdcard_removal);
    }
    // An export or unexport landing while the link is read stands: the state
    // changes only from the one the link was read against, and the next poll
    // reads again.
    int seen = g_storagedev.usb_state.load();
    int link = check_usb_online_state();
    if (link != seen && g_storagedev.usb_state.compare_exchange_strong(seen, link)) {
        if (link == kUsbHost)
            HAL_Report_UMS_Connection();
        else if (link == kUsbNone)
            post(kMsgUsbOut, SCN_DEV_process_ums_disconnection);
    }
    return 0;
}

int HAL_Init_Storage()
{
    g_storagedev.head.fd = -1;
    g_storagedev.head.period = kStoragePeriodMs;
    g_storagedev.head.last_run = systemTime(CLOCK_MONOTONIC);
    g_storagedev.head.handler = storage_dev_handler;
    old_sdstate = 0;
    sd_check_cnt = kSdInsertReadings + 1;  // a card present at start is taken at once
    // Set before the card is read, because HAL_Get_SDcard_state looks at usb_state.
    g_storagedev.usb_state = check_usb_online_state();
    g_storagedev.sd_state = HAL_Get_SDcard_state();
    g_storagedev.head.enabled = 1;
    // Registered last, so that the first poll finds the record complete.
    DEV_register_polling_device(&g_storagedev.head);
    return 0;
}

// The poll posts changes only, so a card or host found by HAL_Init_Storage has to be announced
// here.
int HAL_Start_Storage()
{
    if (g_storagedev.sd_state == 1)
        post(kMsgSdIn, SCN_DEV_process_sdcard_insertion);
    if (g_storagedev.usb_state == kUsbHost)
        HAL_Report_UMS_Connection();
    return 0;
}

int HAL_Suspend_Storage()
{
    g_storagedev.head.enabled = 0;
    return 0;
}

// Takes over the present states without posting messages. A card inserted during the suspension
// still has to pass the debounce, so a later poll reports it.
int HAL_Resume_Storage()
{
    int link = check_usb_online_state();
    int card = HAL_Get_SDcard_state();
    g_storagedev.sd_state = card;
    int seen = g_storagedev.usb_state.load();
    // A mass storage export stays in force whatever the link reads; it ends through
    // HAL_Set_UMS_Mount_State.
    if (seen != kUsbMassStorage)
        g_storagedev.usb_state.compare_exchange_strong(seen, link);
    g_storagedev.head.enabled = 1;
    return 0;
}

int HAL_Deinit_Storage()
{
    // The handler stays registered but returns at once when disabled, so it stops using the files
    // closed below.
    g_storagedev.head.enabled = 0;
    hal_board_file_close(sd_attach_file());
    hal_board_file_close(usb_detect_file());
    hal_board_file_close(charger_usb_status_file());
    return 0;
}

// The mute and pause calls run before the message is posted, so they do not wait for the queue.
int HAL_Report_UMS_Connection()
{
    KQ_GAPLESS_SET_MUTE(1, 1);
    KQ_GAPLESS_SET_PAUSE(1);
    post(kMsgUsbIn, SCN_DEV_process_ums_connection);
    return 0;
}

int HAL_Report_SDcard_Insertion() { return post(kMsgSdIn, SCN_DEV_process_sdcard_insertion); }

int HAL_Set_UMS_Mount_State(int on)
{
    if (g_storagedev.head.enabled.load() == 0)
        return HAL_ERR_NOT_OPEN;
    if (on == 1) {
        int host = kUsbHost;
        // Starts the export only from the host state; in any other state the call does nothing and
        // still returns 0.
        if (g_storagedev.usb_state.compare_exchange_strong(host, kUsbMassStorage)) {
            _gCurrentUSBState = kUsbMassStorage;
            KQ_GAPLESS_SET_HW_MUTE_ALL(1);
            kq_board_shell("afsg ko on");
            kq_board_shell("afsg mo on");
        }
        return 0;
    }
    print_line("USB Disconnect Part ================= : ");
    // Read while _gCurrentUSBState is still set, so the check leaves the module alone. With the
    // cable in, it returns the export itself; once the flags below are cleared the next poll drops
    // to none, posts the disconnection and lets the link settle anew.
    g_storagedev.usb_state = check_usb_online_state();
    kq_board_shell("afsg mo off");
    _gCurrentModuleState = 0;
    _gCurrentUSBState = 0;
    return 0;
}

int storage_dev_connect_dac()
{
    if (g_storagedev.head.enabled.load() == 0)
        return HAL_ERR_NOT_OPEN;
    int state = kUsbHost;
    // On failure the exchange stores the actual state in the variable, which the messages below
    // tell apart.
    if (g_storagedev.usb_state.compare_exchange_strong(state, kUsbDac)) {
        kq_board_shell("echo 1 > /sys/class/detect_pin/kq_ioctl/usbdac");
        _gCurrentUSBState = kUsbDac;
        // The mass storage gadget has to go first, as a USB device controller serves one gadget
        // driver at a time.
        if (module_loaded("g_mass_storage")) {
            print_line("UNLOAD MSC Module ================= : ");
            kq_board_shell("afsg ko off");
        }
        kq_board_shell("uafsg on");
        print_line("DAC IS CONNECTED!");
    } else if (state == kUsbNone) {
        print_line("DAC IS NOT ONLINE!!");
    } else {
        print_line("DAC IS ALREADY CONNECTED!!");
    }
    return 0;
}

int storage_dev_disconnect_dac()
{
    if (g_storagedev.head.enabled.load() == 0)
        return HAL_ERR_NOT_OPEN;
    print_line("DAC Disconnect Part ================= : ");
    // As in the mass storage unmount, the link is read before the flags are cleared.
    g_storagedev.usb_state = check_usb_online_state();
    if (module_loaded("g_audio")) {
        print_line("DAC Disconnect Part ================= : ");
        kq_board_shell("uafsg off");
        _gCurrentModuleState = 0;
    }
    kq_board_shell("echo 0 > /sys/class/detect_pin/kq_ioctl/usbdac");
    _gCurrentModuleState = 0;
    _gCurrentUSBState = 0;
    return 0;
}

int HAL_Set_DAC_Mount_State(int on)
{
    if (on != 1)
        return storage_dev_disconnect_dac();
    // Playback leaves the DSD path, by way of DSD_OFF to HP, before the link is turned into a DAC.
    if (HAL_Get_Playback_Path() == CODEC_PLAYBACK_PATH_DSD) {
        KQ_GAPLESS_SET_CURRENT_DSD_BITSTREAM_MODE(0);
        std::printf("[%s](%d) - HAL_Set_Playback_Path(CODEC_PLAYBACK_PATH_DSD_OFF)\n", __func__, __LINE__);
        HAL_Set_Playback_Path(CODEC_PLAYBACK_PATH_DSD_OFF);
        std::printf("[%s](%d) - HAL_Set_Playback_Path(CODEC_PLAYBACK_PATH_HP)\n", __func__, __LINE__);
        HAL_Set_Playback_Path(CODEC_PLAYBACK_PATH_HP);
        std::fflush(stdout);
    }
    KQ_GAPLESS_SET_MUTE(0, 1);
    return storage_dev_connect_dac();
}

// Gives the link another 20 attempts to settle.
void HAL_reset_charger_status() { charger_count = 0; }

// Returns 1 once the control device was opened; the outcome of the request itself is not reported.
int HAL_Set_USBDac_power(int milliamps)
{
    // Descriptor 0 is a valid open (a process started without standard input).
    int fd = kq_board_dev_open(kControlDevice, O_RDONLY);
    if (fd == -1) {
        print_line("hal_storage] KQ_IOCTL_SET_INPUT_CURRENT_LIMIT error");
        return -1;
    }
    int value = milliamps;
    kq_board_dev_ioctl(fd, kRequestInputCurrentLimit, &value);
    kq_board_dev_close(fd);
    return 1;
}

int SCN_DEV_get_usb_status() { return usb_status.load(); }
void SCN_DEV_set_usb_status(int status) { usb_status = status; }

void SCN_DEV_draw_usb_image()
{
    SYSTEMUI_clear_all();
    SYSTEMUI_draw_usb_image(get_state_battery() == 5 ? 1 : 0);
}

int HAL_Get_SDCard_Partition_Free_Size() { return size_kib("/sd", true); }
int HAL_Get_SDCard_Partition_Total_Size() { return size_kib("/sd", false); }
int HAL_Get_Userdata_Partition_Free_Size() { return size_kib("/nand2", true); }
int HAL_Get_Userdata_Partition_Total_Size() { return size_kib("/nand2", false); }

int HAL_Get_SDcard_Filesystem_Type()
{
    // Uses the card state of the last poll, so it does not disturb the debounce count.
    if (g_storagedev.sd_state != 1)
        return HAL_ERR_NOT_AVAILABLE;
    return filesystem_kind("/sd");
}

int HAL_Get_Userdata_Partition_Filesystem_Type()
{
    if (exported())
        return HAL_ERR_NOT_AVAILABLE;
    return filesystem_kind("/nand2");
}

// The card flag is inverted: 1 means removed, 0 inserted. The mode is read after the wait, so a
// change made by the long process is seen; without a mode or in USB mode the library is left
// alone.
void SCN_DEV_process_sdcard_removal(void*)
{
    set_state_sdcard(1);
    close_warnings();
    setting_WaitLongProcess();
    int mode = get_state_mode();
    if (mode == kModeNone || mode == kModeUsb)
        return;
    KQ_UPCALL(hooks, SCN_MODE_change, kModeStandby);
    KQ_UPCALL(hooks, SCN_DB_create, 2);
}

void SCN_DEV_process_sdcard_insertion(void*)
{
    set_state_sdcard(0);
    close_warnings();
    setting_WaitLongProcess();
    // Kept from before the switch to standby, because it selects the kind of library build below.
    int mode = get_state_mode();
    if (mode == kModeNone || mode == kModeUsb)
        return;
    KQ_UPCALL(hooks, SCN_MODE_change, kModeStandby);
    SYSTEMUI_draw_sdcard_mount_image();
    bool mounted = card_mounted();
    // Waits at most 151 * 100 ms, about 15 s, for the mount.
    for (int test = 0; !mounted && test < kMountTests; ++test) {
        ::usleep(100000);
        // A card pulled out meanwhile ends the wait. g_storagedev.sd_state is unchanged here, so
        // the poll still posts the removal.
        if (HAL_Get_SDcard_state() == 0)
            return;
        mounted = card_mounted();
    }
    if (mounted) {
        KQ_UPCALL(hooks, SCN_DB_create, mode == kModeLibraryUpdate ? 0 : 1);
        return;
    }
    // The card never mounted: back to mode 0 and the launcher without a library build.
    KQ_UPCALL(hooks, SCN_MODE_change, 0);
    KQ_UPCALL(hooks, SCN_FLASH_start_launcher);
}

void SCN_DEV_process_ums_connection(void*)
{
    // A repeated connection message must not run the steps below twice.
    if (get_state_mode() == kModeUsb)
        return;
    close_warnings();
    // Saved before the no-save flag is raised.
    setting_SaveUserSetting();
    setting_SetSettingNoSaveFlag(1);
    // Inverted like the card flag: 0 is plugged in, 1 unplugged.
    set_state_ums_cable(0);
    set_state_power_wakelock(2);
    setting_WaitLongProcess();
    KQ_UPCALL(hooks, SCN_MODE_change, kModeUsb);
    if (setting_GetSystemUSBMode() == 1) {
        KQ_UPCALL(hooks, SCN_TIMER_disable_timer, SCN_TIMER_CHARGE_CURRENT);
        KQ_UPCALL(hooks, SCN_FLASH_pause);
        KQ_UPCALL(hooks, SCN_FLASH_start_launcher);
    }
}

void SCN_DEV_process_ums_disconnection(void*)
{
    KQ_UPCALL(hooks, SCN_TIMER_reset_timer, SCN_TIMER_AUTO_POWER_OFF);
    set_state_ums_cable(1);
    if (setting_GetSystemUSBMode() == 1 && usb_status.load() == 1) {
        // Mode none comes before the shutdown, so card messages still in the queue return early
        // instead of starting a library build.
        KQ_UPCALL(hooks, SCN_MODE_change, kModeNone);
        KQ_UPCALL(hooks, SCN_POWER_shutdown, 1);
        return;
    }
    KQ_UPCALL(hooks, SCN_MODE_change, kModeStandby);
}
