// The metadata reader on MPEG audio files: ID3v2, APE and ID3v1 tags and the
// frame search, read as the tag scan (0x157 with the properties), as the
// cache with picture bytes (0x1D7) and through the cache after a clear.
#include "fuzz/fuzz_support.h"
#include "fuzz/metadata_session.h"
#include "library/metadata/mdp_metadata.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <string>
#include <utility>
#include <vector>

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write("/nand2/f.mp3", data, size);
    fuzz_metadata_session("/nand2/f.mp3");
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    auto head = [](const std::string& path) { return path.empty() ? std::string() : read_file(path).substr(0, 32768); };
    // Cut to 2048 bytes, the picture still starts as a JPEG while the tags that embed it stay
    // small.
    const std::string jpeg = head(mdp_jpeg()).substr(0, 2048);
    const std::string frames = mpeg_frames(8);
    // One zero byte, used as the Latin-1 encoding byte, as a string terminator and as an empty
    // description.
    const std::string text = std::string(1, '\0');
    // Lengths are given because the literals hold zeros, at which a plain conversion would stop.
    // TPE1 is encoding 1, the mark FF FE and "A" in two bytes, 5 in all; its literal is split so
    // that "A" is not taken as a further hex digit.
    std::string v23 = id3v2_frame(3, "TIT2", text + "Title") + id3v2_frame(3, "TPE1", std::string("\x01\xFF\xFE" "A\0", 5)) +
                      id3v2_frame(3, "TCON", text + "(17)") + id3v2_frame(3, "TRCK", text + "3/12") +
                      id3v2_frame(3, "APIC", text + "image/jpeg" + text + "\x03" + text + jpeg) +
                      id3v2_frame(3, "USLT", std::string("\0eng\0", 5) + "words") +
                      id3v2_frame(3, "SYLT", std::string("\0eng\x02\x01\0", 7) + "la" + std::string("\0\0\0\0\x10", 5));
    seeds.push_back({"id3v23.mp3", id3v2_tag(3, v23) + frames});
    // 0x80 is the unsynchronisation bit of the tag header.
    seeds.push_back({"id3v23-unsync.mp3", id3v2_tag(3, v23, 0x80) + frames});
    // The second TIT2 has frame flag 0x01, a data length indicator, so a synchsafe 4 stands before
    // its 4 bytes.
    std::string v24 = id3v2_frame(4, "TIT2", std::string("\x03" "Titl\xC3\xA9", 7)) +
                      id3v2_frame(4, "TDRC", text + "2009-06-01") +
                      id3v2_frame(4, "TIT2", synchsafe(4) + std::string("\0dli", 4), 0x01);
    // 0x10 is the footer bit of an ID3v2.4 header.
    seeds.push_back({"id3v24.mp3", id3v2_tag(4, v24, 0x10) + frames});
    // Unsynchronised as writers do it, the picture first: the whole ID3v2.3
    // tag, each ID3v2.4 frame, or frames flagged 0x02.
    const std::vector<std::pair<std::string, std::string>> picture_first = {
        {"APIC", std::string("\x01" "image/jpeg\0\x03\xFF\xFE" "d\0\0\0", 19) + jpeg},
        {"TIT2", text + "AfterPic"},
        {"TALB", text + "\xFF\xE0"},
    };
    // The title and album stand behind the picture, so they are found only if the bytes stuffed
    // into the picture are counted rightly.
    seeds.push_back({"id3v23-unsync-picture-first.mp3", id3v2_unsynchronised_tag(3, picture_first, false) + frames});
    seeds.push_back({"id3v24-unsync-picture-first.mp3", id3v2_unsynchronised_tag(4, picture_first, false) + frames});
    seeds.push_back({"id3v24-frames-unsync.mp3", id3v2_unsynchronised_tag(4, picture_first, true) + frames});
    // ID3v2.2 has three-letter frame names, and its picture frame has a fixed three-letter format
    // in place of a terminated MIME type.
    std::string v22 = id3v22_frame("TT2", text + "Old") + id3v22_frame("PIC", text + "JPG\x03" + text + jpeg) +
                      id3v22_frame("ULT", text + "eng" + text + "sung");
    seeds.push_back({"id3v22.mp3", id3v2_tag(2, v22) + frames});
    // The item is 4 + 4 + 5 + 1 + 5 = 19 bytes, the 19 added to the footer's 32; a longer value
    // must change it and the leading 5.
    std::string ape = le32(5) + le32(0) + "Title" + text + "Apeti" + "APETAGEX" + le32(2000) + le32(32 + 19) + le32(1) +
                      le32(0) + std::string(8, '\0');
    // ID3v1 has to end the file, so the APE tag goes directly before it.
    seeds.push_back({"ape-v1.mp3", frames + ape + id3v1_tag("v1", "a", "b", "2001", 3, 17)});
    std::string xing = mpeg_frames(1);
    // Offset 36 is the 4-byte header plus the 32 bytes of side information of an MPEG-1 stereo
    // frame. Twelve bytes replace twelve, so the frame keeps its length; flag 1 announces the
    // frame count, 10000.
    xing.replace(36, 12, "Xing" + be32(1) + be32(10000));
    seeds.push_back({"xing.mp3", xing + frames});
    seeds.push_back({"lame-cbr.mp3", head(mdp_lame("mdp-cbr128.mp3", 5, 44100, 2, {"-b", "128"}))});
    seeds.push_back({"lame-vbr.mp3", head(mdp_lame("mdp-v2.mp3", 5, 44100, 2, {"-V", "2"}))});
    // Resampling to 8 kHz makes LAME write MPEG-2.5 frames.
    seeds.push_back({"lame-mpeg25.mp3", head(mdp_lame("mdp-8k.mp3", 3, 44100, 1, {"-b", "32", "--resample", "8"}))});
    return seeds;
}
