// WAV files: sox's encodings against ffprobe, mutagen's "id3 " chunks behind
// the data, and hand-made damaged chunk walks.
#include "library/metadata/mdp_wav.h"

#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

class MdpWav : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

std::map<std::string, std::string> ffprobe_stream(const std::string& path)
{
    // Only the first audio stream is asked for. A field ffprobe does not print reads as an empty
    // string through the map's operator[], so the comparison fails instead of the test crashing.
    return ffprobe_fields({"-select_streams", "a:0", "-show_streams"}, path);
}

TEST_F(MdpWav, sox_encodings_give_file_type_and_properties_as_ffprobe)
{
    // The file type depends on the encoding found in the file, not on the .wav extension, which is
    // the same for all four.
    struct Case {
        const char* encoding;
        const char* bits;
        int32_t file_type;
    } cases[] = {
        {"signed-integer", "16", 25}, {"floating-point", "32", 22}, {"ms-adpcm", "4", 24}, {"ima-adpcm", "4", 23},
    };
    for (const Case& c : cases) {
        const std::string wav = mdp_media(std::string("mdp-") + c.encoding + ".wav",
                                          {"sox", "-r", "22050", "-n", "-c", "2", "-e", c.encoding, "-b", c.bits, "-t", "wav",
                                           "{out}", "synth", "3", "sine", "440", "vol", "0.5"});
        root.write("/nand2/s.wav", read_file(wav));
        std::map<std::string, std::string> stream = ffprobe_stream(wav);
        Record record = mdp_read("/nand2/s.wav", 0x157);
        EXPECT_EQ(record->file_type, c.file_type) << c.encoding;
        EXPECT_EQ(std::to_string(record->sampling_rate), stream["sample_rate"]) << c.encoding;
        EXPECT_EQ(std::to_string(record->channels), stream["channels"]) << c.encoding;
        EXPECT_EQ(std::to_string(record->bit_rate), stream["bit_rate"]) << c.encoding;
        // Stops the test before the next line divides by a bit rate of 0.
        ASSERT_NE(record->bit_rate, 0u);
        // The time comes from the whole file size, chunk headers included, not from the data
        // chunk. For 16-bit stereo the bit rate is 22050 * 2 * 16 = 705600, and the few extra
        // header bytes vanish in the integer division, leaving 3. The cast keeps the product from
        // wrapping at 32 bits.
        EXPECT_EQ(record->total_time, static_cast<uint64_t>(record->file_size) * 8 / record->bit_rate) << c.encoding;
        // Without the properties flag the type stays the row's.
        EXPECT_EQ(mdp_read("/nand2/s.wav", 0x41)->file_type, 22) << c.encoding;
    }
}

// argv: wav file. An ID3v2 tag in an "id3 " chunk behind the others.
const char* kMutagenWave = R"PY(
import sys
from mutagen.wave import WAVE
from mutagen.id3 import TIT2, TPE1, TALB
f = WAVE(sys.argv[1])
f.add_tags()
f.tags.add(TIT2(encoding=3, text="Wave Title"))
f.tags.add(TPE1(encoding=3, text="Wave Artist"))
f.tags.add(TALB(encoding=3, text="Wave Album"))
f.save()
print(WAVE(sys.argv[1]).tags["TIT2"].text[0])
)PY";

// The body is 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes, so the chunk takes 24 with its head. The byte rate
// is a separate argument, not worked out from the others, so that a case can set it to 0.
std::string fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byte_rate)
{
    return "fmt " + le32(16) + bytes_le16(tag) + bytes_le16(channels) + le32(rate) + le32(byte_rate) + bytes_le16(4) +
           bytes_le16(16);
}

// The size field counts "WAVE" and the chunks but not its own first 8 bytes. size_change alters
// only that field, never the bytes: with minus the tag's length, a file of fmt and tag claims 24 +
// 4 = 28 while the tag still follows.
std::string riff(const std::string& chunks, int32_t size_change = 0)
{
    return "RIFF" + le32(static_cast<uint32_t>(chunks.size() + 4 + size_change)) + "WAVE" + chunks;
}

TEST_F(MdpWav, mutagen_id3_chunk_behind_the_data_and_behind_a_pad_byte)
{
    root.write("/nand2/m.wav", read_file(mdp_tone_wav(2, 44100, 2)));
    // The data chunk has an odd size of 1, so a pad byte follows that the size does not count. The
    // walk has to skip 2 bytes here, or it would read the next chunk's head one byte too early and
    // miss the tag.
    root.write("/nand2/odd.wav", riff(fmt_chunk(1, 1, 8000, 16000) + "data" + le32(1) + "x" + std::string(1, '\0')));
    for (const char* path : {"/nand2/m.wav", "/nand2/odd.wav"}) {
        // Running the script changes the file in place, so it comes before the read. The printed
        // title proves that mutagen itself finds the tag again.
        EXPECT_EQ(mdp_python(kMutagenWave, {root.host(path)}), "Wave Title\n");
        const std::string file = root.read(path);
        ASSERT_LT(file.find("data"), file.find("id3 ")) << path;
        Record record = mdp_read(path, 0x157);
        EXPECT_STREQ(record->title, "Wave Title") << path;
        EXPECT_STREQ(record->artist, "Wave Artist") << path;
        EXPECT_STREQ(record->album, "Wave Album") << path;
        EXPECT_EQ(record->file_type, 25) << path;
    }
    // ffmpeg writes its tags into a LIST chunk only: none are read.
    const std::string listed = mdp_media("mdp-list.wav", {"ffmpeg", "-loglevel", "error", "-y", "-i", mdp_tone_wav(2, 44100, 2),
                                                          "-metadata", "title=List Title", "-f", "wav", "{out}"});
    // Without this check the empty title below would also pass for a file that had no tags at all.
    // The sampling rate then shows that the file was parsed.
    ASSERT_NE(read_file(listed).find("LIST"), std::string::npos);
    root.write("/nand2/l.wav", read_file(listed));
    Record record = mdp_read("/nand2/l.wav", 0x157);
    EXPECT_EQ(record->title[0], '\0');
    EXPECT_EQ(record->sampling_rate, 44100u);
}

TEST_F(MdpWav, walk_results_and_damaged_chunks)
{
    const std::string fmt = fmt_chunk(1, 2, 44100, 176400);
    const std::string tag = "ID3 " + le32(30) + id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "Tagged"));
    // What was read before a failure stays: the data chunk that runs past the file gives an I/O
    // error but keeps the rate from fmt. The cut at 30 bytes leaves 10 of the 16 fmt bytes, which
    // include the whole rate, yet the rate stays 0, so a partial body is not used. A byte rate of
    // 0 gives the largest 32-bit time instead of a division by zero.
    struct Case {
        const char* name;
        std::string file;
        int result;
        const char* title;
        uint32_t rate;
        uint32_t time;
    } cases[] = {
        {"fmt then tag", riff(fmt + "data" + le32(4) + "abcd" + tag), MDP_RESULT_SUCCESS, "Tagged", 44100, 0},
        {"tag chunk without a tag", riff(fmt + "ID3 " + le32(12) + "junkjunkjunk"), MDP_RESULT_NOTHING, "", 44100, 0},
        {"no tag", riff(fmt + "data" + le32(4) + "abcd"), MDP_RESULT_SUCCESS, "", 44100, 0},
        {"not RIFF", "RIFX" + riff(fmt).substr(4), MDP_RESULT_INVALID_DATA, "", 0, 0},
        {"not WAVE", riff(fmt).replace(8, 4, "AVI "), MDP_RESULT_UNSUPPORTED, "", 0, 0},
        {"data past the file", riff(fmt + "data" + le32(0x7FFFFFF0) + "abcd" + tag), MDP_RESULT_IO_ERROR, "", 44100, 0},
        {"cut inside fmt", riff(fmt).substr(0, 30), MDP_RESULT_IO_ERROR, "", 0, 0},
        {"byte rate 0", riff(fmt_chunk(1, 2, 44100, 0)), MDP_RESULT_SUCCESS, "", 44100, 0xFFFFFFFF},
        {"riff size covers less than the tag", riff(fmt + tag, -static_cast<int32_t>(tag.size())), MDP_RESULT_SUCCESS, "", 44100, 0},
        {"zeros to the end", riff(fmt + std::string(20, '\0')), MDP_RESULT_SUCCESS, "", 44100, 0},
    };
    for (const Case& c : cases) {
        root.write("/nand2/d.wav", c.file);
        // The reader is called directly because mdp_read hands back a record and not the result
        // code. The context only borrows the record and the stream, so both must outlive the call.
        Record record = mdp_new_record();
        mdp_parse_context context = {};
        context.file_path = "/nand2/d.wav";
        context.metadata = record.get();
        context.flags = 0x157;
        context.stream = mdp_stream_fopen("/nand2/d.wav", "rb");
        ASSERT_NE(context.stream, nullptr);
        // Set by hand before the call, because the total time is worked out from the file size.
        record->file_size = static_cast<uint32_t>(c.file.size());
        EXPECT_EQ(mdp_wav_read_metadata(&context, 22), c.result) << c.name;
        // The test opened the stream and closes it whatever the result, so the reader must leave
        // it open on errors too.
        mdp_stream_fclose(context.stream);
        mdp_trim(record->title, MDP_TEXT_SIZE);
        EXPECT_STREQ(record->title, c.title) << c.name;
        EXPECT_EQ(record->sampling_rate, c.rate) << c.name;
        // A time of 0 in the table means "not checked", not an expected value.
        if (c.time != 0) {
            EXPECT_EQ(record->total_time, c.time) << c.name;
        }
    }
}

}  // namespace
