// Chunk processing before output and the silence cuts at track joins.
#include "playback/output/pcm_process.h"

#include "playback/output/alsa_output.h"
#include "playback/output/gapless_queue.h"
#include "playback/output/vexaura.h"
#include "playback/output/vexaura_dsp.h"
#include "system/settings/setting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Interleaved stereo frames: int16 pairs, or int32 words holding `bits`-bit
// values sign-extended.
std::vector<int32_t> noise_frames(int frames, int bits, unsigned seed, int32_t lo_limit = 0)
{
    // The generator is seeded by the caller, so the same arguments give the same noise: two runs
    // over one input can be compared sample by sample, and a failure repeats.
    std::mt19937 gen(seed);
    // Worked out in 64 bits because the callers go up to 32 bits. For 16 bits this is 32767, and
    // the range below starts at -top - 1, so the most negative value (-32768) can turn up too.
    int64_t top = (int64_t{1} << (bits - 1)) - 1;
    std::uniform_int_distribution<int64_t> dist(-top - 1, top);
    std::vector<int32_t> v(static_cast<size_t>(frames) * 2);
    for (int32_t& s : v)
        s = static_cast<int32_t>(dist(gen));
    return v;
}

// Lays samples out the way the processing code takes them: 16-bit values are packed into two
// bytes, while 24-bit and 32-bit values both fill a four-byte word. A buffer of 4096 stereo frames
// is thus 16384 bytes at 16 bits and 32768 bytes at 24.
std::vector<unsigned char> as_bytes(const std::vector<int32_t>& samples, int bits)
{
    std::vector<unsigned char> out;
    if (bits <= 16) {
        std::vector<int16_t> s(samples.begin(), samples.end());
        out.resize(s.size() * 2);
        std::memcpy(out.data(), s.data(), out.size());
    } else {
        out.resize(samples.size() * 4);
        std::memcpy(out.data(), samples.data(), out.size());
    }
    return out;
}

// The index counts samples, not frames, so callers pass frame * 2 + channel. The memcpy reads the
// value without casting the byte buffer to a wider type, and the 16-bit branch sign-extends on
// return.
int32_t sample_at(const std::vector<unsigned char>& bytes, int bits, size_t index)
{
    if (bits <= 16) {
        int16_t v;
        std::memcpy(&v, bytes.data() + index * 2, 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, bytes.data() + index * 4, 4);
    return v;
}

// The meter's estimate written out plainly: about 10 frames, complement of negatives.
std::pair<int, int> expected_level(const std::vector<int32_t>& s, int frames)
{
    // With 4096 frames the step is 409, so frames 0, 409, ... 4090 are read: eleven, not ten. That
    // is why n counts the visits and serves as the divisor. At least one frame is needed, or the
    // division has a zero divisor.
    int step = frames > 10 ? frames / 10 : 1;
    uint64_t l = 0, r = 0, n = 0;
    for (int i = 0; i < frames; i += step, ++n) {
        // The complement turns -5 into 4 and -32768 into 32767, so the lowest value has a
        // counterpart within range. Widening first keeps this true for the lowest 32-bit value.
        l += s[i * 2] < 0 ? -int64_t{s[i * 2]} - 1 : s[i * 2];
        r += s[i * 2 + 1] < 0 ? -int64_t{s[i * 2 + 1]} - 1 : s[i * 2 + 1];
    }
    return {static_cast<int>(l / n), static_cast<int>(r / n)};
}

// The trim, the effect settings and the PCM format are global and outlast a test. Setting them to
// neutral both before and after each case keeps one case's effects out of the next, and out of
// tests that do not use this fixture.
class PcmProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 100 is the neutral trim; values above it scale the left channel and values below it the
        // right, as the trim test shows.
        setting_SetSystemFactoryVolumeAdjust(100);
        Vexaura_SetParams(0, 0, 0, 0);
        Vexaura_SetREV5(0, 3);
        Vexaura_SetCHO(0, 0);
        Vexaura_Control(44100, 1, 1);
        KQ_GAPLESS_PCM_INFO.pcm.nBitPerSample = 16;
    }
    void TearDown() override { SetUp(); }
};

}  // namespace

TEST_F(PcmProcessTest, EffectsOffAndNeutralTrimPassEveryFormatUnchangedAndStoreTheLevel)
{
    for (int bits : {16, 24, 32}) {
        for (unsigned rate : {44100u, 96000u, 192000u}) {
            auto samples = noise_frames(4096, bits, rate + bits);
            auto bytes = as_bytes(samples, bits);
            // Processing works in place, so the input has to be copied before the call to have
            // something to compare with.
            auto before = bytes;
            // The return value is the number of input frames averaged into one output frame, so 1
            // means the chunk keeps its length.
            EXPECT_EQ(kq_gapless_preprocess_pcm_data_to_write(rate, bits, bytes.data(),
                                                              static_cast<unsigned>(bytes.size())),
                      1);
            EXPECT_EQ(bytes, before) << bits << " bits at " << rate;
            auto level = expected_level(samples, 4096);
            // The level is stored at the scale of the samples themselves, not brought to 16 bits;
            // the meter does that scaling when it is read.
            EXPECT_EQ(volume_level_meter[0].load(), level.first) << bits;
            EXPECT_EQ(volume_level_meter[1].load(), level.second) << bits;
        }
    }
    unsigned char one = 0;
    // Both bad inputs must give -1: a null buffer with a nonzero length, and a valid buffer with
    // length zero.
    EXPECT_EQ(kq_gapless_preprocess_pcm_data_to_write(44100, 16, nullptr, 4), -1);
    EXPECT_EQ(kq_gapless_preprocess_pcm_data_to_write(44100, 16, &one, 0), -1);
}

TEST_F(PcmProcessTest, RatesAbove192kAreAveragedDownTowardZero)
{
    struct Case {
        unsigned rate;
        int bits;
        int factor;
    };
    // The factor is the smallest whole number that brings the rate to 192000 or less. 352800 / 2 =
    // 176400 is enough, 576000 needs 3 to land exactly on 192000, and 705600 / 3 = 235200 is still
    // too high, so it takes 4.
    const Case cases[] = {
        {352800, 16, 2}, {384000, 16, 2}, {352800, 24, 2}, {384000, 32, 2}, {705600, 16, 4}, {576000, 24, 3},
    };
    for (const Case& c : cases) {
        const int frames = 8192;
        auto samples = noise_frames(frames, c.bits, c.rate);
        auto bytes = as_bytes(samples, c.bits);
        auto before = bytes;
        ASSERT_EQ(kq_gapless_preprocess_pcm_data_to_write(c.rate, c.bits, bytes.data(),
                                                          static_cast<unsigned>(bytes.size())),
                  c.factor)
            << c.rate;
        // Rounds down: 8192 / 3 gives 2730 output frames, and the last two input frames belong to
        // no full group.
        const int out = frames / c.factor;
        for (int i = 0; i < out; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                // Two full-scale 32-bit samples would overflow an int, so the sum is kept in 64
                // bits.
                int64_t sum = 0;
                for (int j = 0; j < c.factor; ++j)
                    sum += samples[(i * c.factor + j) * 2 + ch];
                // A sum of -3 over two frames must give -1; an arithmetic shift would give -2 and
                // fail here.
                ASSERT_EQ(sample_at(bytes, c.bits, i * 2 + ch), sum / c.factor)
                    << c.rate << "/" << c.bits << " frame " << i;  // C++ division truncates toward zero
            }
        // The averaged frames are packed at the front of the same buffer, and the bytes behind
        // them must stay as they were. For 16 bits and factor 2 the tail starts at byte 16384 of
        // 32768.
        size_t tail = static_cast<size_t>(out) * 2 * (c.bits <= 16 ? 2 : 4);
        EXPECT_TRUE(std::equal(bytes.begin() + tail, bytes.end(), before.begin() + tail)) << c.rate;
    }
}

TEST_F(PcmProcessTest, FactoryTrimScalesTheSameChannelWithAndWithoutEffects)
{
    struct Case {
        int trim;     // 148: +2000/2048 on the left; 52: -2000, the right
        int effects;  // Clarity level
        int bits;
    };
    const Case cases[] = {{148, 0, 16}, {52, 0, 16}, {148, 0, 24}, {52, 0, 24}, {148, 3, 16}, {52, 3, 16},
                          {148, 3, 24}, {52, 3, 24}};
    for (const Case& c : cases) {
        auto samples = noise_frames(2048, c.bits, 7);
        // Runs the same noise through a freshly configured chain. Clearing the DSP's data makes
        // the neutral and the trimmed run start from the same filter state, so the trim is the one
        // thing that differs between them.
        auto run = [&](int trim) {
            setting_SetSystemFactoryVolumeAdjust(trim);
            Vexaura_SetParams(c.effects, 0, 0, 0);
            Vexaura_Control(44100, 1, 1);
            vexaura_ClearVexauraData();
            auto bytes = as_bytes(samples, c.bits);
            EXPECT_EQ(kq_gapless_preprocess_pcm_data_to_write(44100, c.bits, bytes.data(),
                                                              static_cast<unsigned>(bytes.size())),
                      1);
            return bytes;
        };
        // The neutral run has to come first: the coefficient read after both runs comes from the
        // setting the last run left behind, which must be the case's trim.
        auto neutral = run(100);
        auto trimmed = run(c.trim);
        const int coef = setting_GetVolumeAdjustCoef();
        const int scaled = coef > 0 ? 0 : 1;
        // Without effects the trim works on the full sample. With effects a 24-bit sample is
        // handled as its upper 16 bits, so the shift is 8.
        const int shift = c.effects != 0 && c.bits > 16 ? c.bits - 16 : 0;
        for (size_t i = 0; i < 2048; ++i) {
            // The expected value is built from the neutral output rather than from the input, so
            // whatever the effects themselves did is already in it and only the trim is measured.
            int32_t n_scaled = sample_at(neutral, c.bits, i * 2 + scaled);
            int32_t n_other = sample_at(neutral, c.bits, i * 2 + 1 - scaled);
            ASSERT_EQ(sample_at(trimmed, c.bits, i * 2 + 1 - scaled), n_other) << c.trim << " effects " << c.effects;
            // With effects the trim works on the 16-bit working value.
            int64_t working = n_scaled >> shift;
            // With a coefficient of 2000, a working value of 1000 becomes 2000000 >> 11 = 976, and
            // -1000 becomes -977 because the shift rounds down. The multiplication then puts the
            // result back at the sample's scale without left-shifting a negative number.
            int64_t expected = ((working * std::abs(coef)) >> 11) * (int64_t{1} << shift);
            ASSERT_EQ(sample_at(trimmed, c.bits, i * 2 + scaled), expected)
                << c.trim << " effects " << c.effects << " bits " << c.bits << " frame " << i;
        }
    }
}

TEST_F(PcmProcessTest, DeepFormatsThroughTheEffectsKeepTheirLowBitsZero)
{
    Vexaura_SetParams(2, 0, 0, 0);
    Vexaura_Control(44100, 1, 1);
    for (int bits : {24, 32}) {
        auto bytes = as_bytes(noise_frames(1000, bits, 3), bits);
        ASSERT_EQ(kq_gapless_preprocess_pcm_data_to_write(48000, bits, bytes.data(),
                                                          static_cast<unsigned>(bytes.size())),
                  1);
        // The mask covers what lies below the 16-bit working value: 0xFF for 24-bit samples and
        // 0xFFFF for 32-bit ones. The loop runs over 2000 samples, which is 1000 stereo frames.
        for (size_t i = 0; i < 2000; ++i)
            ASSERT_EQ(sample_at(bytes, bits, i) & ((1 << (bits - 16)) - 1), 0) << bits << " sample " << i;
    }
}

TEST_F(PcmProcessTest, FramesPastTheLastWholeEffectGroupGoThroughTheEffectsToo)
{
    // Effect rate below the stream rate: k frames make one working value.
    // A steady input shows the path: the equaliser input shifts halve the
    // left twice and the right once, the filters (DeepBass among them) pass DC.
    struct Case {
        unsigned rate;
        unsigned frames;
        unsigned k;
    };
    // Long enough for the bass filter to settle.
    const Case cases[] = {{96000, 16385, 2}, {88200, 16383, 2}, {192000, 32771, 4}, {176400, 32770, 4}};
    // The expected levels below count on an equaliser that adds no gain of its own.
    setting_Initialize();  // flat equaliser
    Vexaura_SetParams(0, 2, 0, 0);
    Vexaura_Control(44100, 1, 1);
    for (const Case& c : cases) {
        vexaura_ResetVexaura(c.rate, 1);
        // The group size decides which frames are left over, so the case makes no sense unless the
        // DSP agrees on k.
        ASSERT_EQ(vexaura_GetEQFrequencyDividend(), static_cast<int>(c.k));
        // These are shift counts: 8000 >> 2 = 2000 on the left and -8000 >> 1 = -4000 on the
        // right. Unequal values also reveal swapped channels.
        gEQVolCompensatorLeft = 2;
        gEQVolCompensatorRight = 1;
        std::vector<int32_t> samples;
        for (unsigned i = 0; i < c.frames; ++i) {
            samples.push_back(8000);
            samples.push_back(-8000);
        }
        auto bytes = as_bytes(samples, 16);
        ASSERT_EQ(kq_gapless_preprocess_pcm_data_to_write(c.rate, 16, bytes.data(), static_cast<unsigned>(bytes.size())),
                  1);
        // 16385 frames in pairs leave one frame over, 32771 in fours leave three and 32770 leave
        // two, so different remainders are covered.
        const unsigned whole = c.frames / c.k * c.k;
        // The last frame of the last whole group is the reference, taken as late as possible so
        // that the filters have settled.
        const int32_t settled_left = sample_at(bytes, 16, (whole - 1) * 2);
        const int32_t settled_right = sample_at(bytes, 16, (whole - 1) * 2 + 1);
        // The bass filter's rounded-down feedback leaves a DC offset of a few LSB.
        EXPECT_NEAR(settled_left, 2000, 8) << c.rate;
        EXPECT_NEAR(settled_right, -4000, 8) << c.rate;
        // A leftover frame that skipped the effects would still hold 8000 / -8000 and be heard as
        // a jump at the end of the chunk; it must match the settled group before it exactly.
        for (unsigned f = whole; f < c.frames; ++f) {
            EXPECT_EQ(sample_at(bytes, 16, f * 2), settled_left) << c.rate << " frame " << f;
            EXPECT_EQ(sample_at(bytes, 16, f * 2 + 1), settled_right) << c.rate << " frame " << f;
        }
    }
    // The fixture's TearDown resets neither the compensators nor the DSP rate, so they are put
    // back here.
    gEQVolCompensatorLeft = 0;
    gEQVolCompensatorRight = 0;
    vexaura_ResetVexaura(44100, 1);
}

TEST_F(PcmProcessTest, ChunksLongerThanTheDspCountGoThroughTheDspWhole)
{
    // A reader-decoder window holds up to 51200 frames, a FLAC block 65535:
    // more than the DSP's 16-bit count. MP enhance maps each sample on its
    // own (16384 -> 19456, -1000 -> -1250), so every frame shows whether it
    // was processed.
    setting_Initialize();  // flat equaliser
    vexaura_ResetVexaura(44100, 1);
    // With a dividend of 1 each frame is its own working value, so no grouping can hide a frame
    // that was missed.
    ASSERT_EQ(vexaura_GetEQFrequencyDividend(), 1);
    Vexaura_SetParams(0, 0, 0, 1);
    Vexaura_Control(44100, 1, 1);
    // The lengths straddle the signed 16-bit limit (32767, 32768) and the unsigned one (65535,
    // 65536). A count cut to 16 bits would turn 65536 into 0 and 70000 into 4464.
    for (unsigned frames : {32767u, 32768u, 40000u, 65535u, 65536u, 70000u}) {
        std::vector<int32_t> samples;
        for (unsigned i = 0; i < frames; ++i) {
            samples.push_back(16384);
            samples.push_back(-1000);
        }
        auto bytes = as_bytes(samples, 16);
        ASSERT_EQ(kq_gapless_preprocess_pcm_data_to_write(44100, 16, bytes.data(), static_cast<unsigned>(bytes.size())),
                  1);
        // Mismatches are counted and reported once per length, since a failure per frame could
        // print tens of thousands of lines. The first wrong frame tells where processing stopped.
        unsigned wrong = 0, first_wrong = frames;
        for (unsigned f = 0; f < frames; ++f) {
            if (sample_at(bytes, 16, f * 2) != 19456 || sample_at(bytes, 16, f * 2 + 1) != -1250) {
                ++wrong;
                first_wrong = std::min(first_wrong, f);
            }
        }
        EXPECT_EQ(wrong, 0u) << frames << " frames: first unprocessed " << first_wrong;
    }
}

// A reading that reaches table entry i shows level i + 1: 413 is entry 1 and gives level 2, 412
// gives 1, and 26028 is entry 19 and gives 20. The shown value rises at once but drops by one per
// reading.
TEST(PcmLevelMeter, ThresholdsAre2dBStepsAndTheShownValueFallsOneStepPerReading)
{
    for (int i = 1; i < 20; ++i) {
        double db = -38.0 + 2.0 * (i - 1);
        EXPECT_EQ(level_meter_pcm_data_16[0][i], std::lround(32767 * std::pow(10.0, db / 20))) << db;
        EXPECT_EQ(level_meter_pcm_data_16[1][i], level_meter_pcm_data_16[0][i]);
    }
    struct Reading {
        int bits;
        int left, right;  // stored pair
        int level_l, shown_l, level_r, shown_r;
    };
    // The shown values carry over from one reading to the next, so they are zeroed to give the
    // sequence a known start.
    last_left = 0;
    last_right = 0;
    // The rows form one sequence and cannot be reordered: the left side goes 20, 19, 18, 17 while
    // its level is low, then jumps back to 20 at 30000. A negative stored value counts as level 0.
    const Reading readings[] = {
        {16, 26028, 0, 20, 20, 0, 0},   {16, 0, 26027, 0, 19, 19, 19},  {16, 0, 0, 0, 18, 0, 18},
        {16, 1, 413, 1, 17, 2, 17},     {16, 30000, 30000, 20, 20, 20, 20},
        {24, 26028 << 8, 412 << 8, 20, 20, 1, 19},  // 24-bit words come to the 16-bit scale
        {32, 26028 << 16, 0, 20, 20, 0, 18},        {16, -5, -5, 0, 19, 0, 17},
    };
    for (const Reading& r : readings) {
        // The meter takes the sample width from this global and scales by it: 26028 << 8 at 24
        // bits and 26028 << 16 at 32 bits both read as 26028.
        KQ_GAPLESS_PCM_INFO.pcm.nBitPerSample = static_cast<OMX_U32>(r.bits);
        volume_level_meter[0] = r.left;
        volume_level_meter[1] = r.right;
        // Starting at -1, which no reading yields, exposes an output that was not written.
        int l = -1, ls = -1, rr = -1, rs = -1;
        kq_gapless_get_volume_level_meter(0, &l, &ls, &rr, &rs);
        EXPECT_EQ((std::vector<int>{l, ls, rr, rs}), (std::vector<int>{r.level_l, r.shown_l, r.level_r, r.shown_r}))
            << r.left << "/" << r.right;
        EXPECT_EQ(volume_level_meter[0].load(), r.left) << "the stored pair is left as it was";
    }
    // This test has no fixture to restore the global format, so it does so itself.
    KQ_GAPLESS_PCM_INFO.pcm.nBitPerSample = 16;
}

namespace {

// Stands for the codecs whose silence must be exactly zero in both channels; with them one zero
// frame is kept next to the music.
constexpr int kFlac = 11;
constexpr int kMp3 = 3;  // a lossy codec: the silent range is +-1152

// Builds a 44.1 kHz 16-bit stereo chunk with its own copy of the samples. Once a put succeeds the
// queue owns the chunk, so a pointer kept by a test is good only until the entry is removed or
// freed.
kq_gapless_pcm_chunk* queued_chunk(const std::vector<int16_t>& samples)
{
    int bytes = static_cast<int>(samples.size() * 2);
    kq_gapless_pcm_chunk* chunk = KQ_GAPLESS_CREATE_PCM_BUFFER(bytes);
    chunk->type = PCM_PLAYING_DATA;
    chunk->length = bytes;
    chunk->bytes_to_write = bytes;
    std::memcpy(chunk->data, samples.data(), static_cast<size_t>(bytes));
    chunk->pcm_info->nSamplingRate = 44100;
    chunk->pcm_info->nBitPerSample = 16;
    chunk->pcm_info->nChannels = 2;
    chunk->pcm_info->eEndian = OMX_EndianLittle;
    chunk->pcm_info->bInterleaved = OMX_TRUE;
    return chunk;
}

// frames of music (well outside the silent range), then frames of `quiet`.
std::vector<int16_t> frames_of(int music, int quiet_frames, int quiet_level, unsigned seed = 1)
{
    // Loud samples lie between 4000 and 20000, well clear of +-1152, so where the music starts is
    // never in doubt. A quiet level of 0 yields exact zeros.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> loud(4000, 20000), soft(-quiet_level, quiet_level);
    std::vector<int16_t> v;
    for (int i = 0; i < music * 2; ++i)
        v.push_back(static_cast<int16_t>(loud(gen)));
    for (int i = 0; i < quiet_frames * 2; ++i)
        v.push_back(static_cast<int16_t>(soft(gen)));
    return v;
}

// The queue, the leading-cut mode and the deletion setting are global. Tests with several cases
// call SetUp and TearDown by hand around each one, to get an empty queue and a finished leading
// cut every time.
class SilenceCutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kq_gapless_set_use_silence_deletion(1);
        kq_gapless_queue_open();
        // Music ends any leading cut a case before left running.
        KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(1);
        // The samples are looked at only while the mode is on, which is why the flag is raised
        // just before this call and lowered after it.
        lead(frames_of(10, 0, 0), kFlac);
        KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
    }
    void TearDown() override
    {
        kq_gapless_queue_close();
        // One test switches the setting off, so it is switched on again here.
        kq_gapless_set_use_silence_deletion(1);
    }
    // Queues 100 ms chunks (4410 frames); quiet chunks hold samples within quiet_level.
    void queue(int music_chunks, int quiet_chunks, int quiet_level)
    {
        // ASSERT_GT returns from this helper alone, not from the test that called it. The
        // differing seeds give each chunk its own samples.
        for (int i = 0; i < music_chunks; ++i)
            ASSERT_GT(KQ_GAPLESS_PUT_PCM_BUFFER(queued_chunk(frames_of(4410, 0, 0, i + 1))), 0);
        for (int i = 0; i < quiet_chunks; ++i)
            ASSERT_GT(KQ_GAPLESS_PUT_PCM_BUFFER(queued_chunk(frames_of(0, 4410, quiet_level, i + 100))), 0);
    }
    // Returns how many bytes were dropped from the front. The duration is passed in rather than
    // worked out from the samples, so a test can claim 120 ms for a 100 ms buffer. The cut gets a
    // copy, leaving the caller's samples reusable.
    int lead(const std::vector<int16_t>& samples, int codec, int duration_ms = 100)
    {
        std::vector<int16_t> copy = samples;
        return kq_gapless_delete_silent_pcm_data_from_start(16, copy.data(), static_cast<int>(copy.size() * 2),
                                                           duration_ms, codec);
    }
};

}  // namespace

TEST_F(SilenceCutTest, LeadingCutByCodecAndQueueState)
{
    struct Case {
        const char* what;
        std::vector<int16_t> samples;
        int codec;
        bool queue_busy;
        int dropped;
        int mode_after;
    };
    // 200 samples are 100 stereo frames; FLAC keeps one of them, so 99 * 4 = 396 bytes go.
    std::vector<int16_t> zeros_then_music(200, 0);
    auto music = frames_of(400, 0, 0);
    zeros_then_music.insert(zeros_then_music.end(), music.begin(), music.end());
    std::vector<int16_t> quiet_then_music = frames_of(0, 100, 1152);
    quiet_then_music.insert(quiet_then_music.end(), music.begin(), music.end());
    // One frame with a zero left and a nonzero right sample: both channels have to be zero for the
    // frame to count as silent.
    std::vector<int16_t> zero_one = {0, 1};
    zero_one.insert(zero_one.end(), music.begin(), music.end());
    const Case cases[] = {
        {"FLAC: 100 zero frames, one kept", zeros_then_music, kFlac, true, 99 * 4, 0},
        {"FLAC with an empty queue", zeros_then_music, kFlac, false, 0, 0},
        {"lossy: within +-1152, all of it", quiet_then_music, kMp3, true, 100 * 4, 0},
        {"FLAC: +-1152 is music", quiet_then_music, kFlac, true, 0, 0},
        {"exact zero: (0, 1) is no silence", zero_one, kFlac, true, 0, 0},
        {"music first", music, kMp3, true, 0, 0},
        {"all silent, FLAC: whole buffer, mode goes on", std::vector<int16_t>(800, 0), kFlac, true, 1600, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        // The leading cut needs something already queued; with an empty queue it drops nothing and
        // ends the mode.
        if (c.queue_busy)
            queue(1, 0, 0);
        KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(1);
        EXPECT_EQ(lead(c.samples, c.codec), c.dropped) << c.what;
        EXPECT_EQ(KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(), c.mode_after) << c.what;
        TearDown();
    }
    // The mode off: nothing is looked at.
    EXPECT_EQ(lead(std::vector<int16_t>(800, 0), kFlac), 0);
}

TEST_F(SilenceCutTest, LeadingCutEndsAfterAbout500ms)
{
    // One queued chunk is enough to let the cut run; without it the mode would end on the first
    // buffer.
    queue(1, 0, 0);
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(1);
    std::vector<int16_t> silent(4410 * 2, 0);
    int whole = 0;
    // The elapsed time goes 120, 240, 360, 480, 600 ms: four buffers stay under 500, and the fifth
    // is still dropped whole but ends the mode. The limit of 20 stops the loop if the mode never
    // ends.
    while (KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START() == 1 && whole < 20)
        if (lead(silent, kFlac, 120) == 4410 * 4)
            ++whole;
    EXPECT_EQ(whole, 5) << "600 ms: the fifth buffer passes 500 ms";
    EXPECT_EQ(lead(silent, kFlac, 120), 0) << "the music plays from here";
    // A partial cut counts its share: 50 of 100 ms, then the music ends the mode.
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(1);
    // Half of a 100 ms buffer is quiet. The lossy codec keeps no frame next to the music, so all
    // 2205 quiet frames go.
    std::vector<int16_t> half = frames_of(0, 2205, 1000);
    auto music = frames_of(2205, 0, 0);
    half.insert(half.end(), music.begin(), music.end());
    EXPECT_EQ(lead(half, kMp3), 2205 * 4);
    EXPECT_EQ(KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(), 0);
    // An empty buffer ends the mode only once 500 ms are gone.
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(1);
    EXPECT_EQ(kq_gapless_delete_silent_pcm_data_from_start(16, nullptr, 0, 0, kFlac), 0);
    EXPECT_EQ(KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(), 1);
}

TEST_F(SilenceCutTest, TailCutStopsAfter500msAndKeepsTheQueueAboveItsFloor)
{
    struct Case {
        int music, quiet;
        int codec;
        int quiet_level;
        // Whole chunks taken from the tail. In the second case 800 ms shrink to 700, 600 and then
        // 500, which is below the floor, so the cut stops after three. In the last case the music
        // ahead of the three zero chunks stops it.
        int removed_chunks;
    };
    // 100 ms chunks at 44.1 kHz: the floor is 700 - 186 = 514 ms queued.
    const Case cases[] = {
        {10, 20, kMp3, 1152, 5},  // 2 s of near-silence: 500 ms are cut
        {3, 5, kMp3, 1000, 3},    // 800 ms queued: the first chunk taken at or below the floor stops it
        {10, 20, kFlac, 1000, 0}, // not silent for an exact-zero codec
        {10, 3, kFlac, 0, 3},
    };
    for (const Case& c : cases) {
        SetUp();
        queue(c.music, c.quiet, c.quiet_level);
        int before = KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME();
        kq_gapless_delete_silent_pcm_data_from_end(c.codec);
        int removed_ms = before - KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME();
        EXPECT_EQ(removed_ms, c.removed_chunks * 100) << c.music << "+" << c.quiet;
        // The 500 ms limit may be overrun by part of a chunk, hence the bound of 500 plus one
        // chunk of 100 ms.
        EXPECT_LE(removed_ms, 600);
        EXPECT_GT(KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(), 514 - 100) << "at most one chunk below the floor";
        EXPECT_EQ(KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(), 1) << "set also when nothing was cut";
        TearDown();
    }
}

TEST_F(SilenceCutTest, TailCutShortensAPartlySilentLastChunkAndLeavesTakenEntries)
{
    // One second of music ahead keeps the queue well above the floor, so only the content of the
    // last chunk decides what is cut.
    queue(10, 0, 0);
    std::vector<int16_t> tail = frames_of(1000, 3410, 0);  // exact zeros after the music
    // The pointer stays usable after the put because this chunk is shortened, not removed: its
    // music keeps it in the queue.
    kq_gapless_pcm_chunk* last = queued_chunk(tail);
    ASSERT_GT(KQ_GAPLESS_PUT_PCM_BUFFER(last), 0);
    kq_gapless_delete_silent_pcm_data_from_end(kFlac);
    EXPECT_EQ(last->bytes_to_write, 1001 * 4) << "one zero frame stays next to the music";
    // Cutting at the end lowers the byte count alone; the place where writing starts must not
    // move.
    EXPECT_EQ(last->write_offset, 0);
    TearDown();

    // The output thread's entry is no longer the tail: the cut leaves it alone.
    SetUp();
    std::vector<int16_t> silent(4410 * 2, 0);
    kq_gapless_pcm_chunk* only = queued_chunk(silent);
    ASSERT_GT(KQ_GAPLESS_PUT_PCM_BUFFER(only), 0);
    // Taking the entry unlinks it and hands it to the test, which has to free it, but only after
    // the chunk has been checked.
    kq_gapless_queue_entry* taken = kq_gapless_take_head_item();
    ASSERT_NE(taken, nullptr);
    // The chunk is all zeros and would qualify as silence, so being out of the queue is what
    // protects it.
    kq_gapless_delete_silent_pcm_data_from_end(kMp3);
    EXPECT_EQ(only->bytes_to_write, 4410 * 4);
    kq_gapless_free_queue_entry(taken);
    // The setting off: nothing at all, the leading mode untouched.
    kq_gapless_set_use_silence_deletion(0);
    // The tail cut just made has raised this flag even though it removed nothing; it must be
    // lowered first, or the check below could not show that the next call left it alone.
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
    kq_gapless_delete_silent_pcm_data_from_end(kMp3);
    EXPECT_EQ(KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(), 0);
}
