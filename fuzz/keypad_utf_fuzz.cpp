// The keypad's UTF-8 and UTF-16 converters on any bytes, each into a
// destination of exactly the size its input can need (3 bytes per unit, 2
// bytes per byte). Units turned into UTF-8 must come back unchanged.
#include "fuzz/fuzz_support.h"
#include "keypad/browser_multi_lang.h"

#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <memory>

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    int length = static_cast<int>(size);
    std::unique_ptr<uint8_t[]> utf16(new uint8_t[2 * size + 1]);
    multi_lang_UTF8_to_UTF16(reinterpret_cast<const char*>(data), length, utf16.get());

    size_t units = size / 2;
    std::unique_ptr<char[]> utf8(new char[3 * units + 1]);
    int written = multi_lang_UTF16_to_UTF8(data, length, utf8.get());
    std::unique_ptr<uint8_t[]> back(new uint8_t[2 * static_cast<size_t>(written) + 1]);
    int back_bytes = multi_lang_UTF8_to_UTF16(utf8.get(), written, back.get());
    // The units before the first zero one.
    size_t kept = 0;
    while (kept < units && (data[2 * kept] | data[2 * kept + 1]) != 0)
        ++kept;
    if (static_cast<size_t>(back_bytes) != 2 * kept || std::memcmp(back.get(), data, 2 * kept) != 0)
        std::abort();
}

namespace {

std::string iconv_to(const char* to, const std::string& utf8)
{
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "";
    std::string out(utf8.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(utf8.data());
    size_t src_left = utf8.size();
    char* dst = &out[0];
    size_t dst_left = out.size();
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return "";
    out.resize(out.size() - dst_left);
    return out;
}

}  // namespace

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // Text the keypads see, and its UTF-16LE as glibc's iconv writes it.
    const std::string texts[] = {
        "zhongguo 94664486",
        "\xe4\xb8\xad\xe5\x9b\xbd\xe4\xba\xba",                      // 中国人
        "\xe3\x81\x8b\xe3\x81\xaa\xe6\xbc\xa2\xe5\xad\x97 kana",     // かな漢字
        "caf\xc3\xa9 \xc3\xbc\xc3\x9f \xf0\x9f\x98\x80 emoji",       // café üß 😀
    };
    std::vector<FuzzSeed> seeds;
    int n = 0;
    for (const std::string& t : texts) {
        seeds.push_back({"utf8_" + std::to_string(n), t});
        seeds.push_back({"utf16le_" + std::to_string(n), iconv_to("UTF-16LE", t)});
        ++n;
    }
    return seeds;
}
