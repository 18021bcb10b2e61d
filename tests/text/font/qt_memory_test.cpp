#include "text/font/qt_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mempool/mempool.h"
#include "tests/support/device_root.h"
#include "tests/support/heap_peak.h"

namespace {

int pools_now()
{
    int incr, npool, npget, nprel, ndget, ndrel;
    mp_statse(&incr, &npool, &npget, &nprel, &ndget, &ndrel);
    return npool;
}

class EngineMemoryTest : public DeviceRootTest {
protected:
    void TearDown() override { qt_Done_Memory(nullptr); }
};

TEST_F(EngineMemoryTest, FirstUseMakesTheFirstBlockAndDoneGivesEverythingBack)
{
    ASSERT_EQ(qt_bmalloc_buffer, nullptr);
    FT_Memory memory = qt_New_Memory();
    ASSERT_NE(memory, nullptr);
    EXPECT_NE(qt_bmalloc_buffer, nullptr);
    EXPECT_EQ(memory->alloc, ft_alloc);
    EXPECT_EQ(memory->free, ft_free);
    EXPECT_EQ(memory->realloc, ft_realloc);
    EXPECT_EQ(pools_now(), 1);

    auto* block = static_cast<unsigned char*>(ft_alloc(memory, 300));
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(block[i], 0) << "cleared, not the pool's free fill";
    std::memset(block, 7, 300);
    auto* moved = static_cast<unsigned char*>(ft_realloc(memory, 300, 100, block));
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(moved[i], 7);
    ft_free(memory, moved);
    ft_free(memory, nullptr);

    // Many small blocks, then one expansion and a direct buffer.
    void* big = ft_alloc(memory, 1048576 - 64);
    void* more = ft_alloc(memory, 1000);
    void* direct = ft_alloc(memory, 200000);
    EXPECT_EQ(qt_bnalloc_index, 2);
    EXPECT_EQ(qt_bmalloc_ptrArray[2], nullptr);
    ft_free(memory, direct);
    EXPECT_EQ(qt_bnalloc_index, 1) << "the direct buffer went back to the system at once";
    ft_free(memory, more);
    ft_free(memory, big);

    qt_Done_Memory(memory);
    EXPECT_EQ(qt_bmalloc_buffer, nullptr);
    EXPECT_EQ(qt_bnalloc_index, 0);
    EXPECT_EQ(pools_now(), 0);

    // A fresh first block on the next request.
    void* again = ft_alloc(nullptr, 16);
    EXPECT_NE(qt_bmalloc_buffer, nullptr);
    EXPECT_EQ(pools_now(), 1);
    ft_free(nullptr, again);
}

TEST_F(EngineMemoryTest, ReleasedLargeBuffersLeaveTheHeapFlat)
{
    init_bmalloc();
    if (!heap_peak_supported())
        GTEST_SKIP() << "needs the sanitizer's allocator to count";
    size_t peak = heap_peak_during([] {
        for (int i = 0; i < 300; i++) {
            void* block = ft_alloc(nullptr, 100000);
            ASSERT_NE(block, nullptr) << i;
            ft_free(nullptr, block);
        }
    });
    EXPECT_LT(peak, 2u * 100016) << "each buffer goes back before the next is taken";
    EXPECT_EQ(qt_bnalloc_index, 0);
}

TEST_F(EngineMemoryTest, FullSlotsRefuseTheRequestOnceNothingCanBeGivenBack)
{
    init_bmalloc();
    std::vector<void*> blocks;
    // Past the first block each takes an expansion block of its own; 255
    // slots, the last one ends the list.
    while (qt_bnalloc_index < 255) {
        void* block = ft_alloc(nullptr, 60000);
        ASSERT_NE(block, nullptr) << qt_bnalloc_index;
        blocks.push_back(block);
    }
    EXPECT_EQ(qt_bnalloc_index, 255);
    EXPECT_EQ(qt_bmalloc_ptrArray[255], nullptr);
    EXPECT_EQ(ft_alloc(nullptr, 60000), nullptr) << "no cache to shrink: the request fails";
    EXPECT_EQ(bmalloc(16), nullptr);
    EXPECT_EQ(qt_bnalloc_index, 255);
    bfree(&blocks);  // not a recorded block: nothing happens
    EXPECT_EQ(qt_bnalloc_index, 255);
    for (void* block : blocks)
        ft_free(nullptr, block);
}

TEST_F(EngineMemoryTest, FileCallbacksResolveUnderTheDeviceRoot)
{
    FILE* out = qt_FileCreate("/nand1/data.bin");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(qt_FileWrite(out, "0123456789", 10), 10);
    qt_FileClose(out);
    EXPECT_EQ(root.read("/nand1/data.bin"), "0123456789");

    struct Case {
        long offset;
        int origin;
        long position;
    };
    const Case cases[] = {{3, 0, 3}, {2, 1, 5}, {-4, 2, 6}, {1, 7, 1}};
    FILE* in = qt_FileOpen("/nand1/data.bin");
    ASSERT_NE(in, nullptr);
    for (const Case& c : cases) {
        qt_FileSeek(in, c.offset, c.origin);
        EXPECT_EQ(qt_FilePos(in), c.position) << c.origin;
    }
    char buffer[8] = {};
    EXPECT_EQ(qt_FileRead(in, buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 8), "12345678");
    qt_FileClose(in);
    EXPECT_EQ(qt_FileOpen("/nand1/missing.bin"), nullptr);

    void* one = qt_alloc(0);
    EXPECT_NE(one, nullptr);
    qt_free(one);
}

TEST_F(EngineMemoryTest, StreamsOpenBySizeReadAtOffsetsAndCloseClean)
{
    EXPECT_EQ(qt_Stream_Open(nullptr, "/nand1/x"), 40);
    FT_StreamRec stream{};
    EXPECT_EQ(qt_Stream_Open(&stream, "/nand1/missing.ttf"), 1);

    root.write("/nand1/font.bin", "abcdefghij");
    ASSERT_EQ(qt_Stream_Open(&stream, "/nand1/font.bin"), 0);
    EXPECT_EQ(stream.size, 10u);
    EXPECT_EQ(stream.read, ft_ansi_stream_io);
    EXPECT_EQ(stream.close, ft_ansi_stream_close);
    unsigned char bytes[4] = {};
    EXPECT_EQ(stream.read(&stream, 6, bytes, 4), 4u);
    EXPECT_EQ(std::memcmp(bytes, "ghij", 4), 0);
    EXPECT_EQ(stream.read(&stream, 8, bytes, 4), 2u) << "a read past the end is short";
    EXPECT_EQ(stream.read(&stream, 10, nullptr, 0), 0u) << "a seek to the end succeeds";
    EXPECT_NE(stream.read(&stream, 11, nullptr, 0), 0u) << "a seek past it fails";
    stream.close(&stream);
    EXPECT_EQ(stream.size, 0u);
    EXPECT_EQ(stream.descriptor.pointer, nullptr);
    EXPECT_EQ(stream.base, nullptr);
}

}  // namespace
