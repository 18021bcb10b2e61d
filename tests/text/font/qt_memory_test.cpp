/*
 * Drives the font engine's memory layer at four levels: the pooled allocator behind FreeType's
 * memory callbacks, the file callbacks, streams opened by path, and whole faces read from a path.
 * The allocator keeps its state in globals, a first block in qt_bmalloc_buffer and a list of
 * further blocks counted by qt_bnalloc_index, so the fixture tears that state down after each
 * test. The file and stream tests write under a device root and read back through device paths.
 * The last test loads glyphs from a path and from the same bytes in memory, compares them, then
 * cuts the file under an open face.
 */
#include "text/font/qt_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include FT_MODULE_H
#include FT_OUTLINE_H

#include "mempool/mempool.h"
#include "tests/support/device_root.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/heap_peak.h"

namespace {

// mp_statse fills all its counters in one call; only the number of pools is returned here.
int pools_now()
{
    int incr, npool, npget, nprel, ndget, ndrel;
    mp_statse(&incr, &npool, &npget, &nprel, &ndget, &ndrel);
    return npool;
}

class EngineMemoryTest : public DeviceRootTest {
protected:
    // Runs even after a failed ASSERT, so blocks left by one test do not reach the next through
    // the globals.
    void TearDown() override { qt_Done_Memory(nullptr); }
};

TEST_F(EngineMemoryTest, FirstUseMakesTheFirstBlockAndDoneGivesEverythingBack)
{
    // Fails if an earlier test in the same process left its first block behind.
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
    // The arguments are the old size, then the new one. The result may lie elsewhere, so only
    // moved is used and freed from here on.
    auto* moved = static_cast<unsigned char*>(ft_realloc(memory, 300, 100, block));
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(moved[i], 7);
    ft_free(memory, moved);
    ft_free(memory, nullptr);

    // Many small blocks, then one expansion and a direct buffer.
    void* big = ft_alloc(memory, 1048576 - 64);
    // The block before it takes 1048512 bytes, 64 short of 1 MiB, so these 1000 need an expansion
    // in slot 0. The 200000 bytes then take slot 1, which gives index 2 and a null in slot 2 as
    // the end of the list.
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
    // The null handle is enough: the allocator works from the globals and sets itself up on
    // demand, without qt_New_Memory.
    EXPECT_NE(qt_bmalloc_buffer, nullptr);
    EXPECT_EQ(pools_now(), 1);
    ft_free(nullptr, again);
}

TEST_F(EngineMemoryTest, ReleasedLargeBuffersLeaveTheHeapFlat)
{
    // Makes the first block before the measurement starts, since its size would otherwise count
    // towards the peak.
    init_bmalloc();
    if (!heap_peak_supported())
        GTEST_SKIP() << "needs the sanitizer's allocator to count";
    size_t peak = heap_peak_during([] {
        for (int i = 0; i < 300; i++) {
            void* block = ft_alloc(nullptr, 100000);
            // A failed ASSERT returns from the lambda only, not from the test.
            ASSERT_NE(block, nullptr) << i;
            ft_free(nullptr, block);
        }
    });
    // The limit is 200032 bytes, two requests of 100000 with 16 bytes added to each. Buffers that
    // were kept would add up to about 30 million bytes over the 300 rounds.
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
        // The loop watches the slot index rather than the number of requests, because the first
        // few fit in the first block and leave the index at 0.
        void* block = ft_alloc(nullptr, 60000);
        ASSERT_NE(block, nullptr) << qt_bnalloc_index;
        blocks.push_back(block);
    }
    EXPECT_EQ(qt_bnalloc_index, 255);
    // Slots 0 to 254 hold blocks; entry 255 has to stay null because it ends the list.
    EXPECT_EQ(qt_bmalloc_ptrArray[255], nullptr);
    EXPECT_EQ(ft_alloc(nullptr, 60000), nullptr) << "no cache to shrink: the request fails";
    // The limit is on slots, not on bytes, so even 16 bytes are refused.
    EXPECT_EQ(bmalloc(16), nullptr);
    EXPECT_EQ(qt_bnalloc_index, 255);
    // This is the address of a local vector, so bfree has to find a pointer in its list before it
    // releases anything.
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
    // The cases run in order on one handle: 3 from the start, 3 + 2 = 5 from the current position,
    // 10 - 4 = 6 from the end. The unknown origin 7 counts from the start and gives 1, which is
    // where the read below begins.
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
    // A null stream and a missing file are told apart by their error codes.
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
    // Ten bytes with a start at 8 leave two.
    EXPECT_EQ(stream.read(&stream, 8, bytes, 4), 2u) << "a read past the end is short";
    // With a count of 0 the return value changes meaning: it is no longer a byte count but a
    // status, where 0 is success.
    EXPECT_EQ(stream.read(&stream, 10, nullptr, 0), 0u) << "a seek to the end succeeds";
    EXPECT_NE(stream.read(&stream, 11, nullptr, 0), 0u) << "a seek past it fails";
    stream.close(&stream);
    EXPECT_EQ(stream.size, 0u);
    EXPECT_EQ(stream.descriptor.pointer, nullptr);
    EXPECT_EQ(stream.base, nullptr);
}

// A face opened by path reads its file in pieces it keeps; every glyph must
// load as from the same file in memory, in an order that jumps across the
// file and keeps replacing pieces.
TEST_F(EngineMemoryTest, FacesReadByPathLoadEveryGlyphAsTheSameFileInMemory)
{
    FT_Memory memory = qt_New_Memory();
    FT_Library library = nullptr;
    ASSERT_EQ(FT_New_Library(memory, &library), 0);
    FT_Add_Default_Modules(library);
    const std::string path = install_test_font(root, kMicroHeiFile, "microhei.ttc");
    // FT_New_Memory_Face does not copy its data, so this string must outlive in_memory.
    const std::string bytes = read_host_file(kMicroHeiFile);
    FT_Face by_path = nullptr, in_memory = nullptr;
    ASSERT_EQ(qt_open_path_face(library, path.c_str(), 1, &by_path), 0);
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                 static_cast<FT_Long>(bytes.size()), 1, &in_memory),
              0);
    ASSERT_EQ(by_path->num_glyphs, in_memory->num_glyphs);
    FT_Set_Pixel_Sizes(by_path, 0, 16);
    FT_Set_Pixel_Sizes(in_memory, 0, 16);
    const long glyphs = by_path->num_glyphs;
    for (long i = 0; i < 4000; i++) {
        // The stride of 7919 sends neighbouring rounds to distant glyphs; the remainder keeps the
        // index valid.
        const FT_UInt gindex = static_cast<FT_UInt>(i * 7919 % glyphs);
        const FT_Int32 flags = i % 2 ? FT_LOAD_DEFAULT : FT_LOAD_FORCE_AUTOHINT | FT_LOAD_VERTICAL_LAYOUT;
        // The two results need only be equal, so a glyph that fails must fail with the same error
        // in both faces.
        ASSERT_EQ(FT_Load_Glyph(by_path, gindex, flags), FT_Load_Glyph(in_memory, gindex, flags)) << gindex;
        // A face reuses its slot for the next load, so everything is compared within the round.
        const FT_GlyphSlot a = by_path->glyph, b = in_memory->glyph;
        ASSERT_EQ(a->advance.x, b->advance.x) << gindex;
        ASSERT_EQ(a->advance.y, b->advance.y) << gindex;
        ASSERT_EQ(std::memcmp(&a->metrics, &b->metrics, sizeof a->metrics), 0) << gindex;
        ASSERT_EQ(a->outline.n_points, b->outline.n_points) << gindex;
        ASSERT_EQ(a->outline.n_contours, b->outline.n_contours) << gindex;
        ASSERT_EQ(std::memcmp(a->outline.points, b->outline.points, sizeof(FT_Vector) * a->outline.n_points), 0)
            << gindex;
        ASSERT_EQ(std::memcmp(a->outline.tags, b->outline.tags, a->outline.n_points), 0) << gindex;
    }

    // The stream itself: reads across pieces, at the end of the file and past
    // it, larger than a piece.
    FT_Stream stream = by_path->stream;
    const unsigned long size = bytes.size();
    ASSERT_EQ(stream->size, size);
    struct Case {
        unsigned long offset, count, expected;
    };
    // 4090 + 12 crosses 4096 and 8191 + 2 crosses 8192. At size - 2 only two of four bytes remain,
    // and at size none do.
    const Case cases[] = {
        {4090, 12, 12},          {8191, 2, 2},          {0, 20000, 20000},      {size - 3, 3, 3},
        {size - 2, 4, 2},        {size, 1, 0},          {size / 2 - 5000, 9000, 9000},
        {size / 2 + 1, 7, 7},    {size - 4096, 4096, 4096},
    };
    std::vector<unsigned char> buffer(20000);
    for (const Case& c : cases) {
        ASSERT_EQ(stream->read(stream, c.offset, buffer.data(), c.count), c.expected) << c.offset;
        EXPECT_EQ(std::memcmp(buffer.data(), bytes.data() + c.offset, c.expected), 0) << c.offset;
    }
    EXPECT_EQ(stream->read(stream, size, nullptr, 0), 0u) << "a seek to the end succeeds";
    EXPECT_NE(stream->read(stream, size + 1, nullptr, 0), 0u) << "a seek past it fails";

    // A file cut under an open face gives short reads and failed loads.
    FT_Face cut_face = nullptr;
    ASSERT_EQ(qt_open_path_face(library, path.c_str(), 0, &cut_face), 0);
    const unsigned long cut = size / 2 + 1234;
    // truncate works on the host's file system, so the device path is translated first.
    ASSERT_EQ(::truncate(root.host(path).c_str(), static_cast<off_t>(cut)), 0);
    FT_Stream cut_stream = cut_face->stream;
    EXPECT_EQ(cut_stream->read(cut_stream, cut - 10, buffer.data(), 16), 10u) << "a short read at the cut";
    EXPECT_EQ(std::memcmp(buffer.data(), bytes.data() + cut - 10, 10), 0);
    EXPECT_EQ(cut_stream->read(cut_stream, cut + 100000, buffer.data(), 16), 0u) << "nothing left there";
    EXPECT_EQ(cut_stream->read(cut_stream, cut + 50000, buffer.data(), 9000), 0u);
    FT_Set_Pixel_Sizes(cut_face, 0, 16);
    // The results are ignored on purpose: glyphs before the cut may still load, and the others
    // only have to return.
    for (long i = 0; i < 300; i++)
        FT_Load_Glyph(cut_face, static_cast<FT_UInt>(i * 104729 % glyphs), FT_LOAD_DEFAULT);
    FT_Done_Face(cut_face);

    FT_Done_Face(by_path);
    FT_Done_Face(in_memory);
    // FT_Done_Library leaves the memory object alone, so the library must be gone before TearDown
    // takes its blocks away.
    FT_Done_Library(library);
}

}  // namespace
