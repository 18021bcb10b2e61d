// The engine's porting services, called as the engine calls them.
#include "ui_bridge/host/flash_porting.h"

#include "platform/board/system_clock_control.h"
#include "system/base/kq_file.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "text/screen/display.h"
#include "ui_bridge/host/flash_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vector>

TEST_F(DeviceRootTest, FilesOpenForWritingOnlyInsideTheSharedObjectFolder)
{
    // These two files lie outside the shared object folder. Their content is compared after all
    // the opens, so a refused open that had already truncated a file would show.
    root.write("/nand2/keep.txt", "precious");
    root.write("/nand1/x.sol", "precious");
    root.make_dir("/nand2/System/FlashUI/SOL/game");
    // One open to try. Type 1 reads an existing file, types 2 and 4 create files, and types 0 and
    // 3 are refused. `lands` is null where no created file has to be looked for.
    struct open_case {
        const char* path;
        int type;
        bool opens;
        const char* lands;  // the device file a ".sol" name opened
    };
    // Below the folder a path holds at most 2047 bytes: this one has 2048.
    std::string too_long;
    // The 4 stands for ".sol", appended afterwards, so the folder and the name together come to
    // exactly 2048 bytes. A slash at index 99, 199 and so on keeps the path components at 99
    // characters or fewer.
    while (too_long.size() + std::strlen(FLASH_SOL_FOLDER) + 4 < 2048)
        too_long += too_long.size() % 100 == 99 ? '/' : 'n';
    too_long += ".sol";
    // An ordinary path is taken as it stands and can be written only below the folder, whereas a
    // name ending in ".sol" is looked up below the folder, whatever its leading slash. The ".."
    // rows therefore aim at files that really exist or could be created.
    const open_case cases[] = {
        {"/nand2/keep.txt", 1, true, nullptr},
        {"/nand2/keep.txt", 2, false, nullptr},
        {"/nand2/keep.txt", 4, false, nullptr},
        {"/nand2/keep.txt", 3, false, nullptr},
        {"/nand2/keep.txt", 0, false, nullptr},
        {"/nand2/System/FlashUI/SOL/../../../keep.txt", 2, false, nullptr},
        {"/nand2/System/FlashUI/SOL/", 2, false, nullptr},
        {"/nand2/System/FlashUI/SOL/game/a.txt", 2, true, "/nand2/System/FlashUI/SOL/game/a.txt"},
        // Shared objects: the name as given below the folder, double slash kept.
        {"/game.sol", 2, true, "/nand2/System/FlashUI/SOL//game.sol"},
        {"game/b.sol", 4, true, "/nand2/System/FlashUI/SOL/game/b.sol"},
        {"b..sol", 4, true, "/nand2/System/FlashUI/SOL/b..sol"},
        {"/nand2/System/FlashUI/SOL/a.sol", 2, false, nullptr},  // no such folder below SOL
        {"/game.sol", 3, false, nullptr},
        {too_long.c_str(), 2, false, nullptr},
        // "." and ".." components would leave the folder: nothing, for every type.
        {"../../nand1/x.sol", 1, false, nullptr},
        {"../../nand1/x.sol", 2, false, nullptr},
        {"/../x.sol", 4, false, nullptr},
        {"game/../../x.sol", 1, false, nullptr},
        {"./x.sol", 2, false, nullptr},
        {"game/./x.sol", 2, false, nullptr},
    };
    for (const open_case& c : cases) {
        void* file = s3wa_fileOpen(&g_devInfo, c.path, c.type);
        EXPECT_EQ(file != nullptr, c.opens) << c.path << " type " << c.type;
        // Refused opens pass their null on to the close, so this also checks that closing null
        // does no harm.
        s3wa_fileClose(&g_devInfo, file);
        if (c.lands != nullptr) {
            // Existence at the exact place is what counts: a name mapped to another folder would
            // open as well, but fail here.
            EXPECT_TRUE(root.exists(c.lands)) << c.path;
        }
    }
    EXPECT_EQ(root.read("/nand2/keep.txt"), "precious");
    EXPECT_EQ(root.read("/nand1/x.sol"), "precious");
    // "/../x.sol" would have landed here, one level above the shared objects, and "./x.sol" in the
    // folder itself, which the next check covers.
    EXPECT_FALSE(root.exists("/nand2/System/FlashUI/x.sol"));
    EXPECT_FALSE(root.exists("/nand2/System/FlashUI/SOL/x.sol"));

    // A round trip through one shared object: ten digits are written, then read back by position,
    // so each digit read equals its offset.
    void* out = s3wa_fileOpen(&g_devInfo, "/game/a.sol", 2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(s3wa_fileWrite(&g_devInfo, out, "0123456789", 10), 10);
    s3wa_fileClose(&g_devInfo, out);
    EXPECT_EQ(root.read("/nand2/System/FlashUI/SOL/game/a.sol"), "0123456789");
    void* in = s3wa_fileOpen(&g_devInfo, "/game/a.sol", 1);
    ASSERT_NE(in, nullptr);
    char buffer[4] = {};
    // Origin 7 is not one of the known values, so offset 6 counts from the start. Reading three
    // bytes then gives "678" and leaves the position at 9.
    EXPECT_EQ(s3wa_fileSeek(&g_devInfo, in, 6, 7), 0) << "an unknown origin seeks from the start";
    EXPECT_EQ(s3wa_fileRead(&g_devInfo, in, buffer, 3), 3);
    EXPECT_STREQ(buffer, "678");
    EXPECT_EQ(s3wa_fileGetCurPos(&g_devInfo, in), 9);
    // Origin 1 counts from the current position: 9 - 2 = 7.
    EXPECT_EQ(s3wa_fileSeek(&g_devInfo, in, -2, 1), 0);
    EXPECT_EQ(s3wa_fileGetCurPos(&g_devInfo, in), 7);
    // Origin 2 counts from the end: 10 - 1 = 9.
    EXPECT_EQ(s3wa_fileSeek(&g_devInfo, in, -1, 2), 0);
    EXPECT_EQ(s3wa_fileGetCurPos(&g_devInfo, in), 9);
    s3wa_fileClose(&g_devInfo, in);
    // The engine's "no file" values are never closed.
    s3wa_fileClose(&g_devInfo, reinterpret_cast<void*>(intptr_t{-1}));
    s3wa_fileClose(&g_devInfo, reinterpret_cast<void*>(intptr_t{-2}));
    // A delete asked for by the engine only prints its name; the file has to be there afterwards.
    EXPECT_EQ(captured_stdout([] { s3wa_fileDelete(&g_devInfo, "/nand2/keep.txt"); }), "s3wa_fileDelete\n");
    EXPECT_TRUE(root.exists("/nand2/keep.txt"));
}

TEST(FlashPorting, MemoryBlocksAreCountedAndChunksAreAtLeast64KiB)
{
    int size = 0;
    void* chunk = nullptr;
    // A request for 100 bytes is raised to 65536, and the size granted comes back through the
    // pointer. A larger request, such as 70000 below, keeps its size. The expected number 1 needs
    // a count of zero at the start, so no earlier test may leave a block allocated.
    EXPECT_EQ(captured_stdout([&] { chunk = s3wa_knlGetStaticMemoryChunk(&g_devInfo, 100, &size); }),
              "[adapter_mem] [FLASH ENGINE - MALLOC] - allocated number : 1, size : 65536 \n");
    EXPECT_EQ(size, 65536);
    void* big = s3wa_knlGetStaticMemoryChunk(&g_devInfo, 70000, &size);
    EXPECT_EQ(size, 70000);
    // Starts as a non-null pointer, so the null found later must have come from the call.
    void* none = &size;
    EXPECT_EQ(captured_stdout([&] { none = s3wa_knlMalloc(&g_devInfo, 0); }),
              "[FLASH ENGINE - MALLOC] -  MALLOC Failed...............................\n");
    EXPECT_EQ(none, nullptr);
    void* block = s3wa_knlMalloc(&g_devInfo, 10);
    // The two chunks and the 10 byte block share one counter; the refused request for 0 bytes has
    // not been counted.
    EXPECT_EQ(memory_usage_flash.load(), 3);
    s3wa_knlFree(&g_devInfo, block);
    s3wa_knlFree(&g_devInfo, big);
    // The third free brings the count from 1 back to 0, which also leaves it ready for other
    // tests.
    EXPECT_EQ(captured_stdout([&] { s3wa_knlFree(&g_devInfo, chunk); }),
              "[adapter_mem] [FLASH ENGINE - FREE] - allocated number : 0 \n");
    EXPECT_EQ(captured_stdout([] { s3wa_knlFree(&g_devInfo, nullptr); }),
              "[FLASH ENGINE - FREE] -  FREE Failed...............................\n");
}

TEST(FlashPorting, ClockLocaleAndKernelServicesAnswerTheirFixedValues)
{
    // Seconds and microseconds. Fixing the clock makes the two time services below give exact
    // values.
    struct timeval fixed {1700000000, 123456};
    kq_clock_fix(&fixed);
    long seconds = 0;
    s3wa_knlGetCurrentTime(&seconds);
    EXPECT_EQ(seconds, 1700000000 - 2940);
    // The tick is in milliseconds, with 123456 microseconds cut to 123. The sum 1700000000123 does
    // not fit in 32 bits, so the low 32 bits remain: 3487918203.
    EXPECT_EQ(s3wa_knlGetTick(&g_devInfo), static_cast<uint32_t>(1700000000ull * 1000 + 123));
    // The clock is released before the locale checks, so their texts cannot come from the fixed
    // time. Left fixed, it would also stop the time for later tests.
    kq_clock_release();
    char text[16] = {};
    EXPECT_EQ(s3wa_knlGetLocaleTime(&g_devInfo, text), 8);
    EXPECT_STREQ(text, "12:07:43");
    EXPECT_EQ(s3wa_knlGetLocaleDate(&g_devInfo, text, sizeof text), 10);
    EXPECT_STREQ(text, "01:01:2008");
    EXPECT_EQ(s3wa_knlGetLocaleTimeLength(&g_devInfo), 8);
    EXPECT_EQ(s3wa_knlGetLocaleDateLength(&g_devInfo), 0);
    // The call fills the caller's array and returns that same pointer. Starting from 5 and 5, a
    // sum of zero shows that it was written.
    int zone[2] = {5, 5};
    EXPECT_EQ(s3wa_knlGetTimezone(zone), zone);
    EXPECT_EQ(zone[0] + zone[1], 0);
    EXPECT_EQ(captured_stdout([] { s3wa_knlTrace(&g_devInfo, "hello"); }), "[TRACE] : hello");
    // Both services answer the counter after adding one: 0xFFFF becomes 0x10000, which is 0 in 16
    // bits, and 4 becomes 5.
    s3wa_sound_counters counters{0xFFFF, 4};
    EXPECT_EQ(s3wa_soundID(&counters), 0) << "16 bits wrap";
    EXPECT_EQ(s3wa_streamID(&counters), 5);
    EXPECT_EQ(s3wa_IMECommand(), 1);
    EXPECT_EQ(s3wa_netSocket(), 0);
}

TEST(FlashPorting, FinalizeAfterAReportedErrorPostsTheRestartOnce)
{
    // The finalize after an error posts a message, so the queue has to exist first.
    ASSERT_EQ(SCN_Message_Queue_Init(), 0);
    int marker = 0;
    // Any address other than null will do here, because the test only checks whether the handle is
    // kept or cleared.
    g_devInfo.handle.store(&marker);
    s3wa_knlFinalize(&g_devInfo);
    EXPECT_EQ(g_devInfo.handle.load(), &marker) << "an ordinary finalize leaves the handle to its destroyer";
    EXPECT_EQ(SCN_Message_Queue_Get_Count(), 0);
    // Reporting an error prints the text and also arms the next finalize, which then behaves
    // differently from the one above.
    EXPECT_EQ(captured_stdout([] { s3wa_knlReportError(&g_devInfo, 3, "bad script"); }),
              "s3wa_knlReportError = bad script\n");
    s3wa_knlFinalize(&g_devInfo);
    EXPECT_EQ(g_devInfo.handle.load(), nullptr);
    EXPECT_EQ(g_devInfo.finalized, 1);
    QueueMessage* restart = SCN_Message_Queue_Get_Message();
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->command, 55);
    EXPECT_EQ(restart->handler, swf_restart_due_to_exception);
    // The message taken from the queue belongs to the test, which has to destroy it.
    message_queue_destroy_message(restart);
    s3wa_knlFinalize(&g_devInfo);
    // A flag left raised would post another restart with every later finalize.
    EXPECT_EQ(SCN_Message_Queue_Get_Count(), 0) << "the flag was lowered";
    SCN_Message_Queue_Destroy();
}

TEST_F(DeviceRootTest, DisplayFlushCopiesTheFirstFrameWholeAndNothingWhilePaused)
{
    init_display();
    ASSERT_NE(UI_framebuffer, nullptr);
    std::vector<uint16_t> ui(480 * 800, 0x1234);
    Initialize_Flash_Player();
    g_devInfo.ui_buffer = ui.data();
    s3wa_frame_info info{};
    EXPECT_EQ(s3wa_disGetFrameInfo(&g_devInfo, &info), 1);
    EXPECT_EQ(info.width, 480);
    // One row is 480 pixels of 2 bytes each, without padding.
    EXPECT_EQ(info.bytes_per_row, 960);
    EXPECT_EQ(info.bits_per_pixel, 16);
    EXPECT_EQ(info.pixels, ui.data());
    // A rectangle of a single pixel, so anything copied beyond it must be due to the first-frame
    // rule and not to the request.
    s3wa_flush_rect small{0, 0, 1, 1};
    s3wa_flush_request request{&small, 1};
    // State 1 is the pause. The flush below must copy nothing and must also not use up the first
    // frame, because the flush after the pause is still expected to copy everything.
    set_state_flash_engine(1);
    s3wa_disFlushLCD(&g_devInfo, &request);
    EXPECT_EQ(UI_framebuffer[479 * 800 / 2], 0) << "paused: the screen is the system's";
    set_state_flash_engine(0);
    s3wa_disFlushLCD(&g_devInfo, &request);
    EXPECT_EQ(UI_framebuffer[480 * 800 - 1], 0x1234) << "the first flush copies everything";
    std::fill(ui.begin(), ui.end(), 0x4321);
    // Each rectangle is x, y, width, height. The second reaches over three edges: columns -100 to
    // 99 are clipped to 0 to 99, and of its 300 rows only row 799 is on the screen. So column 99
    // changes and column 100 does not.
    s3wa_flush_rect rects[2] = {{0, 0, 2, 1}, {-100, 799, 200, 300}};
    request = {rects, 2};
    s3wa_disFlushLCD(&g_devInfo, &request);
    EXPECT_EQ(UI_framebuffer[1], 0x4321);
    EXPECT_EQ(UI_framebuffer[2], 0x1234);
    EXPECT_EQ(UI_framebuffer[799 * 480 + 99], 0x4321);
    EXPECT_EQ(UI_framebuffer[799 * 480 + 100], 0x1234);
    // g_devInfo outlives this test while the vector does not, so the pointer is cleared before the
    // vector goes away.
    g_devInfo.ui_buffer = nullptr;
    destroy_display();
}

// A flush leaves the screen as a copy of the whole rectangle would, seen in
// the screen device's file at once; where the rectangle shows what the screen
// already holds nothing is written: with the screen made read-only, flushing
// it again must not fault.
TEST_F(DeviceRootTest, DisplayFlushWritesTheScreenOnlyWhereTheFrameChanged)
{
    init_display();
    ASSERT_NE(UI_framebuffer, nullptr);
    std::vector<uint16_t> ui(480 * 800, 0x1234);
    Initialize_Flash_Player();
    g_devInfo.ui_buffer = ui.data();
    set_state_flash_engine(0);
    // The flag is set by hand so that the first flush copies the whole frame although only the
    // strip is asked for. From then on the screen and the frame are equal.
    isFirstFrame = 1;
    s3wa_flush_rect strip{0, 0, 480, 16};
    s3wa_flush_request request{&strip, 1};
    s3wa_disFlushLCD(&g_devInfo, &request);
    // Reads the screen back through the device file instead of the mapping, so pixels that had not
    // reached the file would be missed. The comparison with `ui` also requires the file to be
    // exactly one frame long.
    auto screen_file = [&] {
        std::string bytes = root.read("/dev/fb0");
        std::vector<uint16_t> screen(bytes.size() / 2);
        std::memcpy(screen.data(), bytes.data(), screen.size() * 2);
        return screen;
    };
    ASSERT_EQ(screen_file(), ui) << "the first frame whole";

    // A changed cell, and a pixel of the strip and one below it that
    // something else drew on the screen.
    for (int row = 3; row < 6; ++row)
        std::fill_n(ui.begin() + row * 480 + 30, 30, 0xF800);
    // Row 7 lies in the strip of rows 0 to 15. The frame did not change there, only the screen
    // did, so comparing with the previous frame would miss it; the flush has to compare with the
    // screen itself. Row 20 below is outside the strip and keeps its foreign pixel.
    UI_framebuffer[7 * 480 + 400] = 0x0001;
    UI_framebuffer[20 * 480 + 400] = 0x0002;
    s3wa_disFlushLCD(&g_devInfo, &request);
    std::vector<uint16_t> screen = screen_file();
    std::vector<uint16_t> expected = ui;
    expected[20 * 480 + 400] = 0x0002;
    EXPECT_EQ(screen, expected) << "the strip as the frame has it, the rest of the screen untouched";

    // Runs in the child process of EXPECT_EXIT, so the write protection and the exit do not touch
    // the test's own process. A single write to the protected screen would end the child with a
    // signal instead of code 0.
    auto flush_unchanged = [&] {
        ::mprotect(UI_framebuffer, UI_SCREEN_BYTES, PROT_READ);
        // Clipped, these cover rows 0 to 15, rows 0 to 1, and rows 3 to 5 with the cell flushed
        // before. None reaches row 20, the one place where the screen still differs from the
        // frame.
        s3wa_flush_rect rects[3] = {strip, {-10, -10, 600, 12}, {0, 3, 480, 3}};
        request = {rects, 3};
        s3wa_disFlushLCD(&g_devInfo, &request);
        // Leaves at once, without exit handlers or destructors that might write to the protected
        // screen.
        std::_Exit(0);
    };
    EXPECT_EXIT(flush_unchanged(), testing::ExitedWithCode(0), "") << "an unchanged frame writes nothing";
    g_devInfo.ui_buffer = nullptr;
    destroy_display();
}
