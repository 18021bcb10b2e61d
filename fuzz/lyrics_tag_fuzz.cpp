// Lyric tags inside a music file: a Lyrics3 tag (versions 1 and 2) before the
// ID3v1 tag, and the ID3v2 SYLT and USLT frames the metadata cache locates.
#include "fuzz/fuzz_support.h"
#include "library/lyrics/lyrics_sources.h"
#include "library/metadata/mdp_metadata.h"
#include "tests/support/lyrics_fixtures.h"

#include <string>

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    // The comma expression makes the initializer true whatever the call returns, and the static
    // runs it once per process, at the first input.
    static const bool opened = (mdp_open("CP1252"), true);
    (void)opened;
    fuzz_write("/sd/f.mp3", data, size);
    Lyrics3_Check("/sd/f.mp3");
    lyrics_reset_stores();
    // Every input reuses one path, so metadata left in the cache could describe bytes the file no
    // longer has.
    mdp_cached_metadata_clear();
    ID3v2_Check("/sd/f.mp3");
    lyrics_reset_stores();
    mdp_cached_metadata_clear();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // Lyrics3 sits at the end of a file, so 20000 bytes are cut from offset 3616. Without the size
    // test a shorter file would wrap the subtraction and make substr throw.
    auto tail = [](const std::string& s) { return s.size() > 16384 ? s.substr(s.size() - 16384) : s; };
    // ID3v2 frames stand at the front; substr itself limits the count for shorter files.
    auto head = [](const std::string& s) { return s.substr(0, 16384); };
    std::vector<FuzzSeed> seeds;
    seeds.push_back({"lyrics3-v1.mp3", tail(lyrics_mp3_with_tail("LYRICSBEGIN[00:01.00]One\r\n[00:02.00]Two\r\nLYRICSEND"))});
    seeds.push_back({"lyrics3-v2-stamped.mp3", tail(lyrics_mp3_with_tail(lyrics3_v2_block("110", "[00:03.00]Stamped\r\n")))});
    seeds.push_back({"lyrics3-v2-plain.mp3", tail(lyrics_mp3_with_tail(lyrics3_v2_block("100", "Plain one\r\nPlain two")))});
    seeds.push_back({"sylt-latin1.mp3", head(lyrics_sylt_mp3(0))});
    seeds.push_back({"sylt-utf16.mp3", head(lyrics_sylt_mp3(1))});
    seeds.push_back({"uslt-utf8.mp3",
                     head(lyrics_tool_edit(lyrics_plain_mp3(), {"mid3v2", "--USLT", ":Hello\nencoding: UTF-8:eng", "{file}"}))});
    return seeds;
}
