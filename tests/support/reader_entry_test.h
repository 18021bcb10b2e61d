// One fixture for the tests that drive a file reader at its entry, typed by
// the reader: a file opened through the test callbacks, its frames, seeks and
// the close the teardown makes; and allocations that fail at the n-th call.
#pragma once

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Allocations through the init block's callbacks, the fail_at-th of them failing.
struct FailingAllocations {
    static inline int count = 0;
    static inline int fail_at = 0;
    static void* malloc(size_t n) { return ++count == fail_at ? nullptr : std::malloc(n); }
};

// Reader: a record of `static int entry(int op, void** handle, void* a, void* b)`
// and `static constexpr const char* scratch`, the device path open_bytes writes.
template <typename Reader>
class ReaderEntryTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("ffmpeg"))
            GTEST_SKIP() << "needs sox and ffmpeg";
    }
    void TearDown() override { close(); }

    static int entry(int op, void** handle, void* a, void* b) { return Reader::entry(op, handle, a, b); }
    // Opens a hand-made file at the entry; the stream stays open until close().
    int open_bytes(const std::string& bytes)
    {
        root.write(Reader::scratch, bytes);
        return open_dev(Reader::scratch);
    }
    int open_dev(const std::string& dev)
    {
        cb = cdk_test_callbacks();
        path = dev;
        init = audio_dmx_test_init(path.c_str(), cb);
        info = AudioDmxInfo{};
        return entry(AUDIO_DMX_OPEN, &handle, &init, &info);
    }
    int next(AudioDmxOutput* out) { return entry(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, out); }
    int seek(int target, int absolute, AudioDmxOutput* out)
    {
        AudioDmxSeek s{target, absolute};
        return entry(AUDIO_DMX_SEEK, &handle, &s, out);
    }
    void close()
    {
        if (handle != nullptr) {
            EXPECT_EQ(entry(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr), 0);
        }
    }
    LosslessReaderState* state() const { return static_cast<LosslessReaderState*>(handle); }

    CdkCallbacks cb{};
    std::string path;
    AudioDmxInit init{};
    AudioDmxInfo info{};
    void* handle = nullptr;
};
