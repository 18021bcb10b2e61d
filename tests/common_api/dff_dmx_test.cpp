// DSDIFF files through KQ_DFF_DMX: PCM words against the reference script,
// native words against the writer's bits (and ffmpeg's demuxed bits), amounts
// per call, the whole data played, seeks on the 75-frame grid, the chunk walk,
// refusals and damaged files.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/dff_dmx.h"
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"
#include "tests/common_api/dsd_reader_test.h"
#include "tests/support/damaged_files.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DffDmx = DsdReaderTest;

TEST_F(DffDmx, PcmWordsMatchTheReferenceScriptInEveryReaderMode)
{
    struct Row {
        const char* name;
        const DsdSignal* signal;
        int freq_setting, mode, rate, first_bytes;
    } rows[] = {
        {"dff64-176k", &kDsdTones64, 1, 2, 176400, 9408},
        {"dff64-44k", &kDsdTones64, 0, 0, 44100, 9408},
        {"dff128-176k", &kDsdTones128, 1, 6, 176400, 18816},
        {"dff128-44k", &kDsdTones128, 0, 4, 44100, 18816},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setting_dsd_out_freq_test_seam(r.freq_setting);
        std::string raw = read_file(dsd_media(*r.signal, "raw"));
        ASSERT_FALSE(raw.empty());
        std::string reference = dsd_reference_words(raw, r.mode);
        ReaderCase c{r.name,
                     [&] { return dsd_media(*r.signal, "dff", {"-t", "Tones"}); },
                     std::string("/nand2/Music/") + r.name + ".dff",
                     r.rate,
                     24,
                     2,
                     500,
                     r.first_bytes,
                     [&](const std::string&) { return reference; },
                     [v = static_cast<int>(r.signal->rate * 2)](const std::string&) { return v; }};
        expect_reader_case(KQ_DFF_DMX, root, c);
    }
}

// Native words are ffmpeg's demuxed bits packed; the comment, DIIN, ID3 and
// odd chunks around the sound data are passed over.
TEST_F(DffDmx, NativeWordsAreFfmpegsDemuxedBitsPacked)
{
    user_setting.dsd_out_mode = 1;
    struct Row {
        const char* name;
        const DsdSignal* signal;
        std::vector<std::string> options;
        int rate, first_bytes;
    } rows[] = {{"n64", &kDsdTones64, {}, 44100, 37632},
                {"n64-chunks", &kDsdTones64, {"-t", "Tones", "-i", "-o"}, 44100, 37632},
                {"n128", &kDsdTones128, {"-i"}, 88200, 75264}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string host = dsd_media(*r.signal, "dff", r.options);
        std::string dev = std::string("/nand2/Music/") + r.name + ".dff";
        root.install(dev, host);
        ToolResult bits = run_tool({"ffmpeg", "-v", "error", "-i", host, "-map", "0:a", "-c:a", "copy", "-f", "data", "-"});
        ASSERT_EQ(bits.status, 0);
        EXPECT_TRUE(bits.out == read_file(dsd_media(*r.signal, "raw"))) << "ffmpeg's bits are the writer's";
        ReaderRun run = run_reader(KQ_DFF_DMX, dev, {ReaderStep::to_end(100000)});
        ASSERT_EQ(run.open_result, 0);
        EXPECT_EQ(run.info.sample_rate, r.rate);
        EXPECT_EQ(run.info.channels, 4);
        EXPECT_EQ(run.info.block_align, 16);
        EXPECT_EQ(run.info.codec_tag, cdk_fourcc("FRM8"));
        EXPECT_EQ(run.calls[0].bytes, r.first_bytes);
        EXPECT_TRUE(run.words() == dsd_native_reference(bits.out));
    }
}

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

TEST_F(DffDmx, ChunkOrderAndRefusals)
{
    auto with = [](auto change) {
        DffLayout l;
        l.data = std::string(9408 * 4, '\x96');
        change(l);
        return make_dff(l);
    };
    struct Row {
        const char* name;
        std::string file;
        int result;
    } rows[] = {
        {"plain", with([](DffLayout&) {}), 0},
        {"sound before PROP", with([](DffLayout& l) { l.sound_before_prop = true; }), 0},
        {"odd chunk", with([](DffLayout& l) { l.extra_chunks = dff_chunk("ABCD", "xyz"); }), 0},
        {"DST", with([](DffLayout& l) { l.sound_id = "DST "; l.compression = "DST "; }), -3},
        {"no SND", with([](DffLayout& l) { l.with_snd = false; }), -3},
        {"no FS", with([](DffLayout& l) { l.with_fs = false; }), -3},
        {"no CHNL", with([](DffLayout& l) { l.with_chnl = false; }), -3},
        {"no sound", with([](DffLayout& l) { l.sound_id = "XXXX"; }), -3},
        {"mono", with([](DffLayout& l) { l.channels = 1; }), -3},
        {"DSD256", with([](DffLayout& l) { l.rate = 11289600; }), -3},
        {"rate 0", with([](DffLayout& l) { l.rate = 0; }), -3},
        {"ID3v2 in front", std::string("ID3\x03\x00\x00\x00\x00\x00\x0a", 10) + std::string(10, '\0') +
                               with([](DffLayout&) {}), -3},
        {"chunk size wrapping the position",
         with([](DffLayout& l) { l.extra_chunks = std::string("WRAP\xff\xff\xff\xff\xff\xff\xff\xf0", 12); }), -3},
    };
    for (const Row& r : rows) {
        root.write("/nand2/t.dff", r.file);
        ReaderRun run = run_reader(KQ_DFF_DMX, "/nand2/t.dff", {ReaderStep::to_end(100)});
        EXPECT_EQ(run.open_result, r.result) << r.name;
        if (r.result == 0) {
            EXPECT_EQ(run.words().size(), 9408u * 4 * 2) << r.name;
        }
    }
}

TEST_F(DffDmx, DamagedFilesAreRefusedOrEnd)
{
    std::string good = read_file(dsd_media(kDsdTones64, "dff", {"-t", "Tones", "-i", "-o"}));
    std::vector<std::string> versions = damaged_versions(good.substr(0, 60000));
    // Size fields of FRM8, FVER, PROP and its first sub-chunks.
    std::vector<SizeField> fields = {{4, 8, true}, {20, 8, true}, {36, 8, true}, {52, 8, true}, {68, 8, true}, {84, 8, true}};
    std::vector<std::string> sized = size_field_versions(good.substr(0, 60000), fields);
    versions.insert(versions.end(), sized.begin(), sized.end());
    for (int mode : {0, 1}) {
        user_setting.dsd_out_mode = mode;
        for (size_t i = 0; i < versions.size(); ++i) {
            std::string dev = "/nand2/Music/bad" + std::to_string(i) + ".dff";
            root.write(dev, versions[i]);
            exercise_reader(KQ_DFF_DMX, dev, versions[i].size());
        }
    }
}

}  // namespace
