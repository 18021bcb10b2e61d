/*
 * Turns a raw DSD file into DST frames by running the encoder through the media cache, then cuts
 * the resulting frame file into one byte vector per frame. The options go both to the encoder and
 * into the cache name.
 */
#include "tests/support/dst_frames.h"

#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

std::vector<std::vector<uint8_t>> dst_split_frame_file(const std::string& bytes)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const size_t n = size_t{static_cast<uint8_t>(bytes[at])} << 24 | size_t{static_cast<uint8_t>(bytes[at + 1])} << 16 |
                         size_t{static_cast<uint8_t>(bytes[at + 2])} << 8 | static_cast<uint8_t>(bytes[at + 3]);
        at += 4;
        // A count of 00 00 01 02 asks for 258 bytes. One that runs past the end drops the frames
        // already cut as well, so a damaged file reads as empty, not as a shorter list.
        if (n > bytes.size() - at)
            return {};
        frames.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
        at += n;
    }
    return frames;
}

std::vector<std::vector<uint8_t>> dst_encoded_frames(const std::string& raw_path, const std::vector<std::string>& options)
{
    std::string name = raw_path.substr(raw_path.find_last_of('/') + 1);
    for (const std::string& o : options)
        name += "_" + o;
    // Separators become dots so the name stays a single file name: "a/b,c" becomes "a.b.c".
    for (char& c : name)
        if (c == '/' || c == ',' || c == ':' || c == ' ')
            c = '.';
    const std::string path = cached_media(name + ".dstframes", [&](const std::string& out) {
        std::vector<std::string> argv = {media_program("tools/dst-encode"), "-c", "2", "-F", "frames"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(raw_path);
        argv.push_back(out);
        return run_tool(argv).status == 0;
    });
    if (path.empty())
        return {};
    return dst_split_frame_file(read_file(path));
}
