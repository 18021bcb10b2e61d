/*
 * Drives an audio reader through its entry function with a script of reads and seeks, and compares
 * what it delivers with a peer's decode. run_reader() records the calls in order;
 * expect_reader_case() and expect_seek_case() install the fixture under the device root, run a
 * script and judge the record by index, so script and indexes must change together. ffmpeg_words()
 * brings ffmpeg's output to the 32-bit words that the comparison needs.
 */
#include "tests/support/reader_harness.h"

#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

std::string ReaderRun::words() const { return words_after(0); }

std::string ReaderRun::words_after(size_t from) const
{
    std::string out;
    // Seeks and the calls that end the stream hold a place in calls but add no words, so from is
    // an index of calls, not of frames.
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i].op == AUDIO_DMX_NEXT_FRAME && calls[i].result == 0)
            out += calls[i].words;
    return out;
}

namespace {

ReaderCall next_call(AudioDmxEntry entry, void** handle)
{
    AudioDmxInput in{};
    AudioDmxOutput out{};
    ReaderCall c;
    c.op = AUDIO_DMX_NEXT_FRAME;
    c.result = entry(AUDIO_DMX_NEXT_FRAME, handle, &in, &out);
    // A reader may flag the last frame on the call that ends the stream too.
    c.last_frame = out.last_frame;
    if (c.result == 0) {
        c.bytes = out.length;
        c.timestamp = out.timestamp;
        c.last_frame = out.last_frame;
        // Copied out so that the record does not depend on the reader's buffer after this call.
        if (out.data != nullptr && out.length > 0)
            c.words.assign(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.length));
    }
    return c;
}

}  // namespace

ReaderRun run_reader(AudioDmxEntry entry, const std::string& dev, const std::vector<ReaderStep>& script)
{
    ReaderRun run;
    CdkCallbacks cb = cdk_test_callbacks();
    // The reader keeps a pointer to the init block's callbacks until close.
    AudioDmxInit init = audio_dmx_test_init(dev.c_str(), cb);
    void* handle = nullptr;
    run.open_result = entry(AUDIO_DMX_OPEN, &handle, &init, &run.info);
    // A failed open is not followed by a close, as there is no handle to give it.
    if (run.open_result != 0) {
        EXPECT_EQ(handle, nullptr) << dev << ": a failed open leaves no handle";
        return run;
    }
    for (const ReaderStep& step : script) {
        switch (step.kind) {
        case ReaderStep::next_frames:
            for (int i = 0; i < step.count; ++i)
                run.calls.push_back(next_call(entry, &handle));
            break;
        case ReaderStep::read_to_end: {
            bool ended = false;
            // The count is a cap: a reader that keeps returning 0 leaves the loop with
            // ended_every_read false instead of hanging the test. Only a negative result ends the
            // reading early.
            for (int i = 0; i < step.count && !ended; ++i) {
                run.calls.push_back(next_call(entry, &handle));
                ended = run.calls.back().result < 0;
            }
            if (!ended)
                run.ended_every_read = false;
            break;
        }
        case ReaderStep::seek_to: {
            AudioDmxSeek s{step.target, step.absolute};
            AudioDmxOutput out{};
            // Preset so that a seek which leaves the time stamp alone is seen in the record as
            // -12345.
            out.timestamp = -12345;
            ReaderCall c;
            c.op = AUDIO_DMX_SEEK;
            c.result = entry(AUDIO_DMX_SEEK, &handle, &s, &out);
            c.timestamp = out.timestamp;
            run.calls.push_back(c);
            break;
        }
        }
    }
    run.close_result = entry(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
    EXPECT_EQ(handle, nullptr) << dev << ": close sets the handle to none";
    return run;
}

std::string float_words(const std::string& f32le)
{
    // Only whole samples are converted: 10 bytes give 8, and the last 2 are dropped.
    std::string out(f32le.size() / 4 * 4, '\0');
    for (size_t i = 0; i + 4 <= f32le.size(); i += 4) {
        float x;
        std::memcpy(&x, f32le.data() + i, 4);
        // Full scale is 2 to the power 31: 0.5 becomes 1073741824, while 1.0 becomes 2147483648,
        // one too many for int32_t, and is held at INT32_MAX. NaN is tested first because it fails
        // both range comparisons and would reach the cast, which is undefined for it.
        double scaled = std::trunc(static_cast<double>(x) * 2147483648.0);
        int32_t w;
        if (std::isnan(x))
            w = 0;
        else if (scaled >= 2147483647.0)
            w = INT32_MAX;
        else if (scaled <= -2147483648.0)
            w = INT32_MIN;
        else
            w = static_cast<int32_t>(scaled);
        std::memcpy(&out[i], &w, 4);
    }
    return out;
}

std::string ffmpeg_words(const std::string& host_path, PeerTransform transform)
{
    // Float streams are fetched as raw floats so that float_words() does the truncation, not
    // ffmpeg's own conversion.
    bool is_float = transform == PeerTransform::float_truncate;
    ToolResult r =
        cached_tool_result({"ffmpeg", "-v", "error", "-i", host_path, "-f", is_float ? "f32le" : "s32le", "-"});
    EXPECT_EQ(r.status, 0) << host_path << ": " << r.err;
    switch (transform) {
    case PeerTransform::none:
        return r.out;
    case PeerTransform::shift_right_8:
        return shift_words_right_8(r.out);
    case PeerTransform::float_truncate:
        return float_words(r.out);
    }
    return r.out;
}

void expect_reader_case(AudioDmxEntry entry, const DeviceRoot& root, const ReaderCase& c)
{
    SCOPED_TRACE(c.name);
    std::string host = c.fixture();
    ASSERT_FALSE(host.empty()) << "the encoder made no fixture";
    root.install(c.dev, host);
    std::string reference = c.reference(host);
    ASSERT_FALSE(reference.empty());

    // The extra read after the end shows whether an ended stream keeps returning -1.
    ReaderRun run = run_reader(entry, c.dev, {ReaderStep::to_end(1000000), ReaderStep::next(1)});
    ASSERT_EQ(run.open_result, 0);
    EXPECT_EQ(run.info.sample_rate, c.sample_rate);
    EXPECT_EQ(run.info.bits_per_sample, c.bits);
    EXPECT_EQ(run.info.channels, c.channels);
    EXPECT_EQ(run.info.duration, c.duration);
    // Words take 4 bytes whatever the source's bit depth, so a stereo block is 8 bytes even at 16
    // bits.
    EXPECT_EQ(run.info.block_align, c.channels * 4);
    // Without a bit_rate function the plain PCM rate is expected: 44100 Hz, 2 channels and 16 bits
    // give 1411200.
    EXPECT_EQ(run.info.bitrate, c.bit_rate ? c.bit_rate(host) : c.sample_rate * c.channels * c.bits);
    // At least one frame, the call that ended the stream and the extra call; the indexes below
    // rely on them.
    ASSERT_GE(run.calls.size(), 3u);
    EXPECT_EQ(run.calls[0].bytes, c.first_bytes);
    EXPECT_TRUE(run.ended_every_read);
    EXPECT_EQ(run.calls[run.calls.size() - 2].result, -1) << "the stream ends with -1";
    EXPECT_EQ(run.calls.back().result, -1) << "and stays ended";
    EXPECT_EQ(run.close_result, 0);
    std::string words = run.words();
    EXPECT_EQ(words.size(), reference.size());
    // Compared as a bool so that a mismatch does not print the whole binary strings.
    EXPECT_TRUE(words == reference) << "the reader's words differ from the peer's";

    // Time stamps: the end of each frame, the last at the end of the stream.
    int64_t frames = 0;
    bool stamps_ok = true;
    for (const ReaderCall& call : run.calls) {
        if (call.result != 0)
            continue;
        int64_t before = frames;
        // Bytes become sample frames by the channels delivered, which word_channels gives when
        // they differ from the source's: 4096 bytes of stereo are 512 frames.
        frames += call.bytes / (4 * (c.word_channels != 0 ? c.word_channels : c.channels));
        int64_t at = c.stamps_at_start ? before : frames;
        // Seconds and remainder are converted apart and rounded down: 66150 frames at 44100 Hz
        // give 1000 + 500 = 1500 ms.
        int64_t ms = at / c.sample_rate * 1000 + at % c.sample_rate * 1000 / c.sample_rate;
        stamps_ok = stamps_ok && call.timestamp == ms;
    }
    EXPECT_TRUE(stamps_ok) << (c.stamps_at_start ? "time stamps are the starts of the frames" : "time stamps are the ends of the frames");

    if (!c.through_framework)
        return;
    // A mixed-down stream is framed as the stereo words it delivers, while
    // its stream information keeps the source's channels.
    DecodedTrack t = decode_track(c.dev);
    EXPECT_EQ(t.open_result, 0);
    EXPECT_EQ(t.bits, 24) << "the decoder declares 24-bit output";
    EXPECT_EQ(t.info.channels, c.channels) << "the stream information keeps the source's channels";
    EXPECT_EQ(t.channels, c.word_channels != 0 ? c.word_channels : c.channels);
    EXPECT_EQ(t.sample_rate, c.sample_rate);
    // The decoder's output is 24-bit, so a 32-bit reference is shifted down before the comparison;
    // other depths are compared as they are.
    std::string expected = c.bits == 32 ? shift_words_right_8(reference) : reference;
    EXPECT_EQ(t.pcm.size(), expected.size());
    EXPECT_TRUE(t.pcm == expected) << "the framework's decode differs from the peer's";
}

void expect_seek_case(AudioDmxEntry entry, const DeviceRoot& root, const ReaderCase& c, int target_ms,
                      int64_t landing_frame)
{
    SCOPED_TRACE(c.name + " seek to " + std::to_string(target_ms));
    std::string host = c.fixture();
    ASSERT_FALSE(host.empty());
    root.install(c.dev, host);
    std::string reference = c.reference(host);
    // The reads are calls 0 to 2, the seek is call 3, and the words after it begin at call 4.
    // Reading first makes the seek start from inside the stream.
    ReaderRun run = run_reader(entry, c.dev, {ReaderStep::next(3), ReaderStep::seek(target_ms, 1),
                                              ReaderStep::to_end(1000000)});
    ASSERT_EQ(run.open_result, 0);
    ASSERT_GE(run.calls.size(), 4u);
    const ReaderCall& s = run.calls[3];
    EXPECT_EQ(s.result, 0);
    // The reported time must be that of the landing frame, which may differ from target_ms.
    int64_t ms = landing_frame / c.sample_rate * 1000 + landing_frame % c.sample_rate * 1000 / c.sample_rate;
    EXPECT_EQ(s.timestamp, ms);
    // The landing frame's byte offset in the reference: frame 1000 of a stereo stream starts at
    // byte 8000.
    size_t from = static_cast<size_t>(landing_frame) * 4 *
                  static_cast<size_t>(c.word_channels != 0 ? c.word_channels : c.channels);
    // Guards the substr below, which throws past the end; landing exactly at the end is allowed
    // and expects no words.
    ASSERT_LE(from, reference.size());
    std::string after = run.words_after(4);
    EXPECT_EQ(after.size(), reference.size() - from);
    EXPECT_TRUE(after == reference.substr(from)) << "words after the seek differ from the peer's from that frame";
}
