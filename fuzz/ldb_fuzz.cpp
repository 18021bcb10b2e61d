// LDB lyric frames: the MP3, WMA and Ogg frame searches, the line data and
// the page and row reads of the display passes. Byte 0 picks the container
// (0 MP3, 1 WMA, 2 Ogg); the rest is the file.
#include "fuzz/fuzz_support.h"
#include "library/lyrics/ldb.h"
#include "library/lyrics/lyrics_common.h"
#include "tests/support/lyrics_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <string>

namespace {

// Indexed by the first input byte modulo 3, so the order must agree with the byte put before each
// seed: 0, 1 and 2 give types 1, 4 and 5.
constexpr int kMediaTypes[] = {1, 4, 5};
constexpr uint32_t kBaseBits = 0x022101;

std::string payload(bool utf8)
{
    // The header and the stamps below share kBaseBits, so the six records lie 100 to 600 above the
    // same time base.
    std::string p = ldb_header(kBaseBits, 6, 6);
    for (uint32_t i = 1; i <= 6; ++i) {
        std::string text = "Zeile " + std::to_string(i) + " äö";
        p += ldb_record(7, i * 100 + ldb_time_base(kBaseBits), utf8 ? text : ldb_utf16le(text));
    }
    return p;
}

// The payload holds zero bytes, which would end a command-line argument early, so the scripts get
// it as hex text. The unsigned loop variable keeps the index in range for bytes from 0x80 up: 0xC3
// becomes "c3".
std::string hex_of(const std::string& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    fuzz_write("/sd/f.bin", data + 1, size - 1);
    LDB_Init();
    if (LDB_Check(kMediaTypes[data[0] % 3], "/sd/f.bin") == 1) {
        LDB_SetConfig(456, 24);
        lyrics_common_sync_init_time();
        // Times 0, 450 and so on up to 19800 make 45 display passes, run only for a file the check
        // accepted.
        for (uint32_t t = 0; t < 20000; t += 450) {
            lyrics_common_sync_set_playtime(t);
            LDB_Display(0);
        }
        lyrics_common_sync_set_redraw(1000);
        LDB_Display(0);
    }
    // Also reached when the check refuses the file, so each non-empty input ends with the reset.
    lyrics_reset_stores();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    // The explicit lengths keep the zero bytes, at which a plain C string would stop. An ID3v2
    // encoding byte of 0, the language and the description "A" come before the payload.
    std::string uslt = std::string("\0eng", 4) + std::string("A\0", 2) + payload(false);
    seeds.push_back({"mp3.bin", std::string(1, '\0') + id3v2_tag(3, id3v2_frame(3, "USLT", uslt)) + mpeg_frames(2)});
    // Plain UTF-16 lyrics long enough to fill an LDB header: no LDB frame.
    const std::string plain = std::string("\x01" "eng\xFF\xFE\0\0\xFF\xFE", 10) +
                              ldb_utf16le("Plain lyrics, forty characters long....\n") + std::string(2, '\0');
    seeds.push_back({"mp3_plain.bin", std::string(1, '\0') + id3v2_tag(3, id3v2_frame(3, "USLT", plain)) + mpeg_frames(2)});
    std::string wma = read_file(mdp_media("ldb-tone.wma", {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                                           "sine=frequency=440:duration=1", "-c:a", "wmav2", "-f", "asf",
                                                           "-y", "{out}"}));
    std::string tagged_wma = lyrics_tool_edit(wma, {"/usr/bin/python3", "-c", R"(
import sys
from mutagen.asf import ASF, ASFByteArrayAttribute
f = ASF(sys.argv[1])
f['WM/Lyrics'] = [ASFByteArrayAttribute(bytes.fromhex(sys.argv[2]))]
f.save()
)", "{file}", hex_of(payload(false))});
    // An empty edit result adds no seed. The cut keeps the front of the file, where ASF has its
    // header and thus the attribute.
    if (!tagged_wma.empty())
        seeds.push_back({"wma.bin", "\x01" + tagged_wma.substr(0, 16384)});
    std::string ogg = read_file(mdp_media("ldb-tone.ogg", {"oggenc", "-Q", "-o", "{out}", mdp_tone_wav(1, 44100, 1)}));
    // The script decodes the whole frame as UTF-8, since a Vorbis comment is text. UTF-16 umlauts
    // would fail there, while synchsafe size bytes stay below 0x80 and pass.
    std::string p = payload(true);
    std::string frame = "USLT" + synchsafe(static_cast<uint32_t>(6 + p.size())) + std::string("\0\0", 2) +
                        std::string(6, '\x01') + p;
    std::string tagged_ogg = lyrics_tool_edit(ogg, {"/usr/bin/python3", "-c", R"(
import sys
from mutagen.oggvorbis import OggVorbis
f = OggVorbis(sys.argv[1])
f.tags.clear()
f['LDB'] = bytes.fromhex(sys.argv[2]).decode('utf-8')
f.save()
)", "{file}", hex_of(frame)});
    if (!tagged_ogg.empty())
        seeds.push_back({"ogg.bin", "\x02" + tagged_ogg.substr(0, 16384)});
    return seeds;
}
