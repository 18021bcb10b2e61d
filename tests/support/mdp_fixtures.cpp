/*
 * Makes the inputs of the metadata tests and reads them back through the library. Encoder output
 * is kept in the shared media cache by file name, and a tool runs just when its file is missing; a
 * tone made by sox is the source of the encoded audio. Hand-made tags are byte strings built from
 * the inside out: frame bodies, frame headers with their sizes, then the tag header around them.
 * What a read returns is owned by a Record, which resets the metadata before freeing it.
 */
#include "tests/support/mdp_fixtures.h"

#include "library/metadata/mdp_mp3.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

std::string mdp_media(const std::string& name, const std::vector<std::string>& argv)
{
    // The name alone is the cache key, so two different command lines must not share one. A failed
    // tool fails the test and gives an empty path.
    return cached_media(name, [&](const std::string& out) {
        std::vector<std::string> args = argv;
        // Only an argument that is exactly "{out}" is replaced. The path put in is the cache's
        // temporary one, which ends in ".tmp." and a process id, so the tool cannot tell the
        // format from an extension: callers have to name it, as "-t wav" does for sox.
        for (std::string& a : args)
            if (a == "{out}")
                a = out;
        ToolResult r = run_tool(args);
        if (r.status != 0)
            ADD_FAILURE() << args[0] << " failed: " << r.err;
        return r.status == 0;
    });
}

std::string mdp_tone_wav(int seconds, int rate, int channels)
{
    std::string name = "mdp-tone-" + std::to_string(seconds) + "s-" + std::to_string(rate) + "-" +
                       std::to_string(channels) + ".wav";
    return mdp_media(name, {"sox", "-r", std::to_string(rate), "-n", "-c", std::to_string(channels), "-b", "16", "-t", "wav", "{out}",
                            "synth", std::to_string(seconds), "sine", "440", "vol", "0.5"});
}

std::string mdp_lame(const std::string& name, int seconds, int rate, int channels, const std::vector<std::string>& options)
{
    std::string wav = mdp_tone_wav(seconds, rate, channels);
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(wav);
    argv.push_back("{out}");
    return mdp_media(name, argv);
}

std::string mdp_python(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult r = run_tool(argv);
    // This check does not stop the test, so the output of a failed script is still returned.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

void RecordDeleter::operator()(mdp_audio_metadata* record) const
{
    // The reset has to come first, while the record still exists.
    mdp_audio_init_metadata(record);
    delete record;
}

Record mdp_new_record()
{
    // The empty parentheses zero a plain struct, so the first reset does not start from
    // indeterminate fields.
    Record record(new mdp_audio_metadata());
    mdp_audio_init_metadata(record.get());
    return record;
}

Record mdp_read(const std::string& device_path, uint32_t flags, int* result)
{
    Record record = mdp_new_record();
    // The record is returned whether or not the read succeeds; only *result tells the two apart.
    int r = mdp_audio_read_metadata(device_path.c_str(), 0, flags, record.get());
    if (result != nullptr)
        *result = r;
    return record;
}

std::string synchsafe(uint32_t v)
{
    // Seven bits go in each byte, top bit clear, so no byte can be FF. 300 is 2 * 128 + 44 and
    // becomes 00 00 02 2C; bits above the 28th are dropped.
    return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F), static_cast<char>((v >> 7) & 0x7F),
            static_cast<char>(v & 0x7F)};
}

std::string id3v2_tag(int version, const std::string& frames, int flags, uint32_t padding)
{
    std::string body = frames + std::string(padding, '\0');
    // The size counts frames and padding but not this ten-byte header: 20 bytes of frames with 10
    // of padding give 30.
    return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(flags) +
           synchsafe(static_cast<uint32_t>(body.size())) + body;
}

std::string id3v2_frame(int version, const std::string& id, const std::string& body, int format_flags)
{
    uint32_t size = static_cast<uint32_t>(body.size());
    // A 300-byte body is sized 00 00 02 2C in version 4 and 00 00 01 2C in version 3. The id must
    // have four characters, which makes the header ten bytes long.
    return id + (version == 4 ? synchsafe(size) : be32(size)) + '\0' + static_cast<char>(format_flags) + body;
}

std::string unsynchronised(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 64);
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += bytes[i];
        // The test looks at the input, not at what was written: FF E0 becomes FF 00 E0, FF FF
        // becomes FF 00 FF 00, and FF 41 stays as it is.
        if (static_cast<unsigned char>(bytes[i]) == 0xFF &&
            (i + 1 == bytes.size() || static_cast<unsigned char>(bytes[i + 1]) >= 0xE0 || bytes[i + 1] == '\0'))
            out += '\0';
    }
    return out;
}

std::string id3v2_unsynchronised_tag(int version, const std::vector<std::pair<std::string, std::string>>& frames,
                                     bool each_frame)
{
    std::string body;
    for (const auto& [id, data] : frames) {
        // The order of sizing and escaping differs by version. For the data FF E0, a version 3
        // header is made from the plain two bytes and says 2, and its ten bytes are then cut off
        // to go before the escaped data; version 4 escapes first and says 3.
        if (version != 4 && !each_frame)
            body += id3v2_frame(version, id, data);
        else if (version != 4)
            body += id3v2_frame(version, id, data, 0x02).substr(0, 10) + unsynchronised(data);
        else
            body += id3v2_frame(4, id, unsynchronised(data), each_frame ? 0x02 : 0);
    }
    // Version 3 sizes are plain, so a header can need escaping too: a 255-byte body ends its size
    // in FF, followed by a zero flag byte. Hence the whole body is escaped here, after the frames
    // are joined.
    if (version != 4 && !each_frame)
        body = unsynchronised(body);
    return id3v2_tag(version, body, each_frame ? 0 : 0x80);
}

std::string id3v22_frame(const std::string& id, const std::string& body)
{
    uint32_t size = static_cast<uint32_t>(body.size());
    // The header is six bytes, with a three-byte big-endian size and no flags.
    return id + static_cast<char>(size >> 16) + static_cast<char>(size >> 8) + static_cast<char>(size) + body;
}

std::string id3v1_tag(const std::string& title, const std::string& artist, const std::string& album,
                      const std::string& year, int track, int genre)
{
    // Pads before cutting, so short text is filled with zeros and text of n or more bytes has no
    // terminator.
    auto field = [](const std::string& text, size_t n) { return (text + std::string(n, '\0')).substr(0, n); };
    std::string tag = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
                      std::string(28, '\0');
    // A zero here, just before the track byte, is what marks the ID3v1.1 form. The tag is 128
    // bytes: 3 + 30 + 30 + 30 + 4 + 28 + 3.
    tag += '\0';
    tag += static_cast<char>(track);
    tag += static_cast<char>(genre);
    return tag;
}

std::string mpeg_frames(int count, uint8_t b1, uint8_t b2, uint8_t b3)
{
    unsigned char h[4] = {0xFF, b1, b2, b3};
    // The header must be one for which this gives at least four bytes, since the header is written
    // into the frame below. The rest of the frame stays zero.
    uint32_t length = mdp_mp3_frame_length(h);
    std::string frame(length, '\0');
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<char>(h[i]);
    std::string out;
    for (int i = 0; i < count; ++i)
        out += frame;
    return out;
}

std::vector<std::string> picture_lines(const mdp_audio_metadata& record)
{
    std::vector<std::string> lines;
    for (const mdp_picture_entry* p = record.picture_tree; p != nullptr; p = p->next)
        lines.push_back(std::to_string(p->image_type) + " " + std::to_string(p->image_format) + " " +
                        std::to_string(p->file_offset) + " " + std::to_string(p->image_size) + " " +
                        (p->data != nullptr ? "1" : "0"));
    return lines;
}

std::string mdp_jpeg()
{
    return mdp_media("mdp-cover.jpg", {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48",
                                       "-frames:v", "1", "-y", "-f", "image2", "-c:v", "mjpeg", "{out}"});
}

std::string mdp_png()
{
    return mdp_media("mdp-cover.png", {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=32x24",
                                       "-frames:v", "1", "-y", "-f", "image2", "-c:v", "png", "{out}"});
}

std::string mdp_flac_file(const std::string& name, int seconds, int rate, int channels, int bits)
{
    const std::string wav = mdp_media(name + ".wav", {"sox", "-r", std::to_string(rate), "-n", "-c", std::to_string(channels),
                                                      "-b", std::to_string(bits), "-t", "wav", "{out}", "synth",
                                                      std::to_string(seconds), "sine", "440", "vol", "0.5"});
    return mdp_media(name, {"flac", "-s", "-f", "-o", "{out}", wav});
}

std::string bytes_le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

std::string bytes_le64(uint64_t v)
{
    // The low half goes first, and le32 orders the bytes within each half.
    return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}

std::string bytes_be64(uint64_t v)
{
    return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v));
}

std::string mp4_nested_atoms(const std::string& type, size_t depth, const std::string& inner)
{
    std::string out;
    out.reserve(depth * 8 + inner.size());
    // Each size covers its own header and all that follows, so the headers can be written front to
    // back. With depth 3 and 4 inner bytes the sizes are 28, 20 and 12.
    for (size_t level = 0; level < depth; ++level)
        out += be32(static_cast<uint32_t>((depth - level) * 8 + inner.size())) + type;
    return out + inner;
}

std::string mdp_wavpack(const std::string& name, const std::string& wav, const std::vector<std::string>& options)
{
    return cached_media(name, [&](const std::string& out) {
        // wavpack adds ".wv" to some output names: give it one it keeps.
        const std::string target = out + ".wv";
        std::vector<std::string> argv = {"wavpack", "-q", "-y"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {wav, "-o", target});
        ToolResult r = run_tool(argv);
        if (r.status != 0) {
            ADD_FAILURE() << "wavpack failed: " << r.err;
            return false;
        }
        // The cache looks for the file at the path it gave, so the output has to be moved back
        // there before this returns true.
        return std::rename(target.c_str(), out.c_str()) == 0;
    });
}
