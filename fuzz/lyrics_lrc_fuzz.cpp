// The LRC path of the lyrics start: encoding detection (marks, the UTF-8
// test, the display language's code page), conversion and the time-stamp
// parser. Byte 0 picks the display language; the rest is the LRC file.
#include "fuzz/fuzz_support.h"
#include "library/lyrics/lyrics_common.h"
#include "library/lyrics/lyrics_sources.h"
#include "system/settings/setting.h"
#include "tests/support/lyrics_fixtures.h"

#include <string>

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    setting_SetDisplayLanguage(data[0] % 17, 0);
    fuzz_write("/sd/f.LRC", data + 1, size - 1);
    fuzz_write("/sd/f.mp3", std::string("x"));
    LRC_Check("/sd/f.mp3");
    lyrics_reset_stores();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    const std::string lrc = lyrics_sample_lrc();
    const std::string japanese = "[00:01.00]こんにちは\r\n[00:02.50][00:03.00]世界\r\n";
    struct Variant {
        const char* name;
        int language;
        std::string bytes;
    } variants[] = {
        {"utf8.lrc", 0, lrc},
        {"utf8-bom.lrc", 0, "\xEF\xBB\xBF" + lrc},
        {"utf16.lrc", 0, lyrics_iconv(lrc, "UTF-16")},
        {"cp1252.lrc", 0, lyrics_iconv("[00:01.00]Café déjà vu\r\n", "CP1252")},
        {"cp932.lrc", 8, lyrics_iconv(japanese, "CP932")},
        {"cp949.lrc", 1, lyrics_iconv("[00:01.00]안녕하세요\n", "CP949")},
        {"cp1251.lrc", 10, lyrics_iconv("[00:01.00]Привет мир\n", "CP1251")},
    };
    std::vector<FuzzSeed> seeds;
    for (const Variant& v : variants)
        if (!v.bytes.empty())
            seeds.push_back({v.name, std::string(1, static_cast<char>(v.language)) + v.bytes});
    return seeds;
}
