// make-chinese-ldb: writes the Chinese dictionary image of the keypads
// (language 135, a main dictionary of format 2.8.0). Its tables are the
// alphabets and keymaps of pinyin (mode 1) and wubi (mode 9) input.
#include "tools/dict/ftd_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kLanguage = 135;
constexpr uint32_t kModePinyin = 1;
constexpr uint32_t kModeWubi = 9;

using Keys = std::vector<std::pair<uint16_t, std::u16string>>;

// The 12-key pad: U+E030 + d is the key of digit d.
constexpr uint16_t key_of_digit(int d)
{
    return static_cast<uint16_t>(0xE030 + d);
}

// The letter groups of keys 2..9 on a telephone pad.
const char16_t* const kPadLetters[] = {u"abc", u"def", u"ghi", u"jkl", u"mno", u"pqrs", u"tuv", u"wxyz"};

FtdImage chinese_image()
{
    FtdImage image;
    image.language = kLanguage;
    image.kind = 1;
    image.ver_major = 2;
    image.ver_minor = 8;
    image.ver_patch = 0;
    image.description = "kqplayer Chinese dictionary";

    // Every symbol the pinyin keys carry, in ascending code.
    std::u16string pinyin = u"-.0123456789@_abcdefghijklmnopqrstuvwxyz";
    Keys pinyin_keys = {{key_of_digit(0), u"0"}, {key_of_digit(1), u"1.@_-"}};
    for (int d = 2; d <= 9; ++d)
        pinyin_keys.push_back({key_of_digit(d), std::u16string(kPadLetters[d - 2]) + static_cast<char16_t>(u'0' + d)});

    // Wubi codes use 25 letters: the pad's groups without digits and without z.
    std::u16string wubi = u"abcdefghijklmnopqrstuvwxy";
    Keys wubi_keys;
    for (int d = 2; d <= 9; ++d) {
        std::u16string letters = kPadLetters[d - 2];
        if (letters.back() == u'z')
            letters.pop_back();
        wubi_keys.push_back({key_of_digit(d), letters});
    }

    image.tables.push_back(ftd_alphabet_table(kModePinyin, pinyin));
    image.tables.push_back(ftd_keymap_table(kModePinyin, 0, pinyin_keys));
    image.tables.push_back(ftd_alphabet_table(kModeWubi, wubi));
    image.tables.push_back(ftd_keymap_table(kModeWubi, 0, wubi_keys));
    return image;
}

void usage(FILE* to)
{
    std::fputs("Usage: make-chinese-ldb OUTPUT\n"
               "Writes the keypads' Chinese dictionary image (an \"FTD\" image of language 135)\n"
               "to OUTPUT, replacing it whole.\n"
               "\n"
               "  -h, --help  show this help and exit\n",
               to);
}

// Written beside the output and renamed over it: a failed run leaves the old file.
bool write_whole(const std::string& path, const std::string& bytes)
{
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        std::fprintf(stderr, "make-chinese-ldb: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "make-chinese-ldb: %s: %s\n", tmp.c_str(), std::strerror(errno));
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    bool ok = fchmod(fd, 0644) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "make-chinese-ldb: %s: %s\n", path.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        }
        if (arg == "--") {
            for (++i; i < argc; ++i)
                operands.push_back(argv[i]);
            break;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "make-chinese-ldb: unknown option \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        operands.push_back(arg);
    }
    if (operands.size() != 1) {
        std::fprintf(stderr, "make-chinese-ldb: %s\n", operands.empty() ? "no OUTPUT named" : "more than one OUTPUT");
        usage(stderr);
        return 2;
    }
    return write_whole(operands[0], ftd_write(chinese_image())) ? 0 : 1;
}
