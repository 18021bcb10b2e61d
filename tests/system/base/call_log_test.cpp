// The call log: in order, by function, and bounded.
#include "system/base/call_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The log is shared by the whole process, so the test clears it before and after use. A note
// without arguments still gets its parentheses.
TEST(CallLog, KeepsTheNewestCallsInOrder)
{
    call_log_clear();
    call_log_note("HAL_Set_Digital_Mute", "%d, %d", 1, 0);
    call_log_note("SCN_LYRICS_stop");
    call_log_note("HAL_Set_Digital_Mute", "%d, %d", 0, 0);
    EXPECT_EQ(call_log(), (std::vector<std::string>{"HAL_Set_Digital_Mute(1, 0)", "SCN_LYRICS_stop()",
                                                         "HAL_Set_Digital_Mute(0, 0)"}));
    EXPECT_EQ(call_log_of("HAL_Set_Digital_Mute"), (std::vector<std::string>{"1, 0", "0, 0"}));
    EXPECT_TRUE(call_log_of("HAL_Set").empty()) << "whole names only";

    // A player that runs long drops its oldest calls.
    call_log_clear();
    // 65546 notes are made, numbered 0 to 65545. With room for 65536, the first ten are dropped,
    // leaving 10 as the oldest and 65545 as the newest.
    for (int i = 0; i < 65536 + 10; i++)
        call_log_note("tick", "%d", i);
    std::vector<std::string> kept = call_log_of("tick");
    ASSERT_EQ(kept.size(), 65536u);
    EXPECT_EQ(kept.front(), "10");
    EXPECT_EQ(kept.back(), std::to_string(65536 + 9));
    call_log_clear();
    EXPECT_TRUE(call_log().empty());
}

}  // namespace
