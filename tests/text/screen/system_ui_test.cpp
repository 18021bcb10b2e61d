// The system screens on a device root's screen: which images each draws and
// where, the signal key that comes first, the hold popups in every rotation
// with what their clear restores, and the four icon animations on a frozen
// monotonic clock, including a start whose thread cannot be created.
#include "text/screen/system_ui.h"

#include "platform/board/system_clock_control.h"
#include "system/settings/scn_state.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/screen_images.h"
#include "tests/support/ui_keys.h"
#include "tests/support/wait_until.h"
#include "text/screen/display.h"
#include "text/screen/ui_images.h"
#include "ui_bridge/host/flash_host.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <pthread.h>
#include <gtest/gtest.h>

namespace {

using Keys = std::vector<std::string>;

uint16_t image_pixel(const UiImage565* image, int x, int y)
{
    int width = image[1] | image[2] << 8;
    const UiImage565* p = image + 5 + 2 * (y * width + x);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// The background image at a physical position (it covers the screen unrotated).
uint16_t background_pixel(int index) { return image_pixel(UIIMAGE_565_System_BG, index % 480, index / 480); }

int task_count()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n;
}

thread_local bool threads_refused = false;

// While one is held, the holder's thread cannot create threads.
class ThreadsRefused {
public:
    ThreadsRefused() { threads_refused = true; }
    ~ThreadsRefused() { threads_refused = false; }
    ThreadsRefused(const ThreadsRefused&) = delete;
    ThreadsRefused& operator=(const ThreadsRefused&) = delete;
};

}  // namespace

// This program links with --wrap=pthread_create (tests/CMakeLists.txt): every
// pthread_create of its objects comes here, and is the real one (the
// sanitizer's, where it intercepts it) unless the calling thread refuses.
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg);
extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg)
{
    if (!threads_refused)
        return __real_pthread_create(thread, attr, run, arg);
    // A refused creation leaves the handle undefined: here, one that names no thread.
    std::memset(thread, 0x5A, sizeof *thread);
    return EAGAIN;
}

namespace {

class SystemUiTest : public DeviceRootTest {
protected:
    UiKeyWatch keys{root};

    void SetUp() override
    {
        struct timespec t0 = {1000, 0};
        kq_clock_monotonic_freeze(&t0);
        init_display();
        ASSERT_NE(Get_UI_FrameBuffer(), nullptr);
        keys.sent();
    }
    void TearDown() override
    {
        SYSTEMUI_clear_DB_UPDATE_image();
        SYSTEMUI_clear_usb_image();
        SYSTEMUI_clear_waiting_format_image();
        SYSTEMUI_clear_waiting_delete_image();
        clear_popup_image();
        destroy_display();
        kq_clock_monotonic_release();
    }
    // Advances the frozen clock to `ms` after the start, in 50 ms steps.
    void advance_to(long& now_ms, long ms)
    {
        for (; now_ms < ms; now_ms += 50)
            kq_clock_monotonic_advance_us(50000);
    }
};

}  // namespace

TEST_F(SystemUiTest, EachScreenClearsThenDrawsItsImagesAfterF6WhereListed)
{
    struct placed {
        const UiImage565* image;
        int x, y;
    };
    struct screen_case {
        const char* name;
        int (*draw)();
        int result;
        bool f6;
        std::vector<placed> images;
    };
    const screen_case cases[] = {
        {"card removed", SYSTEMUI_draw_sdcard_unmount_image, 0, true,
         {{UIIMAGE_565_SD_Unmounted_Text, 0, 507}, {UIIMAGE_565_SD_Unmounted_Icon, 380, 690}}},
        {"card mounted", SYSTEMUI_draw_sdcard_mount_image, 0, true,
         {{UIIMAGE_565_SD_Mounted_Text, 0, 567}, {UIIMAGE_565_SD_Mounted_Icon, 380, 690}}},
        {"low battery", SYSTEMUI_draw_low_battery_image, 0, false, {{UIIMAGE_565_Low_Battery, 0, 541}}},
        {"power off", SYSTEMUI_draw_power_off_image, 0, true, {{UIIMAGE_565_Power_OFF, 0, 0}}},
        {"library update", SYSTEMUI_draw_DB_UPDATE_image, 0, true,
         {{UIIMAGE_565_DB_Update_Text, 0, 555}, {UIIMAGE_565_DB_Update_Icon[0], 380, 690}}},
        {"usb 0", [] { return SYSTEMUI_draw_usb_image(0); }, 0, true,
         {{UIIMAGE_565_USB_Connected_Text, 0, 520}, {UIIMAGE_565_USB_Connected_Icon[0], 342, 652}}},
        {"usb 1", [] { return SYSTEMUI_draw_usb_image(1); }, 0, true,
         {{UIIMAGE_565_USB_Connected_Text, 0, 520}, {UIIMAGE_565_USB_Connected_Icon[0], 342, 652}}},
        {"usb 2", [] { return SYSTEMUI_draw_usb_image(2); }, 0, true, {{UIIMAGE_565_USB_Disconnected, 0, 448}}},
        {"usb 3", [] { return SYSTEMUI_draw_usb_image(3); }, 0, true,
         {{UIIMAGE_565_USB_DAC_Connected_Text, 104, 417}, {UIIMAGE_565_USB_DAC_Connected_Icon[0], 184, 340}}},
        {"usb 7", [] { return SYSTEMUI_draw_usb_image(7); }, -1, true, {}},
        {"formatting", SYSTEMUI_draw_waiting_format_image, 0, false, {}},
        {"deleting", SYSTEMUI_draw_waiting_delete_image, 0, true, {}},
    };
    for (const screen_case& c : cases) {
        std::memset(Get_UI_FrameBuffer(), 0, UI_SCREEN_BYTES);
        EXPECT_EQ(c.draw(), c.result) << c.name;
        EXPECT_EQ(keys.sent(), c.f6 ? Keys{"F6"} : Keys{}) << c.name;
        for (const placed& p : c.images)
            EXPECT_TRUE(screen_shows(root, p.image, p.x, p.y)) << c.name << " at " << p.x << "," << p.y;
        std::vector<uint16_t> screen = screen_pixels(root);
        const UiImage565* whole = !c.images.empty() && c.images[0].image == UIIMAGE_565_Power_OFF ? UIIMAGE_565_Power_OFF
                                                                                                   : UIIMAGE_565_System_BG;
        EXPECT_EQ(screen[5 * UI_SCREEN_WIDTH + 5], image_pixel(whole, 5, 5)) << c.name << ": cleared first";
        // No frame is drawn while the clock stands still; the area of the
        // animations without a first image stays background.
        if (c.images.empty()) {
            int at = screen_index(220, 380, 0);
            EXPECT_EQ(screen[static_cast<size_t>(at)], background_pixel(at)) << c.name;
        }
        TearDown();
        SetUp();
    }
    EXPECT_EQ(usb_display_status, 7) << "the status of the last USB screen drawn";
}

// The hold popups at their places in every rotation; the clear restores the
// hold-on area from the UI buffer, and with the engine paused only the record goes.
TEST_F(SystemUiTest, HoldPopupsByRotationAndWhatTheirClearRestores)
{
    uint16_t* ui = Get_FlashUI_Buffer();
    ASSERT_NE(ui, nullptr);
    for (int i = 0; i < UI_SCREEN_WIDTH * UI_SCREEN_HEIGHT; ++i)
        ui[i] = static_cast<uint16_t>(i % 60000 + 1);
    struct hold_case {
        int rotation;
        int on_x, on_y, off_x, off_y;
        int columns[2], rows[2];  // the physical hold-on area
    };
    const hold_case cases[] = {
        {0, 310, 49, 390, 49, {310, 469}, {49, 116}},
        {1, 631, 49, 711, 49, {49, 116}, {9, 168}},
        {2, 10, 683, 10, 683, {310, 469}, {49, 116}},
        {3, 631, 49, 711, 49, {363, 430}, {631, 790}},
    };
    for (const hold_case& c : cases) {
        set_state_flash_engine(0);
        clear_fb2_all();
        EXPECT_EQ(SYSTEMUI_draw_hold_off_image(c.rotation), 0);
        EXPECT_TRUE(screen_shows(root, UIIMAGE_565_Hold_OFF, c.off_x, c.off_y, c.rotation)) << c.rotation;
        clear_fb2_all();
        EXPECT_EQ(SYSTEMUI_draw_hold_on_image(c.rotation), 0) << "the hold-off popup goes first";
        EXPECT_TRUE(screen_shows(root, UIIMAGE_565_Hold_ON, c.on_x, c.on_y, c.rotation)) << c.rotation;
        EXPECT_EQ(SYSTEMUI_clear_hold_image(), 0);
        EXPECT_EQ(get_popup_onoff(), 0);
        std::vector<uint16_t> screen = screen_pixels(root);
        for (int row = 0; row < UI_SCREEN_HEIGHT; ++row) {
            for (int column = 0; column < UI_SCREEN_WIDTH; ++column) {
                bool inside = column >= c.columns[0] && column <= c.columns[1] && row >= c.rows[0] && row <= c.rows[1];
                uint16_t want = inside ? ui[row * UI_SCREEN_WIDTH + column] : background_pixel(row * UI_SCREEN_WIDTH + column);
                if (screen[static_cast<size_t>(row * UI_SCREEN_WIDTH + column)] != want) {
                    ADD_FAILURE() << "rotation " << c.rotation << " column " << column << " row " << row;
                    row = UI_SCREEN_HEIGHT;
                    break;
                }
            }
        }
        // Paused: the record goes, the pixels stay until the engine's next full copy.
        SYSTEMUI_draw_hold_on_image(c.rotation);
        set_state_flash_engine(1);
        EXPECT_EQ(SYSTEMUI_clear_hold_image(), 0);
        EXPECT_EQ(get_popup_onoff(), 0);
        EXPECT_TRUE(screen_shows(root, UIIMAGE_565_Hold_ON, c.on_x, c.on_y, c.rotation)) << c.rotation;
    }
    set_state_flash_engine(0);
    EXPECT_EQ(SYSTEMUI_draw_hold_on_image(4), -1);
    EXPECT_EQ(get_popup_onoff(), 0) << "an unknown rotation draws nothing";
    EXPECT_EQ(SYSTEMUI_clear_hold_image(), 0) << "nothing shown";
    // The warning popup is the card icon at (100, 50) of its rotation.
    clear_fb2_all();
    EXPECT_EQ(SYSTEMUI_draw_warning_on_image(1), 0);
    EXPECT_TRUE(screen_shows(root, UIIMAGE_565_SD_Mounted_Icon, 100, 50, 1));
    EXPECT_EQ(get_popup_area_rotation(), 1);
}

// Frozen clock, 50 ms steps: a frame is drawn at the first poll strictly
// after its period, in the animation's order.
TEST_F(SystemUiTest, AnimationsShowTheirFramesInOrderAtTheirPeriods)
{
    struct animation_case {
        const char* name;
        int (*start)();
        const UiImage565* const* frames;
        int x, y;
        long period_ms;
        std::vector<int> order;
    };
    const animation_case cases[] = {
        {"library update", SYSTEMUI_draw_DB_UPDATE_image, UIIMAGE_565_DB_Update_Icon, 380, 690, 200,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}},
        {"formatting", SYSTEMUI_draw_waiting_format_image, UIIMAGE_565_Waiting_format, 200, 360, 500,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
        {"deleting", SYSTEMUI_draw_waiting_delete_image, UIIMAGE_565_Waiting_delete, 200, 360, 500,
         {0, 1, 2, 3, 4, 5, 6, 7, 0, 1}},
        {"usb", [] { return SYSTEMUI_draw_usb_image(0); }, UIIMAGE_565_USB_Connected_Icon, 342, 652, 500,
         {0, 1, 2, 3, 4, 3, 2, 1, 0, 1}},
        {"usb dac", [] { return SYSTEMUI_draw_usb_image(3); }, UIIMAGE_565_USB_DAC_Connected_Icon, 184, 340, 500,
         {0, 1, 2, 3, 4, 3, 2, 1, 0}},
    };
    for (const animation_case& c : cases) {
        ASSERT_EQ(c.start(), 0) << c.name;
        // The first frame of the thread redraws the icon: make the redraw show.
        draw_565_image(c.x, c.y, c.frames[4], 0);
        long now_ms = 0;
        long drawn_ms = 0;
        for (size_t k = 0; k < c.order.size(); ++k) {
            advance_to(now_ms, drawn_ms + c.period_ms + 50);
            drawn_ms = now_ms;
            const UiImage565* want = c.frames[c.order[k]];
            EXPECT_TRUE(wait_until([&] { return screen_shows(root, want, c.x, c.y); }, 10000))
                << c.name << " frame " << k << " at " << now_ms << " ms";
        }
        TearDown();
        SetUp();
    }
}

TEST_F(SystemUiTest, DrawingTheLibraryUpdateScreenTwiceLeavesOneThread)
{
    int before = task_count();
    SYSTEMUI_draw_DB_UPDATE_image();
    SYSTEMUI_draw_DB_UPDATE_image();
    EXPECT_EQ(task_count(), before + 1);
    EXPECT_TRUE(screen_shows(root, UIIMAGE_565_DB_Update_Icon[0], 380, 690)) << "restarted at frame 0";
    SYSTEMUI_clear_DB_UPDATE_image();
    EXPECT_EQ(task_count(), before);
    EXPECT_EQ(screen_pixels(root)[static_cast<size_t>(screen_index(400, 700, 0))], background_pixel(screen_index(400, 700, 0)));
}

// A thread that cannot be created: one error line, no animation, and the
// stop that follows joins nothing (it used to join a thread that never existed).
TEST_F(SystemUiTest, AnAnimationWhoseThreadCannotBeCreatedIsReportedAndItsStopJoinsNothing)
{
    struct failing_start {
        const char* name;
        int (*start)();
        int (*stop)();
        std::atomic<int>* running;
        const char* line;
    };
    const failing_start cases[] = {
        {"library update", SYSTEMUI_draw_DB_UPDATE_image, SYSTEMUI_clear_DB_UPDATE_image, &DB_UPDATE_animation_thread_running,
         "[init_DB_UPDATE_icon_animation] ERROR - cannot create thread for DB update icon animation!\n"},
        {"usb", [] { return SYSTEMUI_draw_usb_image(1); }, SYSTEMUI_clear_usb_image, &usb_animation_thread_running,
         "[init_usb_icon_animation] ERROR - cannot create thread for usb icon animation!\n"},
        {"formatting", SYSTEMUI_draw_waiting_format_image, SYSTEMUI_clear_waiting_format_image,
         &waiting_format_animation_thread_running_SYSTEMUI, "[init_waiting_format_animation_SYSTEMUI] ERROR - cannot create thread for waiting format animation!\n"},
        {"formatting alone", init_waiting_format_animation_SYSTEMUI, destroy_waiting_format_animation_SYSTEMUI,
         &waiting_format_animation_thread_running_SYSTEMUI, "[init_waiting_format_animation_SYSTEMUI] ERROR - cannot create thread for waiting format animation!\n"},
        {"deleting", init_waiting_delete_animation_SYSTEMUI, destroy_waiting_delete_animation_SYSTEMUI,
         &waiting_delete_animation_thread_running_SYSTEMUI, "[init_waiting_delete_animation_SYSTEMUI] ERROR - cannot create thread for waiting delete animation!\n"},
    };
    int before = task_count();
    for (const failing_start& c : cases) {
        std::string out;
        {
            ThreadsRefused refused;
            out = captured_stdout([&] { c.start(); });
        }
        EXPECT_EQ(out, c.line) << c.name;
        EXPECT_EQ(c.running->load(), 0) << c.name << ": no thread, no running flag";
        EXPECT_EQ(task_count(), before) << c.name;
        c.stop();
        c.stop();  // twice: still nothing to join
        // The next start runs normally.
        captured_stdout([&] { c.start(); });
        EXPECT_EQ(c.running->load(), 1) << c.name;
        EXPECT_EQ(task_count(), before + 1) << c.name;
        c.stop();
        EXPECT_EQ(task_count(), before) << c.name;
    }
    ThreadsRefused refused;
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(init_waiting_format_animation_SYSTEMUI(), EAGAIN); }),
              cases[3].line);
}
