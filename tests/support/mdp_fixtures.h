// Fixtures of the metadata tests: audio made by real encoders (sox, lame,
// ffmpeg), tags written by mutagen and id3v2, and small hand-made tags and
// frames where a damaged or unusual layout is the point.
#pragma once

#include "tests/support/byte_builders.h"

#include "library/metadata/mdp_metadata.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Host path of cached media made by `argv` (its "{out}" replaced by the output path).
std::string mdp_media(const std::string& name, const std::vector<std::string>& argv);
// A WAV tone of `seconds` at `rate` Hz, `channels` channels (sox).
std::string mdp_tone_wav(int seconds, int rate, int channels);
// lame with extra options over a tone; cached by name.
std::string mdp_lame(const std::string& name, int seconds, int rate, int channels, const std::vector<std::string>& options);

// Runs a python3 script (Debian's, with mutagen) with arguments; returns its
// standard output, failing the test on a non-zero status.
std::string mdp_python(const std::string& script, const std::vector<std::string>& args = {});

// A record freed on scope exit.
struct RecordDeleter {
    void operator()(mdp_audio_metadata* record) const;
};
using Record = std::unique_ptr<mdp_audio_metadata, RecordDeleter>;
Record mdp_new_record();
// Reads a device path with flags into a fresh record; *result gets the read's result.
Record mdp_read(const std::string& device_path, uint32_t flags, int* result = nullptr);

// Bytes builders.
std::string synchsafe(uint32_t v);
// An ID3v2 tag of `version` (2, 3, 4) around the frames' bytes.
std::string id3v2_tag(int version, const std::string& frames, int flags = 0, uint32_t padding = 0);
// One ID3v2.3 (plain size) or 2.4 (synchsafe size) frame.
std::string id3v2_frame(int version, const std::string& id, const std::string& body, int format_flags = 0);
// One ID3v2.2 frame.
std::string id3v22_frame(const std::string& id, const std::string& body);
// The unsynchronisation an ID3v2 writer applies: a zero after every FF that
// is followed by a byte of E0 or more, or by a zero, or ends the bytes.
std::string unsynchronised(const std::string& bytes);
// An unsynchronised ID3v2.3 or 2.4 tag of the frames (id, body), as writers
// lay it out: the tag flagged 0x80, or each frame flagged 0x02 when
// `each_frame`. An ID3v2.3 frame size counts the bytes before the
// unsynchronisation, an ID3v2.4 one the bytes in the file.
std::string id3v2_unsynchronised_tag(int version, const std::vector<std::pair<std::string, std::string>>& frames,
                                     bool each_frame);
// An ID3v1(.1) tag.
std::string id3v1_tag(const std::string& title, const std::string& artist, const std::string& album,
                      const std::string& year, int track, int genre);
// `count` MPEG frames with header b1 b2 b3 (after 0xFF), each of its computed length.
std::string mpeg_frames(int count, uint8_t b1 = 0xFB, uint8_t b2 = 0x90, uint8_t b3 = 0x00);
// Lists the picture nodes as "TYPE FORMAT OFFSET SIZE MEMORY" lines.
std::vector<std::string> picture_lines(const mdp_audio_metadata& record);
// A FLAC tone made by sox and flac (cached by name).
std::string mdp_flac_file(const std::string& name, int seconds, int rate, int channels, int bits);
// wavpack over a WAV file with extra options (cached by name).
std::string mdp_wavpack(const std::string& name, const std::string& wav, const std::vector<std::string>& options);
// Little-endian 16 and 64-bit, big-endian 64-bit integers as bytes.
std::string bytes_le16(uint32_t v);
std::string bytes_le64(uint64_t v);
std::string bytes_be64(uint64_t v);
// `depth` MP4 atoms of `type`, each the only child of the one before, around
// `inner`: a damaged movie that nests far deeper than any real one (built in
// one pass, 150000 levels are 1.2 MB).
std::string mp4_nested_atoms(const std::string& type, size_t depth, const std::string& inner);
// A small JPEG and PNG made by ffmpeg (cached).
std::string mdp_jpeg();
std::string mdp_png();
