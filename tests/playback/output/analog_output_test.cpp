/*
 * Checks which numbered board requests the analogue output calls send for each headphone
 * connection, and in what order. A case sets the connection, makes one call and compares the
 * requests logged since the previous look with an exact list, so a missing, extra or reordered
 * request fails. The log only grows during a test, and the fixture keeps a mark in it; requests
 * left unread would turn up in the next comparison. Further checks cover the delay before the last
 * request, a driver error and a missing control node.
 */
#include "playback/output/analog_output.h"

#include "platform/board/board_ioctl_control.h"
#include "system/settings/scn_state.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/device_root.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class AnalogOutputTest : public DeviceRootTest {
protected:
    void SetUp() override { ASSERT_TRUE(install_board_files(root)); }
    void TearDown() override
    {
        // The connection and the injected failures are set through free functions, not fixture
        // members, so they are put back here to keep one test from affecting the next.
        set_state_headphone_connection(-1);
        kq_board_dev_fail_clear();
    }
    // "request value" of every request since the last call.
    std::vector<std::string> requests()
    {
        std::vector<BoardLogEntry> log = read_ioctl_log(root);
        std::vector<std::string> out;
        for (size_t i = seen_; i < log.size(); ++i)
            out.push_back(log[i].control + " " + std::to_string(log[i].value));
        // With the mark at the end of the log, a second call returns an empty list until another
        // request is logged.
        seen_ = log.size();
        return out;
    }
    size_t seen_ = 0;
};

using Requests = std::vector<std::string>;

}  // namespace

TEST_F(AnalogOutputTest, RoutingFollowsTheConnectionAndTheQuickFormLeavesOutMutesWaitAndCapacitor)
{
    struct Case {
        int connection;
        int quick;
        Requests expected;
    };
    // The full form first mutes the outputs not in use and, except for connection 2, ends with a
    // capacitor request. For connection 1 it sends 61 1, then 59 0, 58 1, 60 0, then 62 0; the
    // quick form keeps just the middle three. Values -1 and 3 are routed like 0.
    const Case cases[] = {
        {1, 0, {"61 1", "59 0", "58 1", "60 0", "62 0"}},
        {1, 1, {"59 0", "58 1", "60 0"}},
        {2, 0, {"61 1", "60 1", "59 0", "58 0"}},
        {2, 1, {"59 0", "58 0"}},
        {0, 0, {"60 1", "58 0", "59 1", "61 0", "63 0"}},
        {0, 1, {"58 0", "59 1", "61 0"}},
        {-1, 0, {"60 1", "58 0", "59 1", "61 0", "63 0"}},
        {-1, 1, {"58 0", "59 1", "61 0"}},
        {3, 1, {"58 0", "59 1", "61 0"}},
    };
    for (const Case& c : cases) {
        set_state_headphone_connection(c.connection);
        EXPECT_EQ(KQ_GAPLESS_SET_HW_OUTPUT_MODE(c.quick), 0);
        EXPECT_EQ(requests(), c.expected) << "connection " << c.connection << " quick " << c.quick;
    }
    // The amplifier settles before its capacitor is switched.
    for (int connection : {1, 0}) {
        set_state_headphone_connection(connection);
        KQ_GAPLESS_SET_HW_OUTPUT_MODE(0);
        // Read directly because requests() drops the times. For connection 1 the last two entries
        // are 60 0 and 62 0, for connection 0 they are 61 0 and 63 0.
        std::vector<BoardLogEntry> log = read_ioctl_log(root);
        ASSERT_GE(log.size(), 2u);
        EXPECT_GE(log.back().time - log[log.size() - 2].time, 0.150) << connection;
        requests();
    }
}

TEST_F(AnalogOutputTest, ControlsByConnectionAndTheirFixedRequests)
{
    struct Case {
        const char* what;
        int connection;
        // The return value is lost here, so a case that cares about it checks it inside its own
        // lambda.
        std::function<void()> call;
        Requests expected;
    };
    // Mute and capacitor calls pick their request by connection: 60 or 62 for 1, none for 2, 61 or
    // 63 otherwise. The two direct capacitor calls ignore the connection. Gains 0 to 2 are sent as
    // six times the argument, so 2 gives 68 12, and values outside that range send nothing.
    const Case cases[] = {
        {"mute unbalanced", 1, [] { KQ_GAPLESS_SET_HW_OUTPUT_MODE_MUTE_CONTROL(1); }, {"60 1"}},
        {"mute optical", 2, [] { KQ_GAPLESS_SET_HW_OUTPUT_MODE_MUTE_CONTROL(1); }, {}},
        {"mute balanced", 0, [] { KQ_GAPLESS_SET_HW_OUTPUT_MODE_MUTE_CONTROL(0); }, {"61 0"}},
        {"mute unknown", -1, [] { KQ_GAPLESS_SET_HW_OUTPUT_MODE_MUTE_CONTROL(1); }, {"61 1"}},
        {"cap unbalanced", 1, [] { KQ_GAPLESS_SET_HW_OUTPUT_MODE_CAP_SWITCH_CONTROL(0); }, {"62 0"}},
        {"cap optical", 2, [] { KQ_GAPLESS_SET_HW_OUTPUT_MODE_CAP_SWITCH_CONTROL(0); }, {}},
        {"cap balanced", 0, [] { KQ_GAPLESS_SET_HW_OUTPUT_MODE_CAP_SWITCH_CONTROL(1); }, {"63 1"}},
        {"unbalanced cap", 2, [] { KQ_GAPLESS_SET_HW_UNBALOUT_CAP_SWITCH(1); }, {"62 1"}},
        {"balanced cap", 1, [] { KQ_GAPLESS_SET_HW_BALOUT_CAP_SWITCH(0); }, {"63 0"}},
        {"DSD gain 0", 0, [] { KQ_GAPLESS_SET_HW_DSD_GAIN(0); }, {"68 0"}},
        {"DSD gain 1", 0, [] { KQ_GAPLESS_SET_HW_DSD_GAIN(1); }, {"68 6"}},
        {"DSD gain 2", 0, [] { KQ_GAPLESS_SET_HW_DSD_GAIN(2); }, {"68 12"}},
        {"DSD gain 3", 0, [] { KQ_GAPLESS_SET_HW_DSD_GAIN(3); }, {}},
        {"DSD gain -1", 0, [] { KQ_GAPLESS_SET_HW_DSD_GAIN(-1); }, {}},
        {"optical detection", 1, [] { EXPECT_EQ(KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(1), 0); }, {"77 1"}},
        {"mute all", 1, [] { KQ_GAPLESS_SET_HW_MUTE_ALL(0); }, {"61 1", "60 1"}},
        {"mute all for mass storage", 0, [] { KQ_GAPLESS_SET_HW_MUTE_ALL(2); }, {"61 1", "60 1", "96 0"}},
    };
    for (const Case& c : cases) {
        set_state_headphone_connection(c.connection);
        c.call();
        EXPECT_EQ(requests(), c.expected) << c.what;
    }
    // The optical control alone reports the driver's answer.
    kq_board_dev_fail("/dev/kq_ioctl", 77, EIO);
    EXPECT_EQ(KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(0), -1);
}

TEST_F(AnalogOutputTest, WithoutTheControlNodeEveryCallIsANoOp)
{
    ASSERT_EQ(::remove(root.host("/dev/kq_ioctl").c_str()), 0);
    // Connection 2 would prove nothing here, as its mute and capacitor calls send no request even
    // with the node present.
    set_state_headphone_connection(1);
    EXPECT_EQ(KQ_GAPLESS_SET_HW_OUTPUT_MODE(0), -1);
    KQ_GAPLESS_SET_HW_OUTPUT_MODE_MUTE_CONTROL(1);
    KQ_GAPLESS_SET_HW_OUTPUT_MODE_CAP_SWITCH_CONTROL(0);
    EXPECT_EQ(KQ_GAPLESS_SET_HW_UNBALOUT_CAP_SWITCH(0), -1);
    EXPECT_EQ(KQ_GAPLESS_SET_HW_BALOUT_CAP_SWITCH(0), -1);
    KQ_GAPLESS_SET_HW_DSD_GAIN(1);
    EXPECT_EQ(KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(0), -1);
    KQ_GAPLESS_SET_HW_MUTE_ALL(1);
    // One look covers all the calls above, including those whose results are not checked.
    EXPECT_EQ(requests(), Requests{});
}
