// Hardware layer core: the device manager that brings every device module up
// and down in one fixed order, the device-detecting thread (epoll) and the
// device-polling thread, and the result codes of every hardware operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <sys/epoll.h>

// Results of hardware-layer operations.
enum HalResult {
    HAL_OK = 0,
    HAL_ERR_READ = -90,          // a device file gave no data
    HAL_ERR_INVALID_VALUE = -91, // invalid value read
    HAL_ERR_WRITE = -92,
    HAL_ERR_NOT_OPEN = -93,      // device not open, or disabled
    HAL_ERR_OPEN = -94,
    HAL_ERR_NOT_AVAILABLE = -95, // storage exported over USB, or no SD card
    HAL_ERR_RANGE = -96,
    HAL_ERR_MIXER = -97,
    HAL_ERR_NOT_SUPPORTED = -98,
};

struct HalDevice;
typedef int (*HalDeviceHandler)(HalDevice* device);

// Head of every device record; the device's own fields follow it.
struct HalDevice {
    int fd;
    char path[512];
    std::atomic<int> enabled;
    int period;          // ms, polling devices only
    uint32_t last_run;   // millisecond clock at the last run (wraps)
    std::atomic<HalDeviceHandler> handler;
};

constexpr int HAL_MAX_EPOLL_EVENTS = 20;
constexpr int HAL_MAX_POLLING_DEVICES = 20;

struct HalDevManager {
    int epoll_fd;
    struct epoll_event events[HAL_MAX_EPOLL_EVENTS];
    HalDevice* polling[HAL_MAX_POLLING_DEVICES];
    std::atomic<int> polling_count;
    std::atomic<int> polling_interval;  // -1 until the first registration, then 50
};

extern HalDevManager g_devData;

// 1 asks both device threads to end; 1 while the layer is suspended; 1 while
// the polling thread runs accelerated (after key or touch input).
extern std::atomic<int> isExit;
extern std::atomic<int> isSuspend;
extern std::atomic<int> f_polling_accel;

// The layer's millisecond clock: seconds times 1000 plus milliseconds of the
// monotonic clock, as an unsigned 32-bit value that wraps as on the board;
// 0 when it cannot be read. `clock` names the clock (CLOCK_MONOTONIC).
uint32_t systemTime(int clock);

// Registration, during Init_KQ_Hardware. 0, or -1 when the list (20) is full.
int DEV_register_polling_device(HalDevice* device);
// Adds the descriptor to the epoll set; epoll_ctl's result, -1 without a set.
int DEV_register_detecting_device(HalDevice* device);
void devMgr_set_polling_accel(int flag);

// The two threads' bodies (arguments unused). The polling thread polls the
// devices registered when it starts; both end when isExit is set. The polling
// thread naps until its next pass, through a suspension, or (without devices)
// until the end: Deinit wakes it, a bare store of isExit is seen only after
// the nap.
void* devMgr_DetectingThread_Handler(void* unused);
void* devMgr_PollingThread_Handler(void* unused);

int Init_KQ_Hardware();
// Makes every module report its present state as scenario messages.
int Start_KQ_Hardware();
int Suspend_KQ_Hardware();
int Resume_KQ_Hardware();
// Ends and joins both threads, then deinitialises the modules.
int Deinit_KQ_Hardware();

// Device modules run by the lifecycle sequences.
int HAL_Init_Gsensor();
int HAL_Start_Gsensor();
int HAL_Suspend_Gsensor();
int HAL_Resume_Gsensor();
int HAL_Deinit_Gsensor();
int HAL_Init_Codec();
int HAL_Start_Codec();
int HAL_Suspend_Codec();
int HAL_Resume_Codec();
int HAL_Deinit_Codec();
int HAL_Init_Storage();
int HAL_Start_Storage();
int HAL_Suspend_Storage();
int HAL_Resume_Storage();
int HAL_Deinit_Storage();
int HAL_Init_Hotplug();
int HAL_Start_Hotplug();
int HAL_Suspend_Hotplug();
int HAL_Resume_Hotplug();
int HAL_Deinit_Hotplug();
int HAL_Init_Battery();
int HAL_Start_Battery();
int HAL_Suspend_Battery();
int HAL_Resume_Battery();
int HAL_Deinit_Battery();
