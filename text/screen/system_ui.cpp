/*
 * Paints the system screens straight onto the mapped frame buffer and runs four icon animations,
 * each in a thread of its own. A stop clears the animation's running flag, wakes its thread and
 * joins it, so once the stop returns no late frame can land on what is drawn next. Screens with an
 * animation therefore stop it, clear, draw their still parts and start it again. The hold and
 * warning images go through the display's popup record instead, which lets the engine's partial
 * flushes leave them standing.
 */
#include "text/screen/system_ui.h"

#include "platform/board/system_clock.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "system/settings/scn_state.h"
#include "text/screen/display.h"
#include "text/screen/ui_images.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

// The status last passed to SYSTEMUI_draw_usb_image, kept even when that call rejects it.
int usb_display_status = 0;
// The four flags are bound by reference to the animations below: 1 from a start until the stop.
// Clearing one from elsewhere ends the thread's loop, but the join still waits for stop_animation.
std::atomic<int> DB_UPDATE_animation_thread_running{0};
std::atomic<int> usb_animation_thread_running{0};
std::atomic<int> waiting_format_animation_thread_running_SYSTEMUI{0};
std::atomic<int> waiting_delete_animation_thread_running_SYSTEMUI{0};

namespace {

system_ui_hooks hooks{};

// A due frame may show up to about one poll late. The next period counts from the moment it was
// drawn, so such delays add up instead of being caught up.
constexpr long POLL_US = 50000;

// A stop wakes the animation from its poll at once: the caller joins it
// before it draws, and would otherwise wait out the poll. The lock guards the
// stop (the running flag's clearing) against the poll's test and wait.
kq_mutex animation_lock;
// Shared by the four animations: a stop wakes every waiting thread, and those whose own flag is
// still set go back to waiting.
kq_condition_variable animation_stopped;

// One icon animation: its frames in showing order, where and how often.
struct animation {
    const char* starter;  // named in the error line of a failed start
    const char* what;
    const UiImage565* const* frames;
    // Indices into frames; order_length counts these steps, not the images.
    const int* order;
    int order_length;
    int x;
    int y;
    long period_us;
    long start_sec = 0;
    long start_usec = 0;
    std::atomic<int>& running;
    pthread_t thread{};
    bool created = false;  // a stop joins only a thread that exists
};

constexpr int count_up_10[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int count_up_8[] = {0, 1, 2, 3, 4, 5, 6, 7};
// Five images make eight steps. Neither end is listed twice, so the wrap from 1 back to 0 runs
// evenly.
constexpr int there_and_back[] = {0, 1, 2, 3, 4, 3, 2, 1};

animation DB_UPDATE_animation{"init_DB_UPDATE_icon_animation", "DB update icon", UIIMAGE_565_DB_Update_Icon,
                              count_up_10, 10, 380, 690, 200000, 0, 0, DB_UPDATE_animation_thread_running};
// Frames and place are only starting values; start_usb_animation sets them for the screen being
// shown.
animation usb_animation{"init_usb_icon_animation", "usb icon", UIIMAGE_565_USB_Connected_Icon, there_and_back, 8,
                        342, 652, 500000, 0, 0, usb_animation_thread_running};
animation waiting_format_animation{"init_waiting_format_animation_SYSTEMUI", "waiting format", UIIMAGE_565_Waiting_format,
                                   count_up_10, 10, 200, 360, 500000, 0, 0,
                                   waiting_format_animation_thread_running_SYSTEMUI};
animation waiting_delete_animation{"init_waiting_delete_animation_SYSTEMUI", "waiting delete", UIIMAGE_565_Waiting_delete,
                                   count_up_8, 8, 200, 360, 500000, 0, 0,
                                   waiting_delete_animation_thread_running_SYSTEMUI};

void monotonic_now(long* sec, long* usec)
{
    struct timespec now {};
    kq_clock_monotonic(&now);
    *sec = now.tv_sec;
    *usec = now.tv_nsec / 1000;
}

void* run_animation(void* arg)
{
    animation* a = static_cast<animation*>(arg);
    // The start's time, taken by the starter: the first frame comes one period after the start.
    long last_sec = a->start_sec, last_usec = a->start_usec;
    // The sequence opens with frame 0, so a screen that has already drawn it sees the same picture
    // again after the first period.
    int step = 0;
    while (a->running.load() != 0) {
        long sec = 0, usec = 0;
        monotonic_now(&sec, &usec);
        if (check_if_duration_has_passed(sec, usec, last_sec, last_usec, a->period_us) != 0) {
            // Drawn without holding animation_lock; a stop arriving meanwhile waits in its join
            // until the frame is complete.
            draw_565_image(a->x, a->y, a->frames[a->order[step]], 0);
            last_sec = sec;
            last_usec = usec;
            step = (step + 1) % a->order_length;
        }
        std::unique_lock<kq_mutex> hold(animation_lock);
        // The flag is tested under the lock before sleeping, so a stop between the loop's test and
        // this wait is not missed.
        animation_stopped.wait_for(hold, std::chrono::microseconds(POLL_US), [a] { return a->running.load() == 0; });
    }
    a->running.store(0);
    return nullptr;
}

void stop_animation(animation& a)
{
    {
        // The lock is released again before the join: the thread needs it to return from its wait,
        // and holding it there would block both.
        std::lock_guard<kq_mutex> hold(animation_lock);
        a.running.store(0);
    }
    animation_stopped.notify_all();
    if (a.created) {
        pthread_join(a.thread, nullptr);
        // Makes a second stop harmless, since a thread may be joined only once. The field is not
        // atomic, so starts and stops of one animation must not run at the same time.
        a.created = false;
    }
}

// A running instance is stopped first, so one thread per animation at most.
int start_animation(animation& a)
{
    stop_animation(a);
    monotonic_now(&a.start_sec, &a.start_usec);
    // Set before the thread exists; otherwise the thread could read 0 and end at once.
    a.running.store(1);
    int result = pthread_create(&a.thread, nullptr, run_animation, &a);
    if (result != 0) {
        // No thread: the flag goes, or the next stop would join a thread that never existed.
        a.running.store(0);
        kq_scn_error(a.starter, "cannot create thread for %s animation!\n", a.what);
        return result;
    }
    a.created = true;
    return 0;
}

// Puts the engine's pixels back where the delete animation draws: the same corner, (200, 360).
void restore_delete_area() { flush_fb2(200, 360, 80, 80, 0); }

void stop_delete_animation()
{
    // The thread has to be gone first, or a last frame could cover the restored area.
    stop_animation(waiting_delete_animation);
    restore_delete_area();
}

void clear_screen() { clear_target_lcd_size_buffer_all(Get_UI_FrameBuffer()); }

int send_F6() { return KQ_UPCALL(hooks, SCN_FLASH_send_F6_key); }

// The index is the rotation. In rotations 0, 1 and 3 the off image starts 80 pixels to the right
// of the on image; in rotation 2 both share a corner.
struct hold_place {
    int on_x, on_y, off_x, off_y;
};
// Logical places in the rotated frame: both popups end at one screen edge.
constexpr hold_place hold_places[4] = {
    {310, 49, 390, 49},
    {631, 49, 711, 49},
    {10, 683, 10, 683},
    {631, 49, 711, 49},
};

// A card screen: its text, and the card icon below it.
int draw_card_screen(int text_y, const UiImage565* text, const UiImage565* icon)
{
    send_F6();
    clear_screen();
    draw_565_image(0, text_y, text, 0);
    draw_565_image(380, 690, icon, 0);
    return 0;
}

// The USB icon's first frame at once, then its animation in the same place.
void start_usb_animation(const UiImage565* const* frames, int x, int y)
{
    // The thread shows nothing until a period of 500 ms has passed. The caller must have stopped
    // the animation, because the thread reads the fields changed below without a lock.
    draw_565_image(x, y, frames[0], 0);
    usb_animation.frames = frames;
    usb_animation.x = x;
    usb_animation.y = y;
    start_animation(usb_animation);
}

int draw_hold(int rotation, bool on)
{
    // Takes the previous popup away while the record still tells its rotation. This happens even
    // when the new rotation is then rejected.
    SYSTEMUI_clear_hold_image();
    if (rotation < 0 || rotation > 3)
        return -1;
    const hold_place& place = hold_places[rotation];
    if (on)
        set_popup_image(UIIMAGE_565_Hold_ON, place.on_x, place.on_y, rotation);
    else
        set_popup_image(UIIMAGE_565_Hold_OFF, place.off_x, place.off_y, rotation);
    // Gives -1 if the image does not fit or the screen is unmapped; the popup record stays set in
    // that case.
    return draw_565_popup_image();
}

}  // namespace

void SYSTEMUI_set_hooks(const system_ui_hooks& h) { hooks = h; }

int SYSTEMUI_clear_all()
{
    clear_popup_image();
    // The engine's buffer gets the background as well, so a later flush does not bring the old
    // picture back.
    clear_target_lcd_size_buffer_all(KQ_UPCALL(hooks, Get_FlashUI_Buffer));
    clear_screen();
    return 0;
}

int SYSTEMUI_flush_all()
{
    flush_fb2_all();
    return 0;
}

int SYSTEMUI_clear_popup_image()
{
    clear_popup_image();
    return 0;
}

int SYSTEMUI_draw_booting_image() { return 0; }
int SYSTEMUI_draw_sleep_mode_image() { return 0; }

int SYSTEMUI_draw_sdcard_unmount_image()
{
    return draw_card_screen(507, UIIMAGE_565_SD_Unmounted_Text, UIIMAGE_565_SD_Unmounted_Icon);
}

int SYSTEMUI_draw_sdcard_mount_image()
{
    return draw_card_screen(567, UIIMAGE_565_SD_Mounted_Text, UIIMAGE_565_SD_Mounted_Icon);
}

int SYSTEMUI_draw_low_battery_image()
{
    clear_screen();
    draw_565_image(0, 541, UIIMAGE_565_Low_Battery, 0);
    return 0;
}

int SYSTEMUI_draw_power_off_image()
{
    send_F6();
    // The screen is not cleared first: pixels outside the image keep their content.
    draw_565_image(0, 0, UIIMAGE_565_Power_OFF, 0);
    return 0;
}

int SYSTEMUI_draw_DB_UPDATE_image()
{
    send_F6();
    // Stopped before the clear, so that no late icon frame lands on the fresh background.
    stop_animation(DB_UPDATE_animation);
    clear_screen();
    draw_565_image(0, 555, UIIMAGE_565_DB_Update_Text, 0);
    draw_565_image(380, 690, UIIMAGE_565_DB_Update_Icon[0], 0);
    start_animation(DB_UPDATE_animation);
    return 0;
}

int SYSTEMUI_clear_DB_UPDATE_image()
{
    stop_animation(DB_UPDATE_animation);
    clear_screen();
    return 0;
}

int SYSTEMUI_draw_usb_image(int status)
{
    send_F6();
    stop_animation(usb_animation);
    clear_screen();
    // Stored before the switch: an unknown status is recorded too, and leaves a cleared screen and
    // -1.
    usb_display_status = status;
    switch (status) {
    case 3:
        draw_565_image(104, 417, UIIMAGE_565_USB_DAC_Connected_Text, 0);
        start_usb_animation(UIIMAGE_565_USB_DAC_Connected_Icon, 184, 340);
        return 0;
    case 0:
    case 1:
        draw_565_image(0, 520, UIIMAGE_565_USB_Connected_Text, 0);
        start_usb_animation(UIIMAGE_565_USB_Connected_Icon, 342, 652);
        return 0;
    case 2:
        draw_565_image(0, 448, UIIMAGE_565_USB_Disconnected, 0);
        return 0;
    default:
        return -1;
    }
}

int SYSTEMUI_clear_usb_image()
{
    stop_animation(usb_animation);
    clear_screen();
    return 0;
}

int SYSTEMUI_draw_waiting_format_image()
{
    stop_animation(waiting_format_animation);
    clear_screen();
    // No frame is drawn up front, so the icon appears 500 ms after the start.
    start_animation(waiting_format_animation);
    return 0;
}

// Starts the icon over whatever the screen shows, without clearing; a failed thread creation
// returns its error number.
int init_waiting_format_animation_SYSTEMUI() { return start_animation(waiting_format_animation); }

int SYSTEMUI_clear_waiting_format_image()
{
    stop_animation(waiting_format_animation);
    clear_screen();
    return 0;
}

int destroy_waiting_format_animation_SYSTEMUI()
{
    // Leaves the last frame on the screen, unlike SYSTEMUI_clear_waiting_format_image.
    stop_animation(waiting_format_animation);
    return 0;
}

int init_waiting_delete_animation_SYSTEMUI()
{
    // The area is restored only if an animation was active; start_animation alone would stop it
    // but leave the old frame standing.
    if (waiting_delete_animation.running.load() != 0 || waiting_delete_animation.created)
        stop_delete_animation();
    return start_animation(waiting_delete_animation);
}

int destroy_waiting_delete_animation_SYSTEMUI()
{
    stop_delete_animation();
    return 0;
}

int SYSTEMUI_draw_waiting_delete_image()
{
    send_F6();
    if (waiting_delete_animation.running.load() != 0 || waiting_delete_animation.created)
        stop_delete_animation();
    clear_screen();
    start_animation(waiting_delete_animation);
    return 0;
}

int SYSTEMUI_clear_waiting_delete_image()
{
    stop_delete_animation();
    clear_screen();
    return 0;
}

int SYSTEMUI_draw_hold_on_image(int rotation) { return draw_hold(rotation, true); }
int SYSTEMUI_draw_hold_off_image(int rotation) { return draw_hold(rotation, false); }

int SYSTEMUI_clear_hold_image()
{
    if (get_popup_onoff() == 0)
        return 0;
    int rotation = get_popup_area_rotation();
    if (rotation < 0 || rotation > 3)
        return -1;
    // The record must go before the flush: in rotation 0 flush_fb2 spares a recorded popup, and
    // the image would stay on the screen.
    clear_popup_image();
    // Both popups lie inside the hold-on area of their rotation.
    if (get_state_flash_engine() == 0)
        flush_fb2(hold_places[rotation].on_x, hold_places[rotation].on_y, 160, 68, rotation);
    return 0;
}

int SYSTEMUI_draw_warning_on_image(int rotation)
{
    clear_popup_image();
    // Takes over the single popup record. Unlike draw_hold, it does not restore the pixels under
    // an earlier popup.
    set_popup_image(UIIMAGE_565_SD_Mounted_Icon, 100, 50, rotation);
    return draw_565_popup_image();
}
