// SACD images through KQ_SACD_DMX: plain and DST track areas made by the image
// writer from the DSD writer's bits, as PCM against the reference script and
// as native words against the bits; stream information, muting, time stamps,
// seeks by track list, damaged areas; and the SACD converter on its own, with
// a test thread as its decode thread.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/dsd_reader.h"
#include "common_api/cdk/src/container/audio/sacd_dmx.h"
#include "common_api/cdk/src/container/audio/sacd_dsdpcm_converter.h"
#include "system/settings/setting_record.h"
#include "tests/common_api/dsd_out_freq.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/bounded_run.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kFrame = 9408;  // one stereo frame of DSD64

// 42 frames of 1/75 s.
const DsdSignal kTones{.name = "sacdtones", .rate = 2822400, .seconds = 0.56, .synth = "sine 1000 sine 1500", .volume = 0.5};

std::string whole_frames(const std::string& raw) { return raw.substr(0, raw.size() / kFrame * kFrame); }

std::string cache_name(const std::string& stem, const std::vector<std::string>& options)
{
    std::string name = stem;
    for (const std::string& o : options)
        name += o;
    for (char& c : name)
        if (c == ',' || c == '.' || c == ':' || c == '@' || c == '/')
            c = '_';
    return name + ".iso";
}

// An image whose stereo area carries the signal's bits as plain frames.
std::string plain_image(const DsdSignal& s, const std::vector<std::string>& options = {})
{
    std::vector<std::string> argv = {"-d", dsd_media(s, "raw")};
    argv.insert(argv.end(), options.begin(), options.end());
    return sacd_image_media(cache_name("sacd-" + s.name, options), argv);
}

// An image whose stereo area carries the bits as DST frames from dst-encode
// (encoder options `coding`), laid with the writer's `options`.
std::string dst_image(const std::string& raw_path, const std::string& stem, const std::vector<std::string>& coding,
                      const std::vector<std::string>& options = {})
{
    std::string frames = cached_media(cache_name(stem + "-frames", coding) + ".frames", [&](const std::string& path) {
        std::vector<std::string> argv = {built_program("tools/dst-encode"), "-c", "2", "-F", "frames"};
        argv.insert(argv.end(), coding.begin(), coding.end());
        argv.push_back(raw_path);
        argv.push_back(path);
        return run_tool(argv).status == 0;
    });
    std::vector<std::string> all = coding;
    all.insert(all.end(), options.begin(), options.end());
    std::vector<std::string> argv = {"-f", frames};
    argv.insert(argv.end(), options.begin(), options.end());
    return sacd_image_media(cache_name("sacd-dst-" + stem, all), argv);
}

// The reader's entry opening at a DSD output frequency answer of 0 or 1.
AudioDmxEntry sacd_entry(int dsd_out_freq) { return dsd_entry_for<KQ_SACD_DMX, sacd_dmx_open_at>(dsd_out_freq); }

// The words of PCM frames (words per frame `per_frame`), the first `muted` frames zero.
std::string muted(std::string words, size_t per_frame, size_t muted_frames)
{
    for (size_t i = 0; i < muted_frames * per_frame * 4 && i < words.size(); ++i)
        words[i] = 0;
    return words;
}

class SacdDmx : public DeviceRootTest {
protected:
    void SetUp() override
    {
        user_setting.dsd_out_mode = 0;
        user_setting.dsd_gain = 0;
        cb = cdk_test_callbacks();
    }
    void TearDown() override { close(); }

    // Direct calls at the entry, for what the harness does not record; the
    // open at a DSD output frequency answer of 0 or 1 (the setting's).
    int open(const std::string& dev, int dsd_out_freq = 1)
    {
        init = audio_dmx_test_init(dev.c_str(), cb);
        info = AudioDmxInfo{};
        return sacd_entry(dsd_out_freq)(AUDIO_DMX_OPEN, &handle, &init, &info);
    }
    sacd_dmx_ctx* ctx() { return static_cast<sacd_dmx_ctx*>(handle); }
    int next(AudioDmxOutput* out) { return KQ_SACD_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, out); }
    int seek(int target, int absolute, AudioDmxOutput* out)
    {
        AudioDmxSeek s{target, absolute};
        return KQ_SACD_DMX(AUDIO_DMX_SEEK, &handle, &s, out);
    }
    void close()
    {
        if (handle != nullptr) {
            EXPECT_EQ(KQ_SACD_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr), 0);
        }
    }
    // An image written straight into the root (sparse; no copy).
    std::string make_in_root(const std::string& dev, const std::vector<std::string>& options)
    {
        std::string host = root.host(dev);
        std::vector<std::string> argv = {built_program("tools/sacd-image")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(host);
        run_tool({"mkdir", "-p", host.substr(0, host.rfind('/'))});
        EXPECT_EQ(run_tool(argv).status, 0);
        return dev;
    }

    CdkCallbacks cb{};
    AudioDmxInit init{};
    AudioDmxInfo info{};
    void* handle = nullptr;
};

// PCM at 44100 and 176400 Hz against the script fed the area's bits (the first
// two frames muted), at the entry and, at the setting's 176400 Hz, through the
// framework.
TEST_F(SacdDmx, PlainAreaPcmMatchesTheReferenceScript)
{
    std::string raw = whole_frames(read_file(dsd_media(kTones, "raw")));
    ASSERT_EQ(raw.size(), 42 * kFrame);
    struct Row {
        const char* name;
        int freq_setting, mode, rate, first_bytes;
        size_t words_per_frame;
    } rows[] = {{"sacd-44k", 0, 0, 44100, 9408, 1176}, {"sacd-176k", 1, 2, 176400, 37632, 4704}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string reference = muted(dsd_reference_words(raw, r.mode), r.words_per_frame, 2);
        ASSERT_EQ(reference.size(), 42 * r.words_per_frame * 4);
        ReaderCase c{r.name,
                     [&] { return plain_image(kTones); },
                     std::string("/nand2/Music/") + r.name + ".iso",
                     r.rate,
                     24,
                     2,
                     560,
                     r.first_bytes,
                     [&](const std::string&) { return reference; },
                     [](const std::string&) { return 5644800; }};
        c.stamps_at_start = true;
        c.through_framework = r.freq_setting != 0;
        expect_reader_case(sacd_entry(r.freq_setting), root, c);
    }
}

// Stream information and the first calls in each output mode.
TEST_F(SacdDmx, OpenReportsTheAreaAndTheOutputMode)
{
    root.install("/nand2/Music/t.iso", plain_image(kTones));
    struct Row {
        int native, freq_setting;
        const char* tag;
        int rate, channels, block_align, bytes;
        bool first_zero;
    } rows[] = {
        {0, 0, "ISO1", 44100, 2, 8, 9408, true},
        {0, 1, "ISO1", 176400, 2, 8, 37632, true},
        {1, 0, "ISO3", 44100, 4, 16, 37632, false},
        {1, 1, "ISO3", 44100, 4, 16, 37632, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.tag) + " freq " + std::to_string(r.freq_setting));
        user_setting.dsd_out_mode = r.native;
        ASSERT_EQ(open("/nand2/Music/t.iso", r.freq_setting), 0);
        EXPECT_EQ(info.codec_tag, cdk_fourcc(r.tag == std::string("ISO1") ? "ISO1" : "ISO3"));
        EXPECT_EQ(info.sample_rate, r.rate);
        EXPECT_EQ(info.channels, r.channels);
        EXPECT_EQ(info.block_align, r.block_align);
        EXPECT_EQ(info.bits_per_sample, 24);
        EXPECT_EQ(info.bitrate, 5644800);
        EXPECT_EQ(info.duration, 560);
        EXPECT_EQ(dsdpcm_run_flag.load(), r.native ? 0 : 1);
        AudioDmxOutput out{};
        ASSERT_EQ(next(&out), 0);
        EXPECT_EQ(out.length, r.bytes);
        EXPECT_EQ(out.samples, r.bytes / 4);
        EXPECT_EQ(out.timestamp, 0);
        bool zero = std::all_of(out.data, out.data + out.length, [](uint8_t b) { return b == 0; });
        EXPECT_EQ(zero, r.first_zero);
        close();
        EXPECT_EQ(dsdpcm_run_flag.load(), 0);
        EXPECT_EQ(handle, nullptr);
    }
}

// Native words are the area's bits packed; frames across sectors, small
// packets and supplementary packets read the same.
TEST_F(SacdDmx, NativeWordsCarryTheAreasBits)
{
    user_setting.dsd_out_mode = 1;
    std::string raw = whole_frames(read_file(dsd_media(kTones, "raw")));
    std::string expected = dsd_native_reference(raw);
    const std::vector<std::vector<std::string>> layouts = {{}, {"-p", "700"}, {"-S"}, {"-p", "300", "-S"}, {"-t", "1"}};
    for (const auto& options : layouts) {
        std::string name = cache_name("n", options);
        SCOPED_TRACE(name);
        std::string dev = "/nand2/Music/" + name;
        root.install(dev, plain_image(kTones, options));
        ReaderRun run = run_reader(KQ_SACD_DMX, dev, {ReaderStep::to_end(1000)});
        ASSERT_EQ(run.open_result, 0);
        EXPECT_EQ(run.info.codec_tag, cdk_fourcc("ISO3"));
        EXPECT_TRUE(run.words() == expected) << run.words().size() << " vs " << expected.size();
        EXPECT_EQ(run.calls.back().result, -1);
        EXPECT_TRUE(run.ended_every_read);
    }
}

// The native words of the bits, against ffmpeg's demuxed copy of the same
// bits as DSDIFF.
TEST_F(SacdDmx, NativeWordsEqualFfmpegsCopyOfTheSameDsd)
{
    if (!tool_exists("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg";
    user_setting.dsd_out_mode = 1;
    std::string raw = whole_frames(read_file(dsd_media(kTones, "raw")));
    DffLayout l;
    l.data = raw;
    root.make_dir("/nand2/peer");
    std::string dff = root.host("/nand2/peer/same.dff");
    write_file(dff, make_dff(l));
    ToolResult copy = run_tool({"ffmpeg", "-v", "error", "-i", dff, "-map", "0:a", "-c:a", "copy", "-f", "data", "-"});
    ASSERT_EQ(copy.status, 0);
    root.install("/nand2/Music/peer.iso", plain_image(kTones));
    ReaderRun run = run_reader(KQ_SACD_DMX, "/nand2/Music/peer.iso", {ReaderStep::to_end(1000)});
    ASSERT_EQ(run.open_result, 0);
    EXPECT_TRUE(run.words() == dsd_native_reference(copy.out));
}

// Muting and time stamps after seeks, in a long area (the total play time of
// the area says one minute; the frames sit evenly over it).
TEST_F(SacdDmx, SeeksMuteFramesAndTimeStampsCountFromTheLanding)
{
    root.install("/nand2/Music/long.iso", plain_image(kTones, {"-T", "1:00:00"}));
    ASSERT_EQ(open("/nand2/Music/long.iso"), 0);
    AudioDmxOutput out{};
    ASSERT_EQ(next(&out), 0);  // the open's two muted frames
    ASSERT_EQ(seek(800, 1, &out), 0);
    uint32_t base = ctx()->time;
    EXPECT_EQ(out.timestamp, static_cast<int>(base));
    auto frame_zero = [](const AudioDmxOutput& o, int k) {
        const uint8_t* p = o.data + k * o.length / 2;
        return std::all_of(p, p + o.length / 2, [](uint8_t b) { return b == 0; });
    };
    const int offsets[] = {0, 26, 53, 80};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(next(&out), 0);
        EXPECT_EQ(out.timestamp, static_cast<int>(base) + offsets[i]);
        if (i == 0) {
            EXPECT_FALSE(frame_zero(out, 0) || frame_zero(out, 1)) << "a seek under one second mutes nothing";
        }
    }
    ASSERT_EQ(seek(30000, 1, &out), 0);
    EXPECT_NEAR(out.timestamp, 30000, 1500);
    ASSERT_EQ(next(&out), 0);
    EXPECT_TRUE(frame_zero(out, 0) && frame_zero(out, 1));
    ASSERT_EQ(next(&out), 0);
    EXPECT_TRUE(frame_zero(out, 0));
    EXPECT_FALSE(frame_zero(out, 1));
    // Relative: +10000 from where the time stands.
    uint32_t now = ctx()->time;
    ASSERT_EQ(seek(10000, 0, &out), 0);
    EXPECT_NEAR(out.timestamp, static_cast<int>(now) + 10000, 1500);
    EXPECT_EQ(seek(60000, 1, &out), -1);
    close();
}

// Seeks by the track lists: the landing sector and time.
TEST_F(SacdDmx, SeeksLandByTheTrackLists)
{
    user_setting.dsd_out_mode = 1;
    struct Row {
        const char* name;
        std::vector<std::string> options;
        int target, absolute;
        uint32_t sector, time;
    } rows[] = {
        {"track 1 start", {"-L", "1000@0:00:00,100000@5:00:00,150000@7:00:00", "-e", "200000", "-T", "10:00:00"}, 300000, 1, 100000, 300000},
        {"half-way into track 1", {"-L", "1000@0:00:00,100000@5:00:00,150000@7:00:00", "-e", "200000", "-T", "10:00:00"}, 360000, 1, 125000, 360000},
        {"inside track 0", {"-L", "1000@0:00:00,100000@5:00:00,150000@7:00:00", "-e", "200000", "-T", "10:00:00"}, 150000, 1, 50500, 150000},
        {"last track", {"-L", "1000@0:00:00,100000@5:00:00,150000@7:00:00", "-e", "199999", "-T", "10:00:00"}, 510000, 1, 175000, 510000},
        {"one track", {"-L", "1000@0:00:00", "-e", "100999", "-T", "10:00:00"}, 300000, 1, 51000, 300000},
        {"track start outside the area", {"-L", "1000@0:00:00,520@5:00:00,150000@7:00:00", "-e", "200000", "-T", "10:00:00"}, 300000, 1, 1000, 300000},
        {"unsorted track list", {"-L", "1000@0:00:00,150000@7:00:00,100000@5:00:00", "-e", "199999", "-T", "10:00:00"}, 450000, 1, 150000, 450000},
        {"relative +10000 from 60000", {"-L", "1000@0:00:00", "-e", "100999", "-T", "10:00:00"}, 10000, 0, 12666, 69996},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string dev = make_in_root("/nand2/Music/" + cache_name("list", r.options), r.options);
        ASSERT_EQ(open(dev), 0);
        AudioDmxOutput out{};
        if (r.absolute == 0) {
            ASSERT_EQ(seek(60000, 1, &out), 0);
            ASSERT_EQ(out.timestamp, 60000);
        }
        ASSERT_EQ(seek(r.target, r.absolute, &out), 0);
        EXPECT_EQ(ctx()->current_sector, r.sector);
        EXPECT_EQ(out.timestamp, static_cast<int>(r.time));
        close();
    }
}

// The track list of a real area: a seek to a track's start lands on its first
// frame's sector and plays that frame first.
TEST_F(SacdDmx, ASeekToATrackStartPlaysItsFirstFrame)
{
    user_setting.dsd_out_mode = 1;
    std::string raw = whole_frames(read_file(dsd_media(kTones, "raw")));
    root.install("/nand2/Music/three.iso", plain_image(kTones, {"-t", "3"}));
    // Tracks start at frames 0, 14 and 28: times 0, 186 and 373 ms.
    const struct {
        int ms;
        size_t frame;
    } starts[] = {{186, 14}, {373, 28}, {0, 0}};
    ASSERT_EQ(open("/nand2/Music/three.iso"), 0);
    for (const auto& s : starts) {
        SCOPED_TRACE(s.ms);
        AudioDmxOutput out{};
        ASSERT_EQ(seek(s.ms, 1, &out), 0);
        EXPECT_EQ(out.timestamp, s.ms);
        ASSERT_EQ(next(&out), 0);
        std::string words(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.length));
        EXPECT_TRUE(words == dsd_native_reference(raw.substr(s.frame * kFrame, 2 * kFrame)));
    }
    close();
}

// Damaged areas: refused, skipped or ended; never a hang.
TEST_F(SacdDmx, DamagedAreasAreRefusedSkippedOrEnded)
{
    user_setting.dsd_out_mode = 1;
    std::string raw = whole_frames(read_file(dsd_media(kTones, "raw")));
    std::vector<std::string> frames;
    for (size_t i = 0; i < raw.size(); i += kFrame)
        frames.push_back(dsd_native_reference(raw.substr(i, kFrame)));
    struct Row {
        const char* damage;
        int open_result;
        size_t lost_at_most;   // frames missing from the output
    } rows[] = {
        {"end-past", 0, 0}, {"end-before", -4, 0}, {"short-last", 0, 2}, {"packet-past", 0, 4},
        {"big-frame", 0, 4}, {"trl1-outside", 0, 0}, {"trl2-unsorted", 0, 0}, {"toc-size0", -4, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.damage);
        std::string dev = std::string("/nand2/Music/") + r.damage + ".iso";
        root.install(dev, plain_image(kTones, {"-X", r.damage}));
        run_bounded(r.damage, std::chrono::seconds(60), [&] {
            ReaderRun run = run_reader(KQ_SACD_DMX, dev,
                                       {ReaderStep::to_end(1000), ReaderStep::seek(200, 1), ReaderStep::next(2),
                                        ReaderStep::seek(0, 1), ReaderStep::to_end(1000)});
            ASSERT_EQ(run.open_result, r.open_result);
            if (r.open_result != 0)
                return;
            EXPECT_TRUE(run.ended_every_read);
            // The first pass: the frames in order, with at most a few missing.
            std::string got;
            for (const ReaderCall& c : run.calls) {
                if (c.op == AUDIO_DMX_SEEK)
                    break;
                got += c.words;
            }
            size_t at = 0, matched = 0;
            for (const std::string& f : frames)
                if (got.compare(at, f.size(), f) == 0) {
                    at += f.size();
                    ++matched;
                }
            EXPECT_EQ(at, got.size()) << "every frame handed out is one of the area's, in order";
            EXPECT_GE(matched + r.lost_at_most, frames.size());
        });
    }
}

// A sector that cannot be read whole drops the frame in assembly; the call
// still returns two good frames.
TEST_F(SacdDmx, AnUnreadableSectorDropsOneFrame)
{
    user_setting.dsd_out_mode = 1;
    std::string raw = whole_frames(read_file(dsd_media(kTones, "raw")));
    root.install("/nand2/Music/bad.iso", plain_image(kTones));
    static size_t (*real_read)(void*, size_t, size_t, FILE*) = nullptr;
    init = audio_dmx_test_init("/nand2/Music/bad.iso", cb);
    real_read = init.cb.fread_fn;
    // Sector 1006 (in the first call's second frame) reads short.
    init.cb.fread_fn = [](void* buf, size_t size, size_t count, FILE* f) -> size_t {
        long pos = ftell(f);
        size_t got = real_read(buf, size, count, f);
        return pos == 1006L * 2048 && got == 2048 ? 1000 : got;
    };
    ASSERT_EQ(KQ_SACD_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), 0);
    AudioDmxOutput out{};
    ASSERT_EQ(next(&out), 0);
    ASSERT_EQ(out.length, 37632);
    std::string words(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.length));
    // Frame 1 spans sectors 1004-1009: frames 0 and 2 come out.
    EXPECT_TRUE(words == dsd_native_reference(raw.substr(0, kFrame) + raw.substr(2 * kFrame, kFrame)));
    close();
}

// DST areas decode to the bits of the plain area: native words equal the
// packing, PCM equals the script at 44100 Hz whatever the frequency setting;
// plain frames (9409 bytes) inside the DST area play too.
TEST_F(SacdDmx, DstAreasPlayAsThePlainOnes)
{
    std::string raw_path = dsd_media(kTones, "raw");
    std::string raw = whole_frames(read_file(raw_path));
    std::string pcm_reference = muted(dsd_reference_words(raw, 0), 1176, 2);
    struct Row {
        const char* name;
        std::vector<std::string> coding, layout;
    } rows[] = {
        {"dst", {}, {}},
        {"dst-plain-frames", {"--plain-frames", "3,10,11"}, {}},
        {"dst-small-packets", {}, {"-p", "500", "-S"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string dev = std::string("/nand2/Music/") + r.name + ".iso";
        root.install(dev, dst_image(raw_path, "tones", r.coding, r.layout));
        user_setting.dsd_out_mode = 1;
        ReaderRun native = run_reader(KQ_SACD_DMX, dev, {ReaderStep::to_end(1000)});
        ASSERT_EQ(native.open_result, 0);
        EXPECT_EQ(native.info.codec_tag, cdk_fourcc("ISO4"));
        EXPECT_EQ(native.info.channels, 4);
        EXPECT_EQ(native.info.block_align, 16);
        EXPECT_TRUE(native.words() == dsd_native_reference(raw)) << native.words().size();
        user_setting.dsd_out_mode = 0;
        ReaderRun pcm = run_reader(KQ_SACD_DMX, dev, {ReaderStep::to_end(1000)});
        ASSERT_EQ(pcm.open_result, 0);
        EXPECT_EQ(pcm.info.codec_tag, cdk_fourcc("ISO2"));
        EXPECT_EQ(pcm.info.sample_rate, 44100);
        EXPECT_EQ(pcm.info.bitrate, 5644800);
        ASSERT_FALSE(pcm.calls.empty());
        EXPECT_EQ(pcm.calls[0].bytes, 9408);
        EXPECT_TRUE(pcm.words() == pcm_reference);
    }
}

// An odd count of frames: the last call's first frame (for DST on the decode
// thread) meets the end of the area and is handed out alone, in both output
// modes. That decode is over before the call returns, so a seek and the next
// read may refill its buffer: the second pass is the first one again (and
// ThreadSanitizer sees no race).
TEST_F(SacdDmx, TheLastFrameOfAnOddCountPlaysAlone)
{
    std::string raw_path = cached_media("sacdtones-41-frames.raw", [&](const std::string& path) {
        write_file(path, whole_frames(read_file(dsd_media(kTones, "raw"))).substr(0, 41 * kFrame));
        return true;
    });
    std::string raw = read_file(raw_path);
    ASSERT_EQ(raw.size(), 41 * kFrame);
    root.install("/nand2/Music/odd-dst.iso", dst_image(raw_path, "tones41", {}));
    root.install("/nand2/Music/odd-plain.iso", sacd_image_media("sacd-tones41-plain.iso", {"-d", raw_path}));
    // PCM at 44100 Hz for both codings (a DST area plays at 44100 Hz whatever the
    // setting); the first two frames are muted after the open.
    std::string pcm_reference = muted(dsd_reference_words(raw, 0), 1176, 2);
    for (const char* image : {"/nand2/Music/odd-dst.iso", "/nand2/Music/odd-plain.iso"}) {
        for (int native : {1, 0}) {
            SCOPED_TRACE(std::string(image) + (native ? " native" : " PCM"));
            user_setting.dsd_out_mode = native;
            ReaderRun run =
                run_reader(sacd_entry(0), image, {ReaderStep::to_end(1000), ReaderStep::seek(0, 1), ReaderStep::to_end(1000)});
            ASSERT_EQ(run.open_result, 0);
            EXPECT_TRUE(run.ended_every_read);
            size_t s = 0;
            while (s < run.calls.size() && run.calls[s].op != AUDIO_DMX_SEEK)
                ++s;
            ASSERT_LT(s, run.calls.size());
            EXPECT_EQ(run.calls[s].result, 0);
            std::string first;
            for (size_t i = 0; i < s; ++i)
                first += run.calls[i].words;
            std::string second = run.words_after(s);
            EXPECT_TRUE(first == (native ? dsd_native_reference(raw) : pcm_reference)) << first.size();
            // PCM: the filters keep their history over a seek, so only the amounts compare.
            EXPECT_EQ(second.size(), first.size());
            if (native) {
                EXPECT_TRUE(second == first);
            }
        }
    }
}

// Small DST frames share sectors (up to seven frame starts in one).
TEST_F(SacdDmx, SeveralDstFramesInOneSectorPlay)
{
    user_setting.dsd_out_mode = 1;
    std::string tone = whole_frames(read_file(dsd_media(kTones, "raw")));
    // Idle frames code to a few bytes each.
    std::string raw = std::string(20 * kFrame, '\x69') + tone.substr(0, 10 * kFrame);
    std::string raw_path = root.host("/nand2/idle.raw");
    write_file(raw_path, raw);
    std::string dev = "/nand2/Music/idle.iso";
    make_in_root(dev, {});
    std::vector<std::string> enc = {built_program("tools/dst-encode"), "-c", "2", "-F", "frames", raw_path,
                                    root.host("/nand2/idle.frames")};
    ASSERT_EQ(run_tool(enc).status, 0);
    std::string frames = read_file(root.host("/nand2/idle.frames"));
    ASSERT_LT(frames.size(), 20u * 300 + 10 * kFrame) << "idle frames are small";
    make_in_root(dev, {"-f", root.host("/nand2/idle.frames")});
    ReaderRun run = run_reader(KQ_SACD_DMX, dev, {ReaderStep::to_end(1000)});
    ASSERT_EQ(run.open_result, 0);
    EXPECT_TRUE(run.words() == dsd_native_reference(raw));
}

// A first DST frame that cannot be unpacked plays the idle pattern (silence),
// not memory never written; the rest plays.
TEST_F(SacdDmx, AFirstDstFrameThatFailsToUnpackIsSilence)
{
    user_setting.dsd_out_mode = 1;
    std::string raw_path = dsd_media(kTones, "raw");
    std::string raw = whole_frames(read_file(raw_path));
    auto frames_of = [&](const std::vector<std::string>& coding, const std::string& name) {
        std::vector<std::string> argv = {built_program("tools/dst-encode"), "-c", "2", "-F", "frames"};
        argv.insert(argv.end(), coding.begin(), coding.end());
        argv.push_back(raw_path);
        argv.push_back(root.host("/nand2/" + name));
        EXPECT_EQ(run_tool(argv).status, 0);
        std::string d = read_file(root.host("/nand2/" + name));
        std::vector<std::string> frames;
        for (size_t at = 0; at + 4 <= d.size();) {
            size_t n = size_t{static_cast<uint8_t>(d[at])} << 24 | size_t{static_cast<uint8_t>(d[at + 1])} << 16 |
                       size_t{static_cast<uint8_t>(d[at + 2])} << 8 | static_cast<uint8_t>(d[at + 3]);
            frames.push_back(d.substr(at, 4 + n));
            at += 4 + n;
        }
        return frames;
    };
    std::vector<std::string> good = frames_of({}, "good.frames");
    std::vector<std::string> bad = frames_of({"--fault", "five-segments"}, "bad.frames");
    ASSERT_EQ(good.size(), 42u);
    ASSERT_FALSE(bad.empty());
    std::string mixed = bad[0];
    for (size_t i = 1; i < good.size(); ++i)
        mixed += good[i];
    write_file(root.host("/nand2/mixed.frames"), mixed);
    std::string dev = make_in_root("/nand2/Music/bad-first.iso", {"-f", root.host("/nand2/mixed.frames")});
    ReaderRun run = run_reader(KQ_SACD_DMX, dev, {ReaderStep::to_end(1000)});
    ASSERT_EQ(run.open_result, 0);
    std::string expected = dsd_native_reference(std::string(kFrame, '\x96') + raw.substr(kFrame));
    EXPECT_TRUE(run.words() == expected);
}

std::vector<int> threads_named(const char* name)
{
    std::vector<int> tids;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n == name)
            tids.push_back(std::stoi(e->d_name));
    }
    closedir(d);
    return tids;
}

// The decode thread: another thread, on the other CPU, for the open stream's
// life; confined to one CPU it runs with one note and the same output.
TEST_F(SacdDmx, TheDecodeThreadRunsOnTheOtherCpuWhileTheStreamIsOpen)
{
    root.install("/nand2/Music/t.iso", plain_image(kTones));
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    bool two = CPU_ISSET(0, &all) && CPU_ISSET(1, &all);
    auto first_call = [&] {
        AudioDmxOutput out{};
        EXPECT_EQ(next(&out), 0);
        EXPECT_EQ(next(&out), 0);
        return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.length));
    };
    // The note comes once a process: from this open already when the host's
    // CPU set leaves out the decode thread's CPU.
    int opened = -1;
    std::string free_text = captured_stdout([&] { opened = open("/nand2/Music/t.iso"); });
    ASSERT_EQ(opened, 0);
    std::vector<int> threads = threads_named("sacd_dec");
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(threads[0], gettid());
    if (two) {
        cpu_set_t set;
        ASSERT_EQ(sched_getaffinity(threads[0], sizeof set, &set), 0);
        EXPECT_EQ(CPU_COUNT(&set), 1);
    }
    std::string free_run = first_call();
    close();
    EXPECT_TRUE(threads_named("sacd_dec").empty()) << "close ends the thread";

    cpu_set_t one, before;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_getaffinity(0, sizeof before, &before);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::string confined;
    std::string text = captured_stdout([&] {
        if (open("/nand2/Music/t.iso") == 0)
            confined = first_call();
        close();
    });
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_TRUE(confined == free_run);
    EXPECT_NE((free_text + text).find("sacd_dec_thread"), std::string::npos) << free_text << text;
}

// ---- The SACD converter ------------------------------------------------------------------

// A decode thread of the test's own: the right channel of every block handed off.
class RightChannelThread {
public:
    explicit RightChannelThread(sacd_dsd_dec* dec) : dec_(dec), thread_([this] { run(); }) {}
    ~RightChannelThread()
    {
        stop_.store(true);
        thread_.join();
    }

private:
    void run()
    {
        // The converter raises the flag for each block it hands over; between
        // blocks the thread waits for the flag or the stop.
        while (!stop_.load()) {
            wait_until([this] { return stop_.load() || dec_->start_decoding.load(std::memory_order_acquire) != 0; });
            if (dec_->start_decoding.load(std::memory_order_acquire) != 0) {
                sacd_dsddec_decode_r(dec_);
                dec_->start_decoding.store(0, std::memory_order_release);
            }
        }
    }
    sacd_dsd_dec* dec_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SacdConverter, InitSelectsModesAndRefusesRatesWithoutMarkingThePcm)
{
    auto dec = std::make_unique<sacd_dsd_dec>();
    struct Row {
        uint32_t dsd, pcm;
        int result, mode;
    } rows[] = {{2822400, 176400, 0, 2}, {2822400, 44100, 0, 0}, {5644800, 176400, -1, -1}, {2822400, 88200, -2, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.dsd) + " " + std::to_string(r.pcm));
        dsdpcm_conv_mode = -1;
        dsdpcm_run_flag.store(0);
        EXPECT_EQ(sacd_dsdpcm_converter_init(dec.get(), 2, r.dsd, r.pcm), r.result);
        EXPECT_EQ(dsdpcm_conv_mode, r.mode);
        EXPECT_EQ(dsdpcm_run_flag.load(), r.result == 0 ? 1 : 0);
        if (r.result == 0) {
            EXPECT_TRUE(dsdpcm_preinitialized);
            sacd_dsdpcm_converter_close(dec.get());
            EXPECT_EQ(dsdpcm_run_flag.load(), 0);
            EXPECT_FALSE(dsdpcm_preinitialized);
        }
    }
    dsdpcm_conv_mode = -1;
}

// Word counts, the idle pattern, 0xFF settling with the modes' signs, and
// random frames against the script, the right channel on a test thread.
TEST(SacdConverter, FramesConvertAsTheReferenceWithTheRightChannelOnTheDecodeThread)
{
    user_setting.dsd_gain = 0;
    auto dec = std::make_unique<sacd_dsd_dec>();
    struct Row {
        uint32_t pcm;
        int mode;
        size_t words;
        int32_t settled;
    } rows[] = {{176400, 2, 4704, 8388607}, {44100, 0, 1176, -8388608}};
    std::mt19937 rng(20);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        ASSERT_EQ(sacd_dsdpcm_converter_init(dec.get(), 2, 2822400, r.pcm), 0);
        RightChannelThread right(dec.get());
        std::vector<int32_t> pcm(r.words);
        std::vector<uint8_t> idle(kFrame, 0x96), full(kFrame, 0xFF);
        EXPECT_EQ(sacd_dsdpcm_converter_convert(dec.get(), idle.data(), pcm.data(), kFrame), static_cast<int>(r.words));
        EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](int32_t v) { return v == 0; }));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(sacd_dsdpcm_converter_convert(dec.get(), full.data(), pcm.data(), kFrame), static_cast<int>(r.words));
        EXPECT_EQ(pcm.back(), r.settled);
        EXPECT_EQ(pcm[pcm.size() - 2], r.settled);
        sacd_dsdpcm_converter_close(dec.get());

        // Random frames from a fresh start against the script.
        ASSERT_EQ(sacd_dsdpcm_converter_init(dec.get(), 2, 2822400, r.pcm), 0);
        std::string bytes(6 * kFrame, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        std::string got;
        for (size_t f = 0; f < 6; ++f) {
            ASSERT_EQ(sacd_dsdpcm_converter_convert(dec.get(), reinterpret_cast<const uint8_t*>(bytes.data()) + f * kFrame,
                                                    pcm.data(), kFrame),
                      static_cast<int>(r.words));
            got.append(reinterpret_cast<const char*>(pcm.data()), r.words * 4);
        }
        EXPECT_TRUE(got == dsd_reference_words(bytes, r.mode));
        sacd_dsdpcm_converter_close(dec.get());
    }
    dsdpcm_conv_mode = -1;
}

// Close waits for the decode thread to give the block back.
TEST(SacdConverter, CloseWaitsForTheDecodeThread)
{
    auto dec = std::make_unique<sacd_dsd_dec>();
    ASSERT_EQ(sacd_dsdpcm_converter_init(dec.get(), 2, 2822400, 44100), 0);
    dec->start_decoding.store(1);
    std::atomic<bool> closing{false};
    std::atomic<bool> given_back{false};
    // The block is given back only once the close has been called: a close
    // that does not wait for it returns before given_back is set.
    std::thread decode_thread([&] {
        EXPECT_TRUE(wait_until([&] { return closing.load(); }));
        given_back.store(true);
        dec->start_decoding.store(0, std::memory_order_release);
    });
    closing.store(true);
    sacd_dsdpcm_converter_close(dec.get());
    EXPECT_TRUE(given_back.load()) << "close returned while the decode thread held the block";
    decode_thread.join();
    EXPECT_EQ(dsdpcm_run_flag.load(), 0);
    dsdpcm_conv_mode = -1;
}

}  // namespace
