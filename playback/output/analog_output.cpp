// Analog output stage: requests of the board's control node.
#include "playback/output/analog_output.h"

#include "platform/board/board_ioctl.h"
#include "system/settings/scn_state.h"

#include <chrono>
#include <fcntl.h>
#include <thread>

namespace {

// Request numbers of the board driver.
enum : unsigned long {
    REQ_UNBAL_POWER = 58,
    REQ_BAL_POWER = 59,
    REQ_UNBAL_MUTE = 60,
    REQ_BAL_MUTE = 61,
    REQ_UNBAL_CAP = 62,
    REQ_BAL_CAP = 63,
    REQ_DSD_GAIN = 68,
    REQ_SPDIF_DETECT_DISABLE = 77,
    REQ_UMS_MUTE = 96,
};

constexpr const char* kControlNode = "/dev/kq_ioctl";
// Settling time of an amplifier before its output capacitor is switched.
constexpr std::chrono::milliseconds kAmplifierSettle{150};

// One open descriptor of the control node for the length of one call.
class ControlNode {
public:
    ControlNode() : fd_(kq_board_dev_open(kControlNode, O_RDONLY)) {}
    ~ControlNode()
    {
        // A failed open leaves a negative descriptor, and then there is nothing to close.
        if (fd_ >= 0)
            kq_board_dev_close(fd_);
    }
    // A copy would close the same descriptor a second time.
    ControlNode(const ControlNode&) = delete;
    ControlNode& operator=(const ControlNode&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // The driver is handed the address of this call's own copy of the value, so anything it wrote
    // there would be lost; only the call's result comes back.
    int request(unsigned long req, int value) const { return kq_board_dev_ioctl(fd_, req, &value); }

private:
    int fd_;
};

enum class Output { Unbalanced, Optical, Balanced };

// 1 headphone: unbalanced; 2 optical; anything else (none, unknown): balanced.
Output present_output()
{
    switch (get_state_headphone_connection()) {
    case 1:
        return Output::Unbalanced;
    case 2:
        return Output::Optical;
    default:
        return Output::Balanced;
    }
}

}  // namespace

int KQ_GAPLESS_SET_HW_OUTPUT_MODE(int quick)
{
    ControlNode node;
    if (!node.is_open())
        return -1;
    switch (present_output()) {
    case Output::Unbalanced:
        // The output being left is muted while it still has power; a quick call cuts the power
        // straight away.
        if (!quick)
            node.request(REQ_BAL_MUTE, 1);
        node.request(REQ_BAL_POWER, 0);
        node.request(REQ_UNBAL_POWER, 1);
        // The mute opens only after the power request, so the amplifier is not heard before it is
        // switched on.
        node.request(REQ_UNBAL_MUTE, 0);
        if (!quick) {
            // The caller is blocked for this wait, with the node still open.
            std::this_thread::sleep_for(kAmplifierSettle);
            node.request(REQ_UNBAL_CAP, 0);
        }
        break;
    case Output::Optical:
        // Neither amplifier is needed here, so both lose power and nothing is unmuted or waited
        // for.
        if (!quick) {
            node.request(REQ_BAL_MUTE, 1);
            node.request(REQ_UNBAL_MUTE, 1);
        }
        node.request(REQ_BAL_POWER, 0);
        node.request(REQ_UNBAL_POWER, 0);
        break;
    case Output::Balanced:
        if (!quick)
            node.request(REQ_UNBAL_MUTE, 1);
        // Mirrors the unbalanced case: the other amplifier goes off before this one comes on.
        node.request(REQ_UNBAL_POWER, 0);
        node.request(REQ_BAL_POWER, 1);
        node.request(REQ_BAL_MUTE, 0);
        if (!quick) {
            std::this_thread::sleep_for(kAmplifierSettle);
            node.request(REQ_BAL_CAP, 0);
        }
        break;
    }
    // Tells only that the node was opened; the results of the single requests are not passed on.
    return 0;
}

void KQ_GAPLESS_SET_HW_OUTPUT_MODE_MUTE_CONTROL(int value)
{
    ControlNode node;
    if (!node.is_open())
        return;
    // Read once, so that the test and the choice of request see the same connection.
    Output out = present_output();
    if (out != Output::Optical)
        node.request(out == Output::Unbalanced ? REQ_UNBAL_MUTE : REQ_BAL_MUTE, value);
}

void KQ_GAPLESS_SET_HW_OUTPUT_MODE_CAP_SWITCH_CONTROL(int value)
{
    ControlNode node;
    if (!node.is_open())
        return;
    Output out = present_output();
    if (out != Output::Optical)
        node.request(out == Output::Unbalanced ? REQ_UNBAL_CAP : REQ_BAL_CAP, value);
}

int KQ_GAPLESS_SET_HW_UNBALOUT_CAP_SWITCH(int value)
{
    ControlNode node;
    if (!node.is_open())
        return -1;
    // Goes to the unbalanced output whatever is connected, unlike the switch by present connection
    // above.
    node.request(REQ_UNBAL_CAP, value);
    return 0;
}

int KQ_GAPLESS_SET_HW_BALOUT_CAP_SWITCH(int value)
{
    ControlNode node;
    if (!node.is_open())
        return -1;
    node.request(REQ_BAL_CAP, value);
    return 0;
}

void KQ_GAPLESS_SET_HW_DSD_GAIN(int gain)
{
    // Negative settings are dropped as well, before the node is opened.
    if (gain < 0 || gain > 2)
        return;
    ControlNode node;
    // The driver takes the gain in steps of 6: setting 2 sends 12.
    if (node.is_open())
        node.request(REQ_DSD_GAIN, gain * 6);
}

int KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(int value)
{
    ControlNode node;
    if (!node.is_open())
        return -1;
    return node.request(REQ_SPDIF_DETECT_DISABLE, value);
}

void KQ_GAPLESS_SET_HW_MUTE_ALL(int flag)
{
    ControlNode node;
    if (!node.is_open())
        return;
    // Both are muted without asking for the connection; KQ_GAPLESS_SET_HW_OUTPUT_MODE later opens
    // only the connected one, and neither for optical.
    node.request(REQ_BAL_MUTE, 1);
    node.request(REQ_UNBAL_MUTE, 1);
    if (flag != 0)
        node.request(REQ_UMS_MUTE, 0);
}
