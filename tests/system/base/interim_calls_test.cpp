// The record of the interim pieces' calls: in order, by function, and bounded.
#include "system/base/interim_calls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InterimCalls, ARecordKeepsTheNewestCallsInOrder)
{
    interim_calls_clear();
    interim_call("HAL_Set_Digital_Mute", "%d, %d", 1, 0);
    interim_call("SCN_LYRICS_stop");
    interim_call("HAL_Set_Digital_Mute", "%d, %d", 0, 0);
    EXPECT_EQ(interim_calls(), (std::vector<std::string>{"HAL_Set_Digital_Mute(1, 0)", "SCN_LYRICS_stop()",
                                                         "HAL_Set_Digital_Mute(0, 0)"}));
    EXPECT_EQ(interim_calls_of("HAL_Set_Digital_Mute"), (std::vector<std::string>{"1, 0", "0, 0"}));
    EXPECT_TRUE(interim_calls_of("HAL_Set").empty()) << "whole names only";

    // A player that runs long drops its oldest calls.
    interim_calls_clear();
    for (int i = 0; i < 65536 + 10; i++)
        interim_call("tick", "%d", i);
    std::vector<std::string> kept = interim_calls_of("tick");
    ASSERT_EQ(kept.size(), 65536u);
    EXPECT_EQ(kept.front(), "10");
    EXPECT_EQ(kept.back(), std::to_string(65536 + 9));
    interim_calls_clear();
    EXPECT_TRUE(interim_calls().empty());
}

}  // namespace
