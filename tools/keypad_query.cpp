// keypad-query: types an input into the keypad as the movie would (the
// Japanese one character at a time, the Chinese key string whole) and prints
// what the keypad then holds.
#include "keypad/Hiragana.h"
#include "keypad/browser_multi_lang.h"
#include "tools/japanese_image.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

enum class Keypad { none, kana, simplified, traditional };

// Filled by parse_args. Once it returns true, keypad is not none, image is set only together with
// kana, and input counts only without batch.
struct Options {
    Keypad keypad = Keypad::none;
    bool batch = false;
    std::string image;  // --kana: another Japanese image than the embedded one
    std::string input;  // without --batch
};

// Typed for a deletion: the keypad's delete key.
constexpr uint16_t kDeleteKey = '<';

void usage(FILE* to)
{
    std::fputs("Usage: keypad-query --kana [--image FILE] [--] ROMAJI\n"
               "       keypad-query --chn sim|tra KEYS\n"
               "       keypad-query --batch --kana [--image FILE] | --batch --chn sim|tra\n"
               "Types ROMAJI into the Japanese keypad's kana converter, one character at a\n"
               "time (\"<\" deletes the last one), and prints one line of three fields\n"
               "separated by tabs: the kana handed to the engine, the letters still pending,\n"
               "and the input line the keypad shows. Put \"--\" before a ROMAJI that begins\n"
               "with \"-\".\n"
               "With --chn, searches the simplified (sim) or traditional (tra) Chinese\n"
               "keypad for KEYS (letters, or digits as the 12-key pad's keys) and prints the\n"
               "\"|\"-joined list it writes, or an empty line when there is none.\n"
               "\n"
               "  --kana ROMAJI  the Japanese keypad's input\n"
               "  --image FILE   with --kana: the Japanese keypad's engine loads this\n"
               "                 dictionary image instead of the embedded one\n"
               "  --chn sim|tra  a Chinese keypad's key string\n"
               "  --batch        read one input a line from standard input instead, each\n"
               "                 typed into an emptied keypad, and print one line for each\n"
               "  -h, --help     show this help and exit\n"
               "\n"
               "Exit status: 0 on success, 1 when an input is not UTF-8 text of the Basic\n"
               "Multilingual Plane (its line is left empty) or the keypad cannot be set up,\n"
               "2 for wrong arguments.\n",
               to);
}

// True when main may go on. False means stop with *status as the exit code: 0 after the help text,
// 2 after wrong arguments. Checks that need the whole command line wait until the loop is over, so
// options may come in any order.
bool parse_args(int argc, char** argv, Options* o, int* status)
{
    std::vector<std::string> positional;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_end) {
            positional.push_back(a);
        } else if (a == "--") {
            // From here on each argument is an input, even one that looks like an option.
            options_end = true;
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            *status = 0;
            return false;
        } else if (a == "--batch") {
            o->batch = true;
        } else if (a == "--kana") {
            o->keypad = Keypad::kana;
        } else if (a == "--image") {
            if (i + 1 >= argc) {
                std::fputs("keypad-query: --image takes a file\n", stderr);
                *status = 2;
                return false;
            }
            o->image = argv[++i];
        } else if (a == "--chn") {
            // A missing value becomes an empty string and gets the same refusal as a wrong one.
            std::string which = i + 1 < argc ? argv[++i] : "";
            if (which != "sim" && which != "tra") {
                std::fputs("keypad-query: --chn takes sim or tra\n", stderr);
                *status = 2;
                return false;
            }
            // A later --kana or --chn replaces an earlier one.
            o->keypad = which == "sim" ? Keypad::simplified : Keypad::traditional;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "keypad-query: unknown option \"%s\"\n", a.c_str());
            *status = 2;
            return false;
        } else {
            positional.push_back(a);
        }
    }
    // Each complaint in this chain falls through to the hint and status 2 at the end; only the
    // last branch returns true.
    if (o->keypad == Keypad::none) {
        std::fputs("keypad-query: name a keypad (--kana or --chn sim|tra)\n", stderr);
    } else if (!o->image.empty() && o->keypad != Keypad::kana) {
        std::fputs("keypad-query: --image goes with --kana\n", stderr);
    } else if (o->batch && !positional.empty()) {
        std::fputs("keypad-query: --batch reads its inputs from standard input, not the command line\n", stderr);
    } else if (!o->batch && positional.size() != 1) {
        std::fputs("keypad-query: give exactly one input, or --batch\n", stderr);
    } else {
        if (!o->batch)
            o->input = positional[0];
        return true;
    }
    std::fputs("Try 'keypad-query --help' for more information.\n", stderr);
    *status = 2;
    return false;
}

// The input's UTF-16 units as the keypad's own converter reads them; false
// when that is not the whole text (malformed UTF-8, a NUL, beyond the BMP).
bool units_of(const std::string& text, std::vector<uint16_t>* units)
{
    // Each UTF-8 byte yields at most one unit, so the text's size is enough, with one more for a
    // terminator.
    std::vector<uint16_t> out(text.size() + 1, 0);
    int bytes = multi_lang_UTF8_to_UTF16(text.data(), static_cast<int>(text.size()), out.data());
    // The converter answers in bytes, two for each unit.
    out.resize(bytes / 2);
    // A unit of the BMP takes at most three bytes in UTF-8, which bounds the text coming back.
    std::string back(3 * out.size(), '\0');
    back.resize(multi_lang_UTF16_to_UTF8(out.data(), bytes, &back[0]));
    // The round trip is the check: whatever the converter dropped, changed or stopped at makes the
    // text differ. A kana of three bytes becomes one unit and three bytes again, and passes. On
    // failure *units is left as it was.
    if (back != text)
        return false;
    *units = out;
    return true;
}

// Types one input into an emptied converter and prints its line.
bool type_kana(const std::string& input)
{
    // The converter's state is global and outlasts a call, so without this a batch line would be
    // added to the one before it.
    multi_lang_hiragana_clear_input_string();
    std::vector<uint16_t> units;
    if (!units_of(input, &units)) {
        std::fprintf(stderr, "keypad-query: not UTF-8 text of the Basic Multilingual Plane: \"%s\"\n", input.c_str());
        // The empty line keeps the output in step with the input: line n of a batch still answers
        // input n.
        std::fputs("\n", stdout);
        return false;
    }
    for (uint16_t unit : units) {
        // "<" is taken as the key here, so it cannot be typed as a character.
        if (unit == kDeleteKey) {
            multi_lang_hiragana_QueryPopBack();
        } else {
            // The append call takes a zero-terminated string, so each unit is sent with a
            // terminator of its own. One call per unit lets the converter work as it does when
            // keys are pressed one after the other.
            const uint16_t typed[2] = {unit, 0};
            multi_lang_hiragana_QueryAppendUTF16(typed);
        }
    }
    // Used only to size the buffer: three bytes for each converted or pending character and one
    // for the terminator, so two kana and one letter give 10 bytes.
    std::wstring whole = g_strJp + g_strEn2Jp;
    std::string line(3 * whole.size() + 1, '\0');
    // Any answer but 0 leaves the third field empty; the first two are still printed and the input
    // still counts as done.
    if (multi_lang_hiragana_get_input_string(&line[0], static_cast<unsigned>(line.size())) != 0)
        line[0] = '\0';
    // Cuts the buffer at its terminator, since it was sized for the longest case.
    line.resize(std::strlen(line.c_str()));
    std::printf("%s\t%s\t%s\n", hiragana_utf8(g_strJp).c_str(), hiragana_utf8(g_strEn2Jp).c_str(), line.c_str());
    return true;
}

// Searches a Chinese keypad for one key string and prints its list.
bool search_chinese(const std::string& keys)
{
    // The units serve only to refuse bad text; the search itself gets the UTF-8 string.
    std::vector<uint16_t> units;
    if (!units_of(keys, &units)) {
        std::fprintf(stderr, "keypad-query: not UTF-8 text of the Basic Multilingual Plane: \"%s\"\n", keys.c_str());
        std::fputs("\n", stdout);
        return false;
    }
    char* list = nullptr;
    // Above 0 there is a list to print. 0 means no match and is a success with an empty line;
    // below 0 the line is empty too, but the input counts as failed.
    int words = multi_lang_match_chn(keys.c_str(), &list);
    // list is read only when there are words, as it starts out null. It is not freed here: main
    // has given the keypad a buffer for it.
    std::printf("%s\n", words > 0 ? list : "");
    return words >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    int status = 0;
    // Stops before any keypad is set up, so there is nothing to take down yet.
    if (!parse_args(argc, argv, &o, &status))
        return status;

    // parse_args has ruled out none, so the last case can only be traditional.
    int language = o.keypad == Keypad::kana         ? MULTI_LANG_JAPANESE
                   : o.keypad == Keypad::simplified ? MULTI_LANG_CHINESE_SIMPLIFIED
                                                    : MULTI_LANG_CHINESE_TRADITIONAL;
    // Success is the requested language coming back; any other answer ends the run.
    if (multi_lang_init(language) != language) {
        std::fputs("keypad-query: the keypad could not be set up\n", stderr);
        return 1;
    }
    // Declared out here because the Japanese instance is given a pointer into this vector, not a
    // copy made by the tool: it has to stay alive and unchanged until multi_lang_deinit.
    std::vector<char> image;
    std::string error;
    // Has to follow multi_lang_init, since it unloads the instance made there and puts its own in
    // the same handle. A failure still takes the keypad down before leaving.
    if (!o.image.empty() && !load_japanese_image(o.image, &image, &error)) {
        std::fprintf(stderr, "keypad-query: %s\n", error.c_str());
        multi_lang_deinit();
        return 1;
    }
    // As the player does: the list goes to a scratch buffer of the tool's own.
    static char common[MULTI_LANG_COMMON_BUFFER_BYTES];
    // The buffer is static, so it stays valid for as long as the keypad may hold its address.
    multi_lang_set_common_buffer(common, sizeof(common));
    auto one = [&](const std::string& input) {
        return o.keypad == Keypad::kana ? type_kana(input) : search_chinese(input);
    };
    bool ok = true;
    if (!o.batch) {
        ok = one(o.input);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Lines from a file with CRLF ends keep their "\r" after getline; left in, it would be
            // typed as a character.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // one(line) stands on the left so that it runs even after a failure: if input 2 is
            // refused, input 3 is still typed and printed, and the exit status is 1 all the same.
            ok = one(line) && ok;
        }
    }
    std::fflush(stdout);
    multi_lang_deinit();
    return ok ? 0 : 1;
}
