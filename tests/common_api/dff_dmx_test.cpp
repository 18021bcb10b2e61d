// DSDIFF files through KQ_DFF_DMX, what is DSDIFF's own: the whole data
// played and seeks on the 75-frame grid (what DSDIFF shares with DSF is in
// dsd_reader_test.cpp).
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/dff_dmx.h"
#include "system/settings/setting_record.h"
#include "tests/common_api/dsd_reader_test.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/reader_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DffDmx = DsdReaderTest;

// The 10.49 s file: 10490 ms, every one of its 7401744 bytes before -1; 5000 ms
// is frame 375.
TEST_F(DffDmx, TheWholeDataPlaysAndSeeksLandOnTheFrameGrid)
{
    user_setting.dsd_out_mode = 1;
    DffLayout l;
    l.data = random_bytes(7401744, 1049);
    root.write("/nand2/long.dff", make_dff(l));
    ReaderRun run = run_reader(KQ_DFF_DMX, "/nand2/long.dff", {ReaderStep::to_end(10000)});
    ASSERT_EQ(run.open_result, 0);
    EXPECT_EQ(run.info.duration, 10490);
    EXPECT_TRUE(run.ended_every_read);
    EXPECT_EQ(run.calls.back().result, -1);
    EXPECT_TRUE(run.words() == dsd_native_reference(l.data)) << run.words().size();
    EXPECT_EQ(run.calls[run.calls.size() - 2].timestamp, 10490);

    run = run_reader(KQ_DFF_DMX, "/nand2/long.dff", {ReaderStep::next(3), ReaderStep::seek(5000, 1), ReaderStep::next(2)});
    ASSERT_EQ(run.calls[3].result, 0);
    EXPECT_EQ(run.calls[3].timestamp, 5000);
    EXPECT_TRUE(run.words_after(4) == dsd_native_reference(l.data.substr(375 * 9408, 2 * 18816)));
    // Beyond the whole seconds: refused; under one second of data: the start.
    run = run_reader(KQ_DFF_DMX, "/nand2/long.dff", {ReaderStep::seek(11000, 1)});
    EXPECT_EQ(run.calls[0].result, -1);
    DffLayout s;
    s.data = random_bytes(9408 * 10, 5);
    root.write("/nand2/short.dff", make_dff(s));
    run = run_reader(KQ_DFF_DMX, "/nand2/short.dff", {ReaderStep::next(2), ReaderStep::seek(0, 1), ReaderStep::next(1)});
    ASSERT_EQ(run.calls[2].result, 0);
    EXPECT_EQ(run.calls[2].timestamp, 0);
    EXPECT_TRUE(run.calls[3].words == dsd_native_reference(s.data.substr(0, 18816)));
}

}  // namespace
