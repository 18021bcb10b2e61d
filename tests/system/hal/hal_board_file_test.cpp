// A board file kept open between readings still reads as a fresh open would.
#include "system/hal/hal_board_file.h"

#include "tests/support/device_root.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

// Walks one open HalBoardFile through a table of changes to the file its path names. Each step
// makes its change, then takes a first-byte reading, so the steps build on each other and their
// order matters. A reading is the first character, 0 for an empty file or -1 for a missing one.
TEST_F(DeviceRootTest, BoardFileReadingsFollowTheFileThePathNames)
{
    constexpr const char* kPath = "/sys/class/switch/earphone/state";
    HalBoardFile file(kPath, O_RDWR);
    std::unique_ptr<DeviceRoot> moved;
    struct Step {
        const char* what;
        std::function<void()> change;
        int reading;
        bool same_descriptor;  // served by the descriptor of the reading before
    } steps[] = {
        {"missing", [] {}, -1, false},
        {"written", [&] { root.write(kPath, "1\n"); }, '1', false},
        {"read again", [] {}, '1', true},
        {"rewritten in place", [&] { root.write(kPath, "0\n"); }, '0', true},
        {"emptied", [&] { root.write(kPath, ""); }, 0, true},
        {"replaced by a rename",
         [&] {
             // The rename puts a different file under the same path, so a descriptor kept from the
             // earlier steps would still read the old, emptied file.
             root.write("/tmp/state", "2\n");
             ASSERT_EQ(std::rename(root.host("/tmp/state").c_str(), root.host(kPath).c_str()), 0);
         },
         '2', false},
        {"removed", [&] { ::unlink(root.host(kPath).c_str()); }, -1, false},
        {"written again", [&] { root.write(kPath, "1\n"); }, '1', false},
        {"under another root",
         [&] {
             moved = std::make_unique<DeviceRoot>();
             moved->write(kPath, "2\n");
         },
         '2', false},
        {"back under the first root", [&] { moved.reset(); }, '1', false},
        {"closed", [&] { hal_board_file_close(file); }, '1', false},
    };
    int descriptor = -1;
    for (Step& step : steps) {
        step.change();
        EXPECT_EQ(hal_board_file_first_byte(file), step.reading) << step.what;
        if (step.same_descriptor) {
            EXPECT_EQ(file.fd, descriptor) << step.what;
        }
        // Taken after every step, so that same_descriptor compares with the reading just before. A
        // false there asserts nothing, as a reopened file may get the same number again.
        descriptor = file.fd;
    }
    hal_board_file_close(file);
    EXPECT_EQ(file.fd, -1);
}
