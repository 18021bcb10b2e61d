/*
 * Makes damaged copies of a good file and drives each through the demuxers and decoders. The
 * version makers only build byte strings; exercise_damaged_versions writes each to the device
 * root, then runs the per-format entry and after it the framework on the same path. A refused file
 * counts as a pass, so the checks concern what happens once a file opens: reads must end and
 * results must be among the known codes.
 */
#include "tests/support/damaged_files.h"

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "tests/support/bounded_run.h"
#include "tests/support/cdk_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

std::vector<std::string> damaged_versions(const std::string& good)
{
    std::vector<std::string> v;
    // A 9000-byte file is cut to 3, 11, 40, 300, 900, 4500 and 8700 bytes. Cuts that are not
    // shorter than the file are skipped, so a small file yields fewer versions.
    for (size_t cut : {size_t{3}, size_t{11}, size_t{40}, size_t{300}, good.size() / 10, good.size() / 2,
                       good.size() - good.size() / 30})
        if (cut < good.size())
            v.push_back(good.substr(0, cut));
    // The fixed seed gives the same damage on each run, so a failing version can be reproduced.
    std::mt19937 rng(12345);
    for (int i = 0; i < 12; ++i) {
        std::string flipped = good;
        // Headers live at the start: half of the versions are damaged there only.
        size_t span = i % 2 == 0 ? std::min<size_t>(good.size(), 600) : good.size();
        // Twelve single-bit flips at random places; the positions may repeat, so fewer than twelve
        // bits can end up changed.
        for (int k = 0; k < 12; ++k)
            flipped[rng() % span] ^= static_cast<char>(1u << (rng() % 8));
        v.push_back(flipped);
    }
    // Despite its name this copy gets 0xFF in bytes 4 to 63. The first four bytes stay, so a check
    // of those alone still passes and the parser goes on into the damage.
    std::string zeroed = good;
    for (size_t i = 4; i < std::min<size_t>(64, zeroed.size()); ++i)
        zeroed[i] = static_cast<char>(0xFF);
    v.push_back(zeroed);
    return v;
}

std::vector<std::string> size_field_versions(const std::string& good, const std::vector<SizeField>& fields,
                                             const std::function<void(std::string&)>& checksum)
{
    const uint64_t values[] = {0, 1, 7, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, good.size() + 1, good.size() - 1};
    std::vector<std::string> v;
    for (const SizeField& f : fields) {
        // A field that reaches past the end of the file is skipped, as writing it would run
        // outside the string.
        if (f.offset + static_cast<size_t>(f.width) > good.size())
            continue;
        for (uint64_t value : values) {
            std::string bad = good;
            for (int i = 0; i < f.width; ++i) {
                // The value 7 in a 4-byte field becomes 00 00 00 07 big-endian (shifts 24, 16, 8,
                // 0) and 07 00 00 00 little-endian. Shifts of 64 or more are undefined for a
                // 64-bit value, so such bytes become 0.
                int shift = 8 * (f.big_endian ? f.width - 1 - i : i);
                bad[f.offset + static_cast<size_t>(i)] = static_cast<char>(shift < 64 ? (value >> shift) & 0xFF : 0);
            }
            // Runs after the field is written, so that the sum covers the damaged value and the
            // reader gets as far as using it.
            if (checksum)
                checksum(bad);
            v.push_back(bad);
        }
    }
    return v;
}

void exercise(const std::string& dev, bool reader_path)
{
    // Globals outlive a file, so both are cleared before each decode.
    g_kq_wav_isFloat = 0;
    g_kq_wav_is32bitPCM = 0;
    DecodedTrack t = reader_path ? decode_track_reader(dev, 3000) : decode_track(dev, 3000);
    // 3000 is the limit passed to the decode; fewer frames mean the stream ended or was refused
    // instead of running into the limit.
    EXPECT_LT(t.frames, 3000) << dev;
    cdk_test_configure();
    int type = get_input_container_type(dev.c_str());
    CdmxFunc dmx = SOC_CDK_GetDMXFunc(type);
    if (dmx == nullptr || type == 0)
        return;
    CdkCallbacks cb = cdk_test_callbacks();
    if (dmx(CDMX_OPEN, nullptr, const_cast<char*>(dev.c_str()), &cb) < 0)
        return;
    CDmxInfo info{};
    dmx(CDMX_STREAM_INFO, nullptr, nullptr, &info);
    std::vector<uint8_t> buf(2097152);
    CDmxInput in{buf.data(), static_cast<int>(buf.size()), 2, 0};
    // Aims inside the file, at its start, far past its end and below zero, then inside again to
    // use the demuxer after the odd seeks. The results go unchecked here; the drive only has to
    // come through.
    for (int target : {300, 0, 99999999, -5000, 700}) {
        AudioDmxSeek s{target, 1};
        CDmxOutput out{};
        dmx(CDMX_SEEK, nullptr, &s, &out);
        for (int i = 0; i < 5; ++i) {
            // The same output struct serves all five reads, so the length of the previous frame is
            // cleared first.
            out.length = 0;
            if (dmx(CDMX_NEXT_FRAME, nullptr, &in, &out) < 0)
                break;
        }
    }
    dmx(CDMX_CLOSE, nullptr, nullptr, nullptr);
}

void exercise_reader(AudioDmxEntry entry, const std::string& dev, size_t file_size)
{
    // The time limit catches a call that never returns, the call bound a stream that never ends: a
    // 1000-byte file may take 1016 reads. The size is capped at 2^24 before the conversion to int.
    run_bounded("damaged " + dev, std::chrono::seconds(60), [&] {
        // Every frame takes at least one byte of the file.
        const int bound = static_cast<int>(std::min<size_t>(file_size, 1u << 24)) + 16;
        // The open alone says whether the file is refused and gives the
        // duration the seeks aim at; the reads then run once, in one script.
        ReaderRun run = run_reader(entry, dev, {});
        if (run.open_result != 0)
            return;
        int duration = run.info.duration;
        // Reads to the end first, then again after a seek to 0, so reading must restart once the
        // end was reached. The seek past the end clamps to INT32_MAX, because a damaged header can
        // claim a duration to which adding 5000 would overflow.
        std::vector<ReaderStep> script = {
            ReaderStep::to_end(bound),
            ReaderStep::seek(0, 1),    ReaderStep::to_end(bound),
            ReaderStep::seek(-5000, 0), ReaderStep::next(4),
            ReaderStep::seek(duration > INT32_MAX - 5000 ? INT32_MAX : duration + 5000, 1), ReaderStep::next(4),
            ReaderStep::seek(duration / 2, 1), ReaderStep::to_end(bound),
        };
        run = run_reader(entry, dev, script);
        EXPECT_EQ(run.open_result, 0) << dev;
        for (const ReaderCall& c : run.calls)
            EXPECT_TRUE(c.result == 0 || c.result == -1 || c.result == -3) << dev << ": op " << c.op << " gave "
                                                                            << c.result;
        // A successful read without bytes would make no progress through the file.
        for (const ReaderCall& c : run.calls) {
            if (c.op == AUDIO_DMX_NEXT_FRAME && c.result == 0) {
                EXPECT_GT(c.bytes, 0) << dev;
            }
        }
        // A stream that never ended within the bound would have run on forever.
        EXPECT_TRUE(run.ended_every_read) << dev << ": reads did not end within " << bound << " calls";
        EXPECT_EQ(run.close_result, 0) << dev;
    });
}

void exercise_damaged_versions(const DeviceRoot& root, AudioDmxEntry entry, const std::vector<std::string>& versions,
                               const std::string& extension)
{
    // The number in the path ties a failure message to its version: index 7 with ".dsf" is
    // /nand2/bad7.dsf.
    for (size_t n = 0; n < versions.size(); ++n) {
        const std::string dev = "/nand2/bad" + std::to_string(n) + extension;
        root.write(dev, versions[n]);
        exercise_reader(entry, dev, versions[n].size());
        exercise(dev, false);
    }
}
