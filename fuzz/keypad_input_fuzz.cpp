// What the movie types into the keypads. The first byte of each pair is an
// operation and the second its operand: on the Japanese keypad's kana
// converter append a unit (the operand, or a romaji letter, "-", "'" or a
// kana), delete, read the input line into a buffer of 0-60 bytes, clear,
// start again from a text, or Init/Uninit; then the rest of the input, as a
// key string, is searched on one of the Chinese keypads over the embedded image.
#include "fuzz/fuzz_support.h"
#include "keypad/Hiragana.h"
#include "keypad/browser_multi_lang.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Units the movie sends most: romaji letters, the long-vowel mark, the
// apostrophe, digits, a few kana and CJK characters.
const uint16_t kUnits[] = {'a', 'i', 'u', 'e', 'o', 'k', 's', 't', 'n', 'h', 'm', 'y', 'r', 'w', 'g', 'z', 'd',
                           'b', 'p', 'j', 'c', 'f', 'v', 'x', 'l', 'q', '-', '\'', '0', '9', 0x3042, 0x3093,
                           0x30FC, 0x4E2D, 0x0000, 0xFFFD};

char* common_buffer()
{
    static char* buffer = new char[MULTI_LANG_COMMON_BUFFER_BYTES];
    return buffer;
}

void kana(const uint8_t* data, size_t size)
{
    // Every edit rebuilds the candidate pages through the Japanese engine, as
    // on the device: the Japanese keypad is set up (over the embedded image).
    if (MULTI_LANG_task_handle == nullptr || MULTI_LANG_inputMode != KB_MODE_KANA)
        multi_lang_init(MULTI_LANG_JAPANESE);
    multi_lang_hiragana_Init();
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint8_t op = data[i] % 8, arg = data[i + 1];
        uint16_t unit[2] = {arg < 128 ? static_cast<uint16_t>(arg) : kUnits[arg % (sizeof(kUnits) / 2)], 0};
        switch (op) {
        case 0:
        case 1:
        case 2:
            multi_lang_hiragana_QueryAppendUTF16(unit);
            break;
        case 3:
            multi_lang_hiragana_QueryPopBack();
            break;
        case 4: {
            // Exactly the size asked, so that a write past it shows.
            size_t n = arg % 61;
            std::unique_ptr<char[]> line(new char[n > 0 ? n : 1]);
            multi_lang_hiragana_get_input_string(n > 0 ? line.get() : nullptr, static_cast<unsigned>(n));
            break;
        }
        case 5:
            multi_lang_hiragana_clear_input_string();
            break;
        case 6: {
            uint16_t text[32] = {};
            for (size_t k = 0; k < 31 && i + 2 + k < size; ++k)
                text[k] = kUnits[data[i + 2 + k] % (sizeof(kUnits) / 2)];
            multi_lang_hiragana_QueryUTF16(text);
            break;
        }
        default:
            if (arg % 4 == 0) {
                multi_lang_hiragana_Uninit();
                multi_lang_hiragana_Init();
            }
        }
    }
    multi_lang_hiragana_Uninit();
}

void chinese(int language, const uint8_t* data, size_t size)
{
    // The key string as the host passes it: the bytes up to a zero one.
    std::string keys(reinterpret_cast<const char*>(data), size);
    keys = keys.substr(0, keys.find('\0'));
    // Both keypads load the same image: one set-up serves either search.
    if (MULTI_LANG_task_handle == nullptr || MULTI_LANG_inputMode != KB_MODE_PINYIN)
        multi_lang_init(MULTI_LANG_CHINESE_SIMPLIFIED);
    MULTI_LANG_currentLang = language;
    char* out = nullptr;
    multi_lang_match_chn(keys.c_str(), &out);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    multi_lang_set_common_buffer(common_buffer(), MULTI_LANG_COMMON_BUFFER_BYTES);
    // The first byte parts the input: that many pairs for the kana converter.
    size_t kana_bytes = size > 0 ? std::min(size - 1, 2 * static_cast<size_t>(data[0])) : 0;
    if (size > 0)
        kana(data + 1, kana_bytes);
    size_t rest = size > 0 ? 1 + kana_bytes : 0;
    // A search pages through up to 400 candidates, a full query per page
    // (two passes on the traditional keypad): it runs for one input in
    // sixteen, chosen by the byte after the kana, on the keypad it names.
    if (size > rest + 1 && data[rest] % 16 == 0) {
        int language = data[rest] & 0x10 ? MULTI_LANG_CHINESE_TRADITIONAL : MULTI_LANG_CHINESE_SIMPLIFIED;
        chinese(language, data + rest + 1, std::min<size_t>(size - rest - 1, 12));
    }
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // The kana typed, then the keypad (0 simplified, 0x10 traditional, else none) and its keys.
    auto seed = [](const std::string& romaji, char keypad, const std::string& keys) {
        std::string s(1, static_cast<char>(romaji.size()));
        for (char c : romaji)
            s += c == '<' ? std::string("\x03\x00", 2) : std::string(1, '\0') + c;
        return s + keypad + keys;
    };
    return {
        {"kanji_94664.bin", seed("kanji", 0, "94664")},
        {"ramen_zhongguo.bin", seed("ra-menn", 0x10, "zhongguo")},
        {"delete_sentence.bin", seed("sushi<<i", 0, "woaibeijing")},
        {"tsu_digits.bin", seed("kitte", 0x10, "9426")},
        {"kana_only.bin", seed("kyouhaiitenkidesune", 1, "")},
    };
}
