// Movie bitmaps: the input as the bytes of a bitmap tag through the size
// probe (MLS only, then any kind) and, when the probe gives at most 16 MiB of
// pixels, the decode through a malloc-backed kit allocator, then the row
// calls in odd counts with a progress record.
#include "fuzz/fuzz_support.h"
#include "platform/swf_engine/swf_kit.h"
#include "tests/support/movie_bitmaps.h"
#include "tools/swf_write.h"
#include "ui_bridge/bitmap/mls_decode.h"

#include <cstdlib>
#include <vector>

namespace {

// The bound is inclusive: 2048 x 2048 pixels of 4 bytes are exactly 16 MiB and still decoded.
constexpr size_t MAX_PIXEL_BYTES = 16u << 20;

void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* block) { std::free(block); }

// Decodes the input again by the start, some and stop calls, into the buffer that the whole decode
// has already filled. The work area, tables and record are locals, so the decode must end before
// the function returns.
void row_calls(const uint8_t* data, size_t size, int width, int height, uint32_t work_size, int format,
               std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> work(work_size);
    uint16_t quant[2][65];
    MlsTables tables{};
    tables.quant_table0 = quant[0];
    tables.quant_table1 = quant[1];
    MlsDecompress record;
    MlsProgress progress;
    int w = 0, h = 0, error = 0;
    // When start gives null there is no decode to go on with, so neither of the other calls is
    // made.
    if (armmls_decompress_start(static_cast<int>(size), data, pixels.data(), work.data(), work_size, &w, &h, &error, &tables,
                                &record, format, &progress) == nullptr)
        return;
    const int counts[] = {3, 7, 1};
    // The second condition ends the loop when a damaged input stops delivering rows. For a height
    // of 23 the requests 3, 7, 1, 3, 7, 1, 3 add up to 25, so seven calls suffice if all are met.
    for (int i = 0; record.rows_delivered < h && i < h + 1; ++i)
        armmls_decompress_some(counts[i % 3], &error, &record, format, &progress);
    // Reached also when the rows ran short, so each successful start is paired with a stop.
    armmls_decompress_stop(&error, &record);
    (void)width;
    (void)height;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    s3a_parser_context kit{allocate, release, nullptr};
    uint16_t width = 0, height = 0;
    uint32_t work = 0;
    int length = static_cast<int>(size);
    // The result of the MLS-only probe is ignored, as the call itself is the test; the probe for
    // any kind decides whether to go on.
    s3a_getMlsSize(&kit, 1, data, length, 16, &width, &height, &work);
    if (s3a_getMlsSize(&kit, 0, data, length, 16, &width, &height, &work) == 0)
        return;
    // The cast comes first because two 16-bit sides would multiply as int, and 65535 x 65535 does
    // not fit there.
    size_t pixel_bytes = static_cast<size_t>(width) * height * 4;
    // The work size also comes from the input's own header, so it is bounded too, at 64 MiB,
    // before row_calls allocates it.
    if (pixel_bytes == 0 || pixel_bytes > MAX_PIXEL_BYTES || work > MAX_PIXEL_BYTES * 4)
        return;
    std::vector<uint8_t> pixels(pixel_bytes);
    s3a_decodeMls(&kit, data, length, work, 16, pixels.data());
    // The input's length picks the pixel format, so both are reached without a selector byte: 101
    // bytes give 16, 100 give 32. The buffer has 4 bytes per pixel, enough for either.
    row_calls(data, size, width, height, work, size % 2 ? 16 : 32, pixels);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    // Neither 37 nor 23 is a multiple of 8, so the last blocks of rows and columns are only partly
    // used.
    std::string ppm = bitmap_testsrc_ppm(37, 23);
    struct row {
        const char* name;
        std::vector<std::string> options;
    } rows[] = {
        {"baseline_q30", {"-baseline", "-quality", "30"}},
        {"baseline_q75", {"-baseline", "-quality", "75"}},
        {"sample_2x1", {"-baseline", "-quality", "75", "-sample", "2x1"}},
        {"sample_1x1", {"-baseline", "-quality", "90", "-sample", "1x1"}},
        {"grayscale", {"-grayscale", "-quality", "75"}},
        {"progressive", {"-progressive", "-quality", "75"}},
        {"restart", {"-baseline", "-quality", "75", "-restart", "1"}},
        {"optimised", {"-baseline", "-quality", "75", "-optimize"}},
        {"rgb", {"-rgb", "-quality", "75"}},
        {"arithmetic", {"-arithmetic", "-quality", "75"}},
    };
    for (const row& r : rows) {
        std::string path = bitmap_cjpeg(ppm, r.options);
        std::string jpeg = bitmap_read(path);
        seeds.push_back({std::string(r.name) + ".jpg", jpeg});
        seeds.push_back({std::string(r.name) + ".mls", bitmap_mls(path)});
        // The JPEGTables and DefineBits halves as the kit joins them, and the file behind FF D9.
        swf_write_options halves;
        // The second tag begins with its 16-bit character id, which substr(2) drops so that the
        // JPEG data follow the tables directly.
        if (swf_add_tables_and_bits(halves, 1, jpeg) && halves.tags.size() == 2)
            seeds.push_back({std::string(r.name) + "_halves.jpg", halves.tags[0].second + halves.tags[1].second.substr(2)});
        seeds.push_back({std::string(r.name) + "_behind_eoi.jpg", "\xFF\xD9" + jpeg});
    }
    return seeds;
}
