// Touch, keys and wheels through the host's input FIFOs, written by python3
// with struct.pack('<llHHi', ...) as the board's drivers write their records.
#include "system/hal/hal_input.h"

#include "platform/board/input_device_control.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_key.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_touch.h"
#include "tests/support/board_files.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/input_devices.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each write is one list of (type, code, value) records packed by python3.
int python_writes(const std::string& fifo, const std::vector<std::vector<InputRecord>>& writes)
{
    // With '<' Python uses standard sizes and no padding, so '<llHHi' packs 4 + 4 + 2 + 2 + 4 = 16
    // bytes. Each list goes out in a single os.write, and the pause after it lets the reader take
    // it before the next one. Opening a FIFO for writing blocks until a reader has it open, so the
    // hardware must be initialised first.
    std::string script =
        "import os, struct, sys, time\n"
        "fd = os.open(sys.argv[1], os.O_WRONLY)\n"
        "for w in eval(sys.argv[2]):\n"
        "    os.write(fd, b''.join(struct.pack('<llHHi', 0, 0, t, c, v) for (t, c, v) in w))\n"
        "    time.sleep(0.2)\n";
    // Builds a Python literal, for example [[(1,164,1),(0,0,0),],]. Python allows the trailing
    // commas, so the last element needs no special case.
    std::string list = "[";
    for (const auto& w : writes) {
        list += "[";
        for (const InputRecord& r : w)
            list += "(" + std::to_string(r.type) + "," + std::to_string(r.code) + "," + std::to_string(r.value) + "),";
        list += "],";
    }
    list += "]";
    return run_tool({"/usr/bin/python3", "-c", script, fifo, list}).status;
}

// Empties the pointer queue, turning three ints per message into text: event 4 at 120, 340 becomes
// "4@120,340". The caller owns a message it has taken and must destroy it once the data is copied.
std::vector<std::string> pointer_events()
{
    std::vector<std::string> events;
    while (QueueMessage* m = SCN_Flash_MouseEvent_Queue_Get_Message()) {
        const int* e = static_cast<const int*>(m->data);
        events.push_back(std::to_string(e[0]) + "@" + std::to_string(e[1]) + "," + std::to_string(e[2]));
        message_queue_destroy_message(m);
    }
    return events;
}

// The queues, the states and the switch for the failing axis query are global and outlive a test,
// so SetUp puts known values in place and TearDown ends the hardware layer and turns the switch
// off, even after a failed assertion.
class HalInputTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install_board_files(root));
        SCN_Flash_MouseEvent_Queue_Init();
        SCN_Flash_KeyEvent_Queue_Init();
        SCN_DEV_reset_function_key_process_timer();
        set_state_hold(0);
        set_state_touchscreen(2);
        set_state_wheel_popup(0);
    }
    void TearDown() override
    {
        Deinit_KQ_Hardware();
        kq_board_input_fail_abs_query(false);
    }
    std::string event(int n) const { return root.host("/dev/input/event" + std::to_string(n)); }
};

constexpr int SYN = 0, KEY = 1, ABS = 3;

}  // namespace

TEST_F(HalInputTest, PythonReportsReachTheKeyListAsTheKernelsRecords)
{
    ASSERT_EQ(Init_KQ_Hardware(), 0);
    // The input module registers first; the other modules follow it.
    ASSERT_GE(g_devData.polling_count.load(), 3);
    EXPECT_EQ(g_devData.polling[0], &g_keydev);
    EXPECT_EQ(g_devData.polling[1], &g_volrt_dev);
    EXPECT_EQ(g_devData.polling[2], &g_eqrt_dev);
    EXPECT_EQ(g_keydev.enabled.load(), 1);
    EXPECT_EQ(g_touchdev.enabled.load(), 1) << "the panel is live from the open on";

    // Press and its sync in one write.
    ASSERT_EQ(python_writes(event(2), {{{KEY, 164, 1}, {SYN, 0, 0}}}), 0);
    EXPECT_TRUE(wait_until([] { return key_onoff_state_list[KEY_TYPE_PLAYPAUSE].load() == 1; }));
    // The release's sync comes in a later write: the release waits for it.
    ASSERT_EQ(python_writes(event(2), {{{KEY, 164, 0}}}), 0);
    // python_writes has already waited 0.2 seconds after the write, so a release reported without
    // its sync would be visible by now.
    EXPECT_EQ(key_onoff_state_list[KEY_TYPE_PLAYPAUSE].load(), 1);
    ASSERT_EQ(python_writes(event(2), {{{SYN, 0, 0}}}), 0);
    EXPECT_TRUE(wait_until([] { return key_onoff_state_list[KEY_TYPE_PLAYPAUSE].load() == 0; }));
    // Two keys before one sync: only the last is reported.
    ASSERT_EQ(python_writes(event(2), {{{KEY, 164, 1}, {KEY, 139, 1}, {SYN, 0, 0}}}), 0);
    EXPECT_TRUE(wait_until([] { return key_onoff_state_list[KEY_TYPE_MENU].load() == 1; }));
    EXPECT_EQ(key_onoff_state_list[KEY_TYPE_PLAYPAUSE].load(), 0);
    // The touch panel's soft key 158 is the home key.
    ASSERT_EQ(python_writes(event(1), {{{KEY, 158, 1}, {SYN, 0, 0}}}), 0);
    EXPECT_TRUE(wait_until([] { return key_onoff_state_list[KEY_TYPE_HOME].load() == 1; }));
    // Linux itself calls code 158 KEY_BACK, so this would be the one to change if the panel's key
    // were mapped by its usual name.
    EXPECT_EQ(key_onoff_state_list[KEY_TYPE_BACK].load(), 0);
    EXPECT_EQ(f_polling_accel.load(), 1) << "input speeds the polling up";
}

TEST_F(HalInputTest, MultiTouchTrackingEndIsARelease)
{
    ASSERT_EQ(Init_KQ_Hardware(), 0);
    // In the Linux input protocol 53 and 54 are the touch position in x and y, and 57 is the
    // tracking id, where -1 ends the contact. The second write carries x only, so y must be
    // remembered from the first.
    ASSERT_EQ(python_writes(event(1), {{{ABS, 53, 120}, {ABS, 54, 340}, {ABS, 57, 7}, {SYN, 0, 0}},
                                       {{ABS, 53, 130}, {SYN, 0, 0}},
                                       {{ABS, 57, -1}, {SYN, 0, 0}}}),
              0);
    std::vector<std::string> got;
    ASSERT_TRUE(wait_until([&] {
        // Taking events empties the queue, so the ones found in each try are added to got;
        // otherwise a report arriving in two parts would never reach five.
        for (const std::string& e : pointer_events())
            got.push_back(e);
        return got.size() >= 5;
    }));
    // First press: enter and down; a move keeps the other axis; release: move and up.
    EXPECT_EQ(got, (std::vector<std::string>{"4@120,340", "1@120,340", "3@130,340", "3@130,340", "2@130,340"}));
    EXPECT_EQ(get_state_touchscreen(), 0);
    int x = 0, y = 0;
    SCN_DEV_get_last_touch_pos(&x, &y);
    EXPECT_EQ(x, 130);
    EXPECT_EQ(y, 340);
}

TEST_F(HalInputTest, UnknownCodesAboveAByteChangeNothing)
{
    ASSERT_EQ(Init_KQ_Hardware(), 0);
    // An ASSERT inside the lambda leaves only the lambda, not the test, so the checks after it
    // still run and the captured text is printed with them.
    std::string out = captured_stdout([&] {
        // 358 cut to a byte would be 102, the home key.
        ASSERT_EQ(python_writes(event(2), {{{KEY, 358, 1}, {SYN, 0, 0}}}), 0);
        // The flag shows that input has arrived, not that the error line has been printed; the
        // short sleep gives the line time to appear before the capture ends.
        ASSERT_TRUE(wait_until([] { return f_polling_accel.load() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    EXPECT_NE(out.find("[HAL_Report_FuncKey_Input] ERROR - unknown key code (358)!\n"), std::string::npos) << out;
    EXPECT_EQ(key_onoff_state_list[KEY_TYPE_HOME].load(), 0);
    EXPECT_EQ(HAL_Report_FuncKey_Input(1, 999), -1);
    EXPECT_EQ(HAL_Report_FuncKey_Input(1, 107), 0);
    EXPECT_EQ(key_onoff_state_list[KEY_TYPE_POWER].load(), 1);
}

TEST_F(HalInputTest, PanelWithoutAxesIsOnlyDrainedAndKeysStillWork)
{
    // Has to be set before the init, which is when the panel's axes are queried. The init still
    // succeeds, but leaves the panel without a parser.
    kq_board_input_fail_abs_query(true);
    std::string out = captured_stdout([&] { ASSERT_EQ(Init_KQ_Hardware(), 0); });
    EXPECT_NE(out.find("[HAL_Init_Input] ERROR - "), std::string::npos) << out;
    EXPECT_EQ(g_touchdev.parser, nullptr);
    // Three records would be 48 bytes; 64 shows that the helper adds a sync record of 16. The
    // single key below makes 32 for the same reason.
    ASSERT_EQ(write_input_report(1, {{ABS, 0, 10}, {ABS, 1, 20}, {ABS, 24, 255}}), 64);
    ASSERT_EQ(write_input_report(2, {{KEY, 163, 1}}), 32);
    EXPECT_TRUE(wait_until([] { return key_onoff_state_list[KEY_TYPE_NEXTSONG].load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(pointer_events().empty());
}

TEST_F(HalInputTest, MissingDeviceStopsTheInitAndLeavesTheRestUnregistered)
{
    ::unlink(event(3).c_str());
    // The init stops at the first device that can't be opened: the volume wheel's file is the
    // missing one, and the equalizer wheel behind it is never tried. Both descriptors stay -1.
    EXPECT_EQ(HAL_Init_Input(), HAL_ERR_OPEN);
    EXPECT_EQ(g_volrt_dev.fd, -1);
    EXPECT_EQ(g_eqrt_dev.fd, -1);
    HAL_Deinit_Input();
    // The whole layer still starts and ends.
    ASSERT_EQ(Init_KQ_Hardware(), 0);
    int input_devices = 0;
    for (int i = 0; i < g_devData.polling_count.load(); ++i)
        input_devices += g_devData.polling[i] == &g_keydev || g_devData.polling[i] == &g_volrt_dev ||
                         g_devData.polling[i] == &g_eqrt_dev;
    EXPECT_EQ(input_devices, 1) << "only the key device before the missing wheel";
    EXPECT_EQ(g_devData.polling[0], &g_keydev);
}

TEST(HalInputRecord, SixteenLittleEndianBytes)
{
    hal_input_event ev {};
    // The values are picked for the byte order: code 0x0135 has two different bytes and must come
    // out as 35 01, and -1 must fill all four value bytes with ff and decode with its sign.
    ev.type = 3;
    ev.code = 0x0135;
    ev.value = -1;
    unsigned char raw[16];
    hal_input_event_encode(ev, raw);
    const unsigned char expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x35, 0x01, 0xff, 0xff, 0xff, 0xff};
    // The length is given explicitly because the record contains zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 16), std::string(reinterpret_cast<const char*>(expected), 16));
    hal_input_event back = hal_input_event_decode(raw);
    EXPECT_EQ(back.code, 0x0135);
    EXPECT_EQ(back.value, -1);
}
