// What the lossless readers share: the time stamp of a frame end and the two
// seek bounds.
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(LosslessReaderFrame, TimeStampIsTheExactEndOfTheFramesWithoutOverflow)
{
    struct Case {
        uint32_t frames;
        uint32_t rate;
    } cases[] = {
        {0, 44100},           {441, 44100},        {882, 44100},    {44100, 44100},    {44099, 44100},
        {17 * 44100, 44100},  {4294967, 44100},    {4294968, 44100}, // frames x 1000 passes 2^32 here
        {600000000, 192000},  {4294967295u, 384000}, {4294967295u, 11025}, {1, 384000},
    };
    for (const Case& c : cases) {
        // The reference multiplies in 64 bits and then truncates: 44099 frames at 44100 Hz are
        // 999.98 ms and must give 999, not 1000.
        uint64_t exact = uint64_t{c.frames} * 1000 / c.rate;
        EXPECT_EQ(lossless_time_ms(c.frames, c.rate), exact) << c.frames << " at " << c.rate;
    }
    // A rate of 0 must give 0 rather than reach a division.
    EXPECT_EQ(lossless_time_ms(1000, 0), 0u);
}

TEST(LosslessReaderFrame, SeekBoundsInWholeSecondsAndInMilliseconds)
{
    // The seconds bound compares whole seconds, both cut toward zero. So 20500 against 20000 is 20
    // against 20 and passes, while 21000 against 20999 is 21 against 20 and does not. For the same
    // reason -999 counts as second 0, but -1000 is second -1 and is refused. The millisecond bound
    // compares directly and looks only at the upper end, so negative targets pass it.
    struct Case {
        int64_t target;
        uint32_t duration;
        bool beyond_seconds;  // AIFF, ALAC
        bool beyond_ms;       // WavPack, TTA, TAK
    } cases[] = {
        {20000, 20000, false, false}, {20500, 20000, false, true}, {20999, 20400, false, true},
        {21000, 20999, true, true},   {0, 0, false, false},        {999, 0, false, true},
        {-1, 1000, false, false},     {-999, 1000, false, false},  {-1000, 1000, true, false},
        {-1500, 20000, true, false},  {-500, 20000, false, false}, {INT32_MIN, 20000, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lossless_beyond_in_seconds(c.target, c.duration), c.beyond_seconds) << c.target << " / " << c.duration;
        EXPECT_EQ(lossless_beyond_in_ms(c.target, c.duration), c.beyond_ms) << c.target << " / " << c.duration;
    }
}

}  // namespace
