/*
 * Makes small audio and video files with command-line encoders, and decodes files with outside
 * decoders to get reference PCM. A name is looked up in a table of makers, and cached_media is
 * given the maker and supplies the path it writes to. Many makers start from another entry by
 * calling test_media again, so the entries must not depend on each other in a circle. A failure
 * shows as an empty string, both for paths and for decoded data.
 */
#include "tests/support/test_media.h"

#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>

namespace {

using Maker = std::function<bool(const std::string& out)>;

// The exit status alone decides; what the tool printed is discarded.
bool run_ok(const std::vector<std::string>& argv)
{
    ToolResult r = run_tool(argv);
    return r.status == 0;
}

// sox writes by the output name's extension; the maker gets a temporary path,
// so the type is named.
bool sox_synth(const std::string& out, const std::vector<std::string>& format, const std::string& seconds = "1")
{
    // -D turns dither off, so the samples don't depend on random noise. Options count for the file
    // name that follows them: the rate belongs to the null input, while the channel count and the
    // caller's format apply to the output.
    std::vector<std::string> argv = {"sox", "-D", "-r", "44100", "-n", "-c", "2"};
    argv.insert(argv.end(), format.begin(), format.end());
    // The two sines go to the left and right channel, so exchanged channels can be told apart.
    argv.insert(argv.end(), {"-t", "wav", out, "synth", seconds, "sine", "440", "sine", "1000", "gain", "-2"});
    return run_ok(argv);
}

// Going through test_media makes the common source an ordinary table entry, made on request like
// the others.
std::string source_wav() { return test_media("pcm16.wav"); }

bool ffmpeg_encode(const std::string& out, const std::vector<std::string>& args, const std::string& format,
                   const std::string& input = std::string())
{
    // Without an input of its own an encode starts from pcm16.wav. An empty path after that means
    // the source could not be made, and ffmpeg is not run.
    std::string in = input.empty() ? source_wav() : input;
    if (in.empty())
        return false;
    // -nostdin keeps ffmpeg from reading the test's standard input, and -y lets it write over a
    // file that already exists at the output path.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", in};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-f", format, out});
    return run_ok(argv);
}

// Picture and sound both come from ffmpeg's own generators, half a second each, so the video
// entries depend on no other entry.
bool ffmpeg_video(const std::string& out, const std::vector<std::string>& codec, const std::string& format)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=64x48:rate=25:duration=0.5", "-f", "lavfi", "-i",
                                     "sine=f=440:d=0.5", "-shortest"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.insert(argv.end(), {"-f", format, out});
    return run_ok(argv);
}

// The makers run only when called, after the table is complete. That is why they may call
// test_media, which comes back to this function, without entering the static's initialisation a
// second time.
const std::map<std::string, Maker>& makers()
{
    static const std::map<std::string, Maker> table = {
        {"pcm16.wav", [](const std::string& o) { return sox_synth(o, {"-b", "16", "-e", "signed"}); }},
        {"pcm24.wav", [](const std::string& o) { return sox_synth(o, {"-b", "24", "-e", "signed"}); }},
        {"pcm32.wav", [](const std::string& o) { return sox_synth(o, {"-b", "32", "-e", "signed"}); }},
        {"float-sox.wav", [](const std::string& o) { return sox_synth(o, {"-b", "32", "-e", "floating-point"}); }},
        {"float-ffmpeg.wav", [](const std::string& o) { return ffmpeg_encode(o, {"-c:a", "pcm_f32le"}, "wav"); }},
        {"mono16.wav",
         [](const std::string& o) {
             return run_ok({"sox", "-D", "-r", "22050", "-n", "-c", "1", "-b", "16", "-t", "wav", o, "synth", "1",
                            "sine", "300", "gain", "-2"});
         }},
        {"u8.wav", [](const std::string& o) { return sox_synth(o, {"-b", "8", "-e", "unsigned"}); }},
        {"alaw.wav", [](const std::string& o) { return sox_synth(o, {"-b", "8", "-e", "a-law"}); }},
        {"mulaw.wav", [](const std::string& o) { return sox_synth(o, {"-b", "8", "-e", "u-law"}); }},
        {"ima-adpcm.wav", [](const std::string& o) { return ffmpeg_encode(o, {"-c:a", "adpcm_ima_wav"}, "wav"); }},
        {"ms-adpcm.wav", [](const std::string& o) { return ffmpeg_encode(o, {"-c:a", "adpcm_ms"}, "wav"); }},
        {"cbr.mp3",
         [](const std::string& o) { return run_ok({"lame", "--quiet", "-b", "128", source_wav(), o}); }},
        {"vbr.mp3", [](const std::string& o) { return run_ok({"lame", "--quiet", "-V", "2", source_wav(), o}); }},
        {"noxing.mp3",
         [](const std::string& o) { return run_ok({"lame", "--quiet", "-t", "-b", "160", source_wav(), o}); }},
        {"id3.mp3",
         [](const std::string& o) {
             return run_ok({"lame", "--quiet", "-b", "128", "--id3v2-only", "--tt", "A title", "--ta", "An artist",
                            source_wav(), o});
         }},
        {"mono22k.mp3",
         [](const std::string& o) {
             std::string in = test_media("mono16.wav");
             // An empty path means mono16.wav failed, and then lame is not started.
             return !in.empty() && run_ok({"lame", "--quiet", "-b", "64", in, o});
         }},
        {"tone.mp2", [](const std::string& o) { return ffmpeg_encode(o, {"-c:a", "mp2", "-b:a", "192k"}, "mp2"); }},
        {"aac.m4a", [](const std::string& o) { return ffmpeg_encode(o, {"-c:a", "aac", "-b:a", "128k"}, "ipod"); }},
        {"aac.adts", [](const std::string& o) { return ffmpeg_encode(o, {"-c:a", "aac", "-b:a", "128k"}, "adts"); }},
        {"aac.latm", [](const std::string& o) { return ffmpeg_encode(o, {"-c:a", "aac", "-b:a", "128k"}, "latm"); }},
        {"alac.m4a", [](const std::string& o) { return ffmpeg_encode(o, {"-c:a", "alac"}, "ipod"); }},
        {"long16.wav", [](const std::string& o) { return sox_synth(o, {"-b", "16", "-e", "signed"}, "2.5"); }},
        {"tone.ape",
         [](const std::string& o) {
             std::string in = test_media("long16.wav");
             return !in.empty() && run_ok({media_program("tools/ape-encode"), in, o});
         }},
        {"small-frames.ape",
         [](const std::string& o) { return run_ok({media_program("tools/ape-encode"), "-b", "4096", source_wav(), o}); }},
        {"vorbis.ogg",
         [](const std::string& o) { return run_ok({"oggenc", "--quiet", "-q", "4", "-o", o, source_wav()}); }},
        {"wma2.wma", [](const std::string& o) { return ffmpeg_encode(o, {"-c:a", "wmav2", "-b:a", "128k"}, "asf"); }},
        {"flac16.flac",
         [](const std::string& o) { return run_ok({"flac", "--silent", "-f", "-o", o, source_wav()}); }},
        {"bigblock.flac",
         [](const std::string& o) {
             std::string in = test_media("pcm24.wav");
             // --lax is needed because blocks this long lie outside FLAC's streamable subset, and
             // 65535 is the largest block size the format allows. The source has 44100 samples per
             // channel, so the whole file is one shorter block.
             return !in.empty() && run_ok({"flac", "--silent", "--lax", "-b", "65535", "-f", "-o", o, in});
         }},
        {"flac24.flac",
         [](const std::string& o) {
             std::string in = test_media("pcm24.wav");
             return !in.empty() && run_ok({"flac", "--silent", "-f", "-o", o, in});
         }},
        {"video.mkv", [](const std::string& o) { return ffmpeg_video(o, {"-c:v", "mpeg4", "-c:a", "mp2"}, "matroska"); }},
        {"video.avi", [](const std::string& o) { return ffmpeg_video(o, {"-c:v", "mpeg4", "-c:a", "mp2"}, "avi"); }},
        {"video.mpg",
         [](const std::string& o) { return ffmpeg_video(o, {"-c:v", "mpeg1video", "-c:a", "mp2"}, "mpeg"); }},
        {"video.ts", [](const std::string& o) { return ffmpeg_video(o, {"-c:v", "mpeg2video", "-c:a", "mp2"}, "mpegts"); }},
        {"video.flv", [](const std::string& o) { return ffmpeg_video(o, {"-c:v", "flv", "-c:a", "mp3"}, "flv"); }},
        {"video.mp4", [](const std::string& o) { return ffmpeg_video(o, {"-c:v", "mpeg4", "-c:a", "aac"}, "mp4"); }},
    };
    return table;
}

}  // namespace

std::string test_media(const std::string& name)
{
    auto it = makers().find(name);
    // An unknown name gives the same empty string as a failed encoder, so a misspelt name looks
    // like a missing tool.
    if (it == makers().end())
        return std::string();
    return cached_media(name, it->second);
}

// Names come in the map's sorted order, not in the order the table is written. The list is built
// once, and building it makes no files.
const std::vector<std::string>& test_media_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& kv : makers())
            n.push_back(kv.first);
        return n;
    }();
    return names;
}

std::string ffmpeg_decode_s16(const std::string& path, const std::string& decoder)
{
    // The decoder is named before -i and so applies to the input; the later codec option sets the
    // output. With skip_manual ffmpeg leaves in the samples it would normally cut as encoder delay
    // or padding. The map picks the first audio stream, which lets files with video through.
    ToolResult r = cached_tool_result({"ffmpeg", "-nostdin", "-loglevel", "error", "-flags2", "+skip_manual", "-c:a",
                                       decoder, "-i", path, "-map", "0:a:0", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    return r.status == 0 ? r.out : std::string();
}

std::string sox_decode_raw(const std::string& path, int bits)
{
    // -D matters when bits is smaller than the file's own width: dither would add noise to the
    // reference.
    ToolResult r =
        cached_tool_result({"sox", "-D", path, "-t", "raw", "-e", "signed", "-b", std::to_string(bits), "-"});
    return r.status == 0 ? r.out : std::string();
}

// Up to 16 bits the decoder's bytes are returned as they are. Above that they are taken as 3-byte
// samples and widened to 4-byte words, so bits must match the file.
std::string flac_decode(const std::string& path, int bits)
{
    ToolResult r = cached_tool_result({"flac", "--silent", "-d", "-c", "--force-raw-format", "--endian=little",
                                       "--sign=signed", path});
    if (r.status != 0)
        return std::string();
    if (bits <= 16)
        return r.out;
    std::string words;
    words.reserve(r.out.size() / 3 * 4);
    // Three bytes in give four bytes out; an incomplete sample at the end is dropped.
    for (size_t i = 0; i + 3 <= r.out.size(); i += 3) {
        auto b = reinterpret_cast<const uint8_t*>(r.out.data() + i);
        // The bytes are placed in the top of the word so that the shift back down extends the
        // sign. Bytes 00 00 80 make 0x80000000 and then 0xFF800000, which is -8388608.
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
                                         static_cast<uint32_t>(b[2]) << 24) >> 8;
        words.append(reinterpret_cast<const char*>(&v), 4);
    }
    return words;
}

std::string oggdec_decode(const std::string& path)
{
    // Asks for headerless 16-bit signed samples, lowest byte first, on standard output.
    ToolResult r =
        cached_tool_result({"oggdec", "--quiet", "--raw", "--bits=16", "--endian=0", "--sign=1", "-o", "-", path});
    return r.status == 0 ? r.out : std::string();
}

std::string shift_words_right_8(const std::string& pcm)
{
    // The length is rounded down to whole words, so 10 bytes in give 8 bytes out.
    std::string out(pcm.size() / 4 * 4, '\0');
    for (size_t i = 0; i + 4 <= pcm.size(); i += 4) {
        int32_t v;
        std::memcpy(&v, pcm.data() + i, 4);
        // The shift keeps the sign: 0x12345600 becomes 0x00123456, and -256 becomes -1. The words
        // are copied in and out because string data need not be aligned for int32_t.
        v >>= 8;
        std::memcpy(&out[i], &v, 4);
    }
    return out;
}
