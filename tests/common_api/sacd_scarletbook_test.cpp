// SACD image TOCs: the image writer's bytes at the layout's offsets, the load
// of stereo, hybrid and multichannel-only discs, versions, sample frequencies,
// the sub-table walk, refused Master TOCs and area TOCs, and the time codes.
#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Joins the options into the image's file name, so different option sets get different names:
// {"-M", "2.0"} gives sacd-M2_0.iso. The dots and commas are replaced before ".iso" is added,
// which keeps the extension intact.
std::string image(const std::vector<std::string>& options)
{
    std::string name = "sacd";
    for (const std::string& o : options)
        name += o;
    for (char& c : name)
        if (c == ',' || c == '.')
            c = '_';
    return sacd_image_media(name + ".iso", options);
}

// Reads a big-endian number. The casts to uint8_t come first because a plain char may be signed,
// and a byte such as 0x80 would then fill the upper bits with ones. The caller must leave four
// bytes after `at`.
uint32_t be32_at(const std::string& s, size_t at)
{
    return uint32_t{static_cast<uint8_t>(s[at])} << 24 | uint32_t{static_cast<uint8_t>(s[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(s[at + 2])} << 8 | static_cast<uint8_t>(s[at + 3]);
}

class Scarletbook : public DeviceRootTest {
protected:
    void SetUp() override { cb = cdk_test_callbacks(); }
    // Loads the image installed at `dev`; the context stays open for the checks.
    int load(const std::string& dev)
    {
        // The context points into `init`, so `init` is filled first and has to outlive the load.
        // The loader's own result goes back to the caller, refusals included.
        init = audio_dmx_test_init(dev.c_str(), cb);
        ctx.callbacks = &init.cb;
        ctx.file = init.cb.fopen_fn(dev.c_str(), "rb");
        EXPECT_NE(ctx.file, nullptr);
        return sacd_scarletbook_read(&ctx);
    }
    void TearDown() override
    {
        // Tables are freed before the file is closed. A test that has already closed its file sets
        // ctx.file to null to prevent a second close here, and the free then runs a second time.
        sacd_scarletbook_free(&ctx);
        if (ctx.file != nullptr)
            init.cb.fclose_fn(ctx.file);
    }
    CdkCallbacks cb{};
    AudioDmxInit init{};
    sacd_dmx_ctx ctx{};
};

TEST_F(Scarletbook, TheWritersBytesStandAtTheLayoutsOffsets)
{
    std::string img = read_file(image({"-a", "hybrid"}));
    // Sectors are 2048 bytes, so the Master TOC in sector 510 starts at byte 1044480.
    const size_t m = 510 * 2048;
    EXPECT_EQ(img.substr(m, 8), "SACDMTOC");
    // Major and minor version stand in two separate bytes: 1 and 20 mean 1.20.
    EXPECT_EQ(img[m + 8], 1);
    EXPECT_EQ(img[m + 9], 20);
    // The area TOC positions are sector numbers, not byte offsets, and are multiplied by 2048
    // before use. A hybrid disc has both, hence neither may be zero.
    uint32_t stereo = be32_at(img, m + 64), multi = be32_at(img, m + 72);
    EXPECT_NE(stereo, 0u);
    EXPECT_NE(multi, 0u);
    EXPECT_EQ(img.substr(511 * 2048, 8), "SACDText");
    const size_t a = size_t{stereo} * 2048;
    EXPECT_EQ(img.substr(a, 8), "TWOCHTOC");
    EXPECT_EQ(img[a + 20], 4);
    EXPECT_EQ(img[a + 32], 2);
    EXPECT_EQ(be32_at(img, a + 72), 1000u);
    EXPECT_EQ(img.substr(a + 2048, 8), "SACDTTxt");
    EXPECT_EQ(img.substr(size_t{multi} * 2048, 8), "MULCHTOC");
}

TEST_F(Scarletbook, DiscsLoadTheirStereoAreaOrAreRefused)
{
    // `stereo` and `multi` are indexes into sacd_m_sb.areas, with -1 for an area that was not
    // loaded. A refusal can come after an area is in memory: the multichannel-only and DSD128 rows
    // return -4 with one area counted, while the refused versions leave none. `lists` says whether
    // the sub-table walk reached TRL1 and TRL2; when a zero sector stops it first, the load still
    // returns 0 but both lists stay null.
    struct Row {
        const char* name;
        std::vector<std::string> options;
        int result;
        int stereo, multi, areas;
        bool lists;
    } rows[] = {
        {"stereo", {}, 0, 0, -1, 1, true},
        {"hybrid loads only the stereo area", {"-a", "hybrid"}, 0, 0, -1, 1, true},
        {"multichannel only", {"-a", "multi"}, -4, -1, 0, 1, true},
        {"DSD128 code", {"-F", "3"}, -4, 0, -1, 1, true},
        {"master 2.0", {"-M", "2.0"}, -4, -1, -1, 0, false},
        {"master 1.21", {"-M", "1.21"}, -4, -1, -1, 0, false},
        {"master 0.0", {"-M", "0.0"}, 0, 0, -1, 1, true},
        {"area 1.21", {"-A", "1.21"}, -4, -1, -1, 0, false},
        {"every sub-table", {"-o", "TTxt,TTxt,TTxt,TTxt,TTxt,TTxt,TTxt,TTxt,IGL,ACC,TRL1,TRL2"}, 0, 0, -1, 1, true},
        {"a zero sector ends the walk", {"-o", "TTxt,ZERO,TRL1,TRL2"}, 0, 0, -1, 1, false},
        {"DST frames", {"-D"}, 0, 0, -1, 1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        root.install("/nand2/disc.iso", image(r.options));
        EXPECT_EQ(load("/nand2/disc.iso"), r.result);
        EXPECT_EQ(sacd_m_sb.stereo_area_index, r.stereo);
        EXPECT_EQ(sacd_m_sb.multichannel_area_index, r.multi);
        EXPECT_EQ(sacd_m_sb.area_count, static_cast<uint32_t>(r.areas));
        if (r.areas > 0) {
            const sacd_scarletbook_area& a = sacd_m_sb.areas[0];
            EXPECT_EQ(a.track_list_1 != nullptr, r.lists);
            EXPECT_EQ(a.track_list_2 != nullptr, r.lists);
            if (a.track_list_1 != nullptr) {
                // The lists are indexed from 0, and the tracks are 10 sectors apart: the second
                // one starts at 1000 + 10 = 1010.
                EXPECT_EQ(a.track_list_1->track_start_lsn[1], a.area_toc->track_start + 10);
                EXPECT_EQ(a.track_list_1->track_length_lsn[2], 10u);
            }
        }
        // This branch also covers the DSD128 row: its load is refused, yet the getters answer from
        // the stereo area that was read.
        if (r.stereo >= 0) {
            EXPECT_EQ(sacd_scarletbook_get_track_start_lsn(), 1000u);
            EXPECT_EQ(sacd_scarletbook_get_track_end_sn(), 1029u);
            // The length is the end minus the start, 1029 - 1000 = 29, and does not count both end
            // sectors.
            EXPECT_EQ(sacd_scarletbook_get_track_length_lsn(), 29u);
            EXPECT_EQ(sacd_scarletbook_get_channel_count(), 2);
            EXPECT_EQ(sacd_scarletbook_get_duration_ms(), 3400u);
            // The DST row expects frame format 0 and the other rows with a stereo area expect 2.
            EXPECT_EQ(sacd_scarletbook_get_frame_format(), r.options == std::vector<std::string>{"-D"} ? 0 : 2);
            EXPECT_EQ(sacd_m_sb.master_toc->disc_date_year, 2026);
        } else {
            // The getters go by the stereo index, so they give 0 for the multichannel-only disc
            // too, although its area sits in areas[0].
            EXPECT_EQ(sacd_scarletbook_get_duration_ms(), 0u);
            EXPECT_EQ(sacd_scarletbook_get_track_start_lsn(), 0u);
            EXPECT_EQ(sacd_scarletbook_get_channel_count(), 0);
        }
        // sacd_m_sb is global and outlives the row, so it is freed before the next load. The null
        // pointers checked below show that nothing of this disc is left for the next row to read.
        sacd_scarletbook_free(&ctx);
        init.cb.fclose_fn(ctx.file);
        ctx.file = nullptr;
        EXPECT_EQ(sacd_m_sb.master_toc, nullptr);
        EXPECT_EQ(sacd_m_sb.areas[0].area_data, nullptr);
    }
}

// The Master TOC's area TOC size is checked before anything is allocated: a
// TOC that runs into its own track area (sector 1000; the TOC starts at 540)
// or past the file's end is refused, one that ends where the audio starts loads.
TEST_F(Scarletbook, AreaTocsLargerThanTheirAreaAreRefusedBeforeTheyAreAllocated)
{
    // The TOC may fill 540 + 460 = 1000 sectors' worth of positions, up to the first audio sector;
    // 461 would take sector 1000 itself. 65535 sectors would be about 134 MB.
    struct Row {
        const char* sectors;
        int result;
        uint32_t areas;
    } rows[] = {{"460", 0, 1}, {"461", -4, 0}, {"65535", -4, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sectors);
        std::string host = image({"--area-toc-size", r.sectors});
        root.install("/nand2/disc.iso", host);
        // None of the rows expects -99, so a load that did not run inside the lambda shows up as a
        // mismatch.
        int result = -99;
        size_t largest = largest_allocation_in([&] { result = load("/nand2/disc.iso"); });
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(sacd_m_sb.area_count, r.areas);
        // Without the allocation watch the measured size says nothing, and the row then rests on
        // the result and the area count.
        if (allocation_watch_available()) {
            EXPECT_LE(largest, read_file(host).size()) << "no buffer larger than the image";
        }
        sacd_scarletbook_free(&ctx);
        init.cb.fclose_fn(ctx.file);
        ctx.file = nullptr;
    }
}

TEST_F(Scarletbook, RawSectorImagesAreRecognisedButNotLoaded)
{
    root.install("/nand2/raw.iso", image({"-r"}));
    // The probe has its own init and file handle and is closed before load() opens the image
    // again. Recognition and loading are separate answers: 1 from the first, -4 from the second.
    AudioDmxInit probe = audio_dmx_test_init("/nand2/raw.iso", cb);
    FILE* f = probe.cb.fopen_fn("/nand2/raw.iso", "rb");
    EXPECT_EQ(is_sacd_iso(&probe, f), 1);
    probe.cb.fclose_fn(f);
    EXPECT_EQ(load("/nand2/raw.iso"), -4);
    EXPECT_EQ(sacd_m_sb.area_count, 0u);
}

TEST_F(Scarletbook, DamagedMasterTocsEndTheLoad)
{
    std::string good = read_file(image({}));
    // Each row spoils a different stage: a Master TOC sector with 100 bytes left, a file that ends
    // before it, a changed fourth letter in its signature, and an area TOC with only sectors 540
    // and 541 left. The lambda edits a copy, so `good` stays whole for the last row.
    struct Row {
        const char* name;
        std::string file;
    } rows[] = {
        {"cut inside the Master TOC", good.substr(0, 510 * 2048 + 100)},
        {"no Master TOC", good.substr(0, 510 * 2048)},
        {"signature", [&] { std::string s = good; s[510 * 2048 + 3] = 'X'; return s; }()},
        {"area cut short", good.substr(0, 542 * 2048)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        root.write("/nand2/bad.iso", r.file);
        EXPECT_EQ(load("/nand2/bad.iso"), -4);
        EXPECT_EQ(sacd_m_sb.area_count, 0u);
        sacd_scarletbook_free(&ctx);
        init.cb.fclose_fn(ctx.file);
        ctx.file = nullptr;
    }
}

TEST_F(Scarletbook, AreaTocLoadResults)
{
    std::string good = read_file(image({}));
    root.install("/nand2/disc.iso", image({}));
    // The full load is here to fill `init` and open ctx.file. The free after it drops the tables
    // but leaves the file open for the rows below.
    ASSERT_EQ(load("/nand2/disc.iso"), 0);
    sacd_scarletbook_free(&ctx);
    // Called directly, the area reader tells its refusals apart: -2 for a size or read that falls
    // short, -3 for the signature, -5 for running into the track area, and -4 for the version
    // tested at the end. "past the end" asks for four sectors where one is left.
    struct Row {
        const char* name;
        uint64_t offset;
        uint32_t bytes;
        int result;
    } rows[] = {
        {"whole", 540 * 2048, 4 * 2048, 0},
        {"size 0", 540 * 2048, 0, -2},
        {"under a sector", 540 * 2048, 100, -2},
        {"past the end", good.size() - 2048, 4 * 2048, -2},
        {"signature", 541 * 2048, 2048, -3},
        {"up to the track area", 540 * 2048, 460 * 2048, 0},
        {"into the track area", 540 * 2048, 461 * 2048, -5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from an empty table with both indexes at -1, as no area has been read
        // yet.
        sacd_m_sb = sacd_scarletbook{};
        sacd_m_sb.stereo_area_index = sacd_m_sb.multichannel_area_index = -1;
        // The area reader takes its data from the current file position, so the seek has to come
        // before the call. Its second argument is the slot in areas.
        init.cb.fseek64_fn(ctx.file, static_cast<int64_t>(r.offset), SEEK_SET);
        EXPECT_EQ(sacd_scarletbook_read_area_toc(&ctx, 0, r.bytes), r.result);
        // A refused read leaves area_data null, so a caller finds no half-read area.
        EXPECT_EQ(sacd_m_sb.areas[0].area_data != nullptr, r.result == 0);
        sacd_scarletbook_free(&ctx);
    }
    root.install("/nand2/new.iso", image({"-A", "2.0"}));
    FILE* f = init.cb.fopen_fn("/nand2/new.iso", "rb");
    // A second context keeps ctx.file untouched for TearDown, which is why `f` is closed by hand
    // below.
    sacd_dmx_ctx other{&init.cb, f};
    init.cb.fseek64_fn(f, 540 * 2048, SEEK_SET);
    EXPECT_EQ(sacd_scarletbook_read_area_toc(&other, 0, 4 * 2048), -4);
    init.cb.fclose_fn(f);
}

TEST(ScarletbookTime, TimeCodesInMilliseconds)
{
    // There are 75 frames in a second and the fraction is cut off: 1:02 and 74 frames is 62000 +
    // 74 * 1000 / 75 = 62000 + 986 ms, and one frame is 13 ms.
    struct Row {
        uint8_t m, s, f;
        uint32_t ms;
    } rows[] = {{1, 2, 74, 62986}, {0, 0, 0, 0}, {0, 0, 1, 13}, {99, 59, 74, 5999986}};
    for (const Row& r : rows)
        EXPECT_EQ(sacd_scarletbook_time_to_ms(r.m, r.s, r.f), r.ms);
}

}  // namespace
