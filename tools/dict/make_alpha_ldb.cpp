// make-alpha-ldb: writes an alphabetic main dictionary image from a UTF-8
// word list, one word per line, optionally followed by a tab and its
// frequency (0..2047); without one a word gets 1 + (CRC-32 of its UTF-8)
// mod 2047. The output is the same for the same input and options.
#include "tools/dict/alpha_ldb.h"
#include "tools/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Turns the command line and a word list into one dictionary image held in memory, then writes it
// out. main gathers the options into an AlphaSource, read_words appends the list's words to it,
// alpha_ldb_write turns it into bytes, and ftd_write_file stores them. Nothing is read until the
// options have passed their checks, and the output is not touched until the image is complete.
// Exit status 2 means a bad command line, 1 a failure with the input, the image or the output.
const char kProgram[] = "make-alpha-ldb";

void usage(FILE* to)
{
    std::fputs("Usage: make-alpha-ldb [OPTION]... WORDLIST OUTPUT\n"
               "Writes an alphabetic dictionary image (\"FTD\", kind 1) of the words in WORDLIST\n"
               "(UTF-8, one per line, optionally \"word<TAB>frequency\") to OUTPUT, replacing it.\n"
               "Words of 2 to 31 letters are kept, the others dropped.\n"
               "\n"
               "  -l, --language N          the image's language id (required)\n"
               "      --no-case             store no case bits\n"
               "  -p, --punctuation CHARS   characters that may stand inside a word and that\n"
               "                            matching may skip\n"
               "  -k, --key CODE=SYMBOLS    a key of the keymap: CODE in hexadecimal (E000..E0FF),\n"
               "                            its symbols in order; may be repeated\n"
               "      --keymap-flags N      the keymap's flags word (default 0)\n"
               "  -v, --verbose             print how many words were kept and dropped\n"
               "  -h, --help                show this help and exit\n",
               to);
}

// The constant false lets the bool parsers report and give up in one return statement; main
// ignores it and picks the exit status itself.
bool fail(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return false;
}

// Accepts a text only if all of it is a number no greater than max; on failure *out keeps its old
// value.
bool parse_number(const std::string& text, int base, unsigned long max, unsigned long* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    // strtoul stops at the first character it cannot use, so "12x" leaves end at the x. It also
    // accepts a minus sign and wraps the value round, hence the test of the first character.
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > max)
        return false;
    *out = v;
    return true;
}

// Splits at the first equals sign, so "E032=abc" gives code 0xE032 with symbols abc, and a later
// equals sign counts as a symbol. *key is set only on success.
bool parse_key(const std::string& arg, std::pair<uint16_t, std::u16string>* key)
{
    size_t eq = arg.find('=');
    unsigned long code = 0;
    if (eq == std::string::npos || !parse_number(arg.substr(0, eq), 16, 0xFFFF, &code) || code < 0xE000 ||
        code > 0xE0FF)
        return fail("a key is CODE=SYMBOLS with CODE in E000..E0FF: \"" + arg + "\"");
    std::u16string symbols;
    if (!ftd_utf16(arg.substr(eq + 1), &symbols) || symbols.empty() || symbols.size() > 31)
        return fail("a key's symbols are 1 to 31 UTF-8 characters: \"" + arg + "\"");
    *key = {static_cast<uint16_t>(code), symbols};
    return true;
}

// Stops at the first bad line, leaving the words before it in *words. Word length is not checked
// here and duplicates are kept, in file order.
bool read_words(const std::string& path, std::vector<AlphaWord>* words)
{
    std::string bytes;
    if (!read_whole_file(kProgram, path, &bytes))
        return false;
    std::istringstream in(std::move(bytes));
    std::string line;
    // Blank lines are counted too, so the number in a message matches the line in the file.
    for (size_t number = 1; std::getline(in, line); ++number) {
        // getline leaves the carriage return of a CRLF ending, which would otherwise make the
        // frequency fail to parse.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        AlphaWord w;
        size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            unsigned long freq = 0;
            // The whole rest of the line must be the number: a second tab, or nothing after the
            // first, is an error.
            if (!parse_number(line.substr(tab + 1), 10, 2047, &freq))
                return fail(path + ":" + std::to_string(number) + ": a frequency is 0 to 2047");
            w.freq = static_cast<int>(freq);
            // Cuts the line back to the word, which must wait until the frequency has been taken
            // from it.
            line.resize(tab);
        }
        if (!ftd_utf16(line, &w.text))
            return fail(path + ":" + std::to_string(number) + ": not UTF-8 of 16-bit characters");
        words->push_back(std::move(w));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    AlphaSource source;
    source.description = "alphabetic dictionary";
    bool have_language = false;
    bool verbose = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument whatever it looks like, even one starting with a dash, and moves
        // i past it so the loop does not see it again.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: %s needs a value\n", kProgram, name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg == "-l" || arg == "--language") {
            unsigned long language = 0;
            if (!parse_number(value("--language"), 10, 0x7FFFFFFF, &language)) {
                fail("a language id is a number");
                return 2;
            }
            source.language = static_cast<uint32_t>(language);
            // Kept as a separate flag because 0 is accepted as a language id.
            have_language = true;
        } else if (arg == "--no-case") {
            source.case_bits = false;
        } else if (arg == "-p" || arg == "--punctuation") {
            if (!ftd_utf16(value("--punctuation"), &source.punctuation) || source.punctuation.size() > 127) {
                fail("punctuation is at most 127 UTF-8 characters");
                return 2;
            }
        } else if (arg == "-k" || arg == "--key") {
            std::pair<uint16_t, std::u16string> key;
            if (!parse_key(value("--key"), &key))
                return 2;
            source.keys.push_back(key);
        } else if (arg == "--keymap-flags") {
            unsigned long flags = 0;
            // Base 0 lets the prefix choose: 16, 0x10 and 020 all give the same flags.
            if (!parse_number(value("--keymap-flags"), 0, 0xFFFFFFFF, &flags)) {
                fail("the keymap flags are a number");
                return 2;
            }
            source.keymap_flags = static_cast<uint32_t>(flags);
        } else if (arg == "-v" || arg == "--verbose") {
            verbose = true;
        } else if (arg == "--") {
            // Uses up all remaining arguments, which ends the outer loop as well; names starting
            // with a dash can be given this way.
            for (++i; i < argc; ++i)
                operands.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "%s: unknown option \"%s\"\n", kProgram, arg.c_str());
            usage(stderr);
            return 2;
        } else {
            // A lone "-" also lands here, as an ordinary name.
            operands.push_back(arg);
        }
    }
    if (operands.size() != 2 || !have_language) {
        fail(!have_language ? "no --language given" : "needs WORDLIST and OUTPUT");
        usage(stderr);
        return 2;
    }
    // Counts each --key given, so repeating a code uses up another place.
    if (source.keys.size() > 128) {
        fail("a keymap holds at most 128 keys");
        return 2;
    }
    if (!read_words(operands[0], &source.words))
        return 1;
    AlphaStats stats;
    std::string image;
    try {
        // A throw here ends the run before the output is opened, so an existing file stays as it
        // was.
        image = alpha_ldb_write(source, &stats);
    } catch (const std::exception& e) {
        fail(operands[0] + ": " + e.what());
        return 1;
    }
    if (!ftd_write_file(kProgram, operands[1], image))
        return 1;
    if (verbose)
        std::printf("%zu words kept, %zu dropped, %zu bytes\n", stats.kept, stats.dropped, image.size());
    return 0;
}
