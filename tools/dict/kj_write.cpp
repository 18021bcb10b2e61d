// kj-write: writes a KJ dictionary image from a listing.
#include "tools/dict/kj_writer.h"
#include "tools/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: kj-write [OPTION...] KIND LISTING OUT\n"
    "Writes the KJ dictionary image of a listing (- reads standard input).\n"
    "KIND is basic, queue, next, rule or container. A word listing has one word\n"
    "a line, tab-separated: reading, notation, fore, rear, value 0-63 and flags\n"
    "(k katakana, c continued, or -); a rule listing has the lines \"fore F\",\n"
    "\"rear R\", \"special INDEX VALUE\" and \"connect REAR FORE\"; a container\n"
    "listing (the Japanese engine's image around KJ images) has the lines\n"
    "\"slot N FILE\" and \"rule N FILE\" (N 0..19), FILEs relative to the listing.\n"
    "\n"
    "basic:  --type N (0..5, default 0)  --no-readings  --raw-readings\n"
    "        --single-codes  --root-split N  --low-flags N (0..3)\n"
    "        --after-stems BYTES (zero bytes after the stem area)\n"
    "queue:  --type N (0x20002 or 0x80030000)  --capacity N  --entry-size N\n"
    "        --oldest N\n"
    "next:   --raw-readings\n"
    "\n"
    "Exit status: 0 written, 1 the listing or the image failed, 2 bad arguments.\n";

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. On false, out is
// left as it was.
bool number(const char* text, unsigned long max, unsigned long* out)
{
    char* end = nullptr;
    // strtoul reports overflow only through errno and does not clear an older value.
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 0);
    // strtoul would accept "-1" and wrap it to a huge number, hence the test for the sign; the end
    // tests refuse empty text and trailing characters.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > max)
        return false;
    *out = v;
    return true;
}

// Returns the exit status, so that main can return the call itself.
int usage_error(const std::string& what)
{
    std::fprintf(stderr, "kj-write: %s\n%s", what.c_str(), kUsage);
    return 2;
}

std::string read_image(const std::string& path)
{
    // Failures are thrown as std::invalid_argument, which main catches around the writers and
    // turns into exit status 1.
    std::string bytes;
    if (int error = read_whole_file(path, &bytes); error != 0)
        throw std::invalid_argument(path + ": " + std::strerror(error));
    // The container takes no bytes for a slot left empty: a file named for
    // one must hold its image.
    if (bytes.empty())
        throw std::invalid_argument(path + ": empty, no KJ image");
    return bytes;
}

// The lines "slot N FILE" and "rule N FILE"; FILEs are taken relative to
// the listing's folder (the current one for standard input).
std::string container(std::istream& in, const std::string& listing)
{
    // Keeps the slash: "a/list.txt" gives "a/". A listing without a slash leaves it empty, and the
    // FILEs are then opened relative to the current folder.
    std::string dir;
    size_t slash = listing.rfind('/');
    if (listing != "-" && slash != std::string::npos)
        dir = listing.substr(0, slash + 1);
    // A slot that no line names stays empty and is skipped by the container writer. A second line
    // for the same N replaces the first.
    std::vector<std::string> slots(20), rules(20);
    std::string line;
    // Counts blank and comment lines too, so the number in a message is the line's place in the
    // listing.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string what, file, rest;
        long n = -1;
        fields >> what >> n >> file;
        // Reading into rest succeeds only when a fourth field is there, which is refused; a FILE
        // name therefore cannot contain blanks.
        if (fields.fail() || (fields >> rest) || n < 0 || n > 19 || (what != "slot" && what != "rule"))
            throw std::invalid_argument("line " + std::to_string(number) + ": not \"slot N FILE\" or \"rule N FILE\"");
        (what == "slot" ? slots : rules)[n] = read_image(file[0] == '/' ? file : dir + file);
    }
    return kj_write_japanese_container(slots, rules);
}

}  // namespace

int main(int argc, char** argv)
{
    KjBasicOptions basic;
    KjQueueOptions queue;
    KjNextOptions next;
    // Tells "--type 0" from no --type at all: a queue keeps the default of its own options unless
    // a type was given.
    bool type_given = false;
    unsigned long type = 0;
    int i = 1;
    // Stops at the first argument that does not begin with "--". Options must therefore stand
    // before KIND, and "-" remains usable as LISTING.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        std::string opt = argv[i];
        if (opt == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (opt == "--") {
            ++i;
            break;
        }
        unsigned long v = 0;
        // Reads the option's value into v and steps over it only on success. The && at the calls
        // runs it just for the option that matched; a bad value falls through to the final usage
        // error.
        auto value = [&](unsigned long max) {
            if (i + 1 >= argc || !number(argv[i + 1], max, &v))
                return false;
            ++i;
            return true;
        };
        if (opt == "--no-readings") {
            basic.readings_in_stems = false;
        } else if (opt == "--raw-readings") {
            // KIND is not known yet, so the choice is stored for both kinds that have a reading
            // table.
            basic.reading_table = false;
            next.reading_table = false;
        } else if (opt == "--single-codes") {
            basic.multi_code = false;
        } else if (opt == "--type" && value(0xFFFFFFFF)) {
            type_given = true;
            type = v;
        } else if (opt == "--root-split" && value(255)) {
            basic.root_split = static_cast<int>(v);
        } else if (opt == "--low-flags" && value(3)) {
            basic.low_flags = static_cast<uint8_t>(v);
        } else if (opt == "--after-stems" && value(1u << 24)) {
            // At most 16 MiB of zeros.
            basic.after_stems.assign(v, '\0');
        } else if (opt == "--capacity" && value(0xFFFF)) {
            queue.capacity = static_cast<uint32_t>(v);
        } else if (opt == "--entry-size" && value(0xFFFF)) {
            queue.entry_size = static_cast<uint32_t>(v);
        } else if (opt == "--oldest" && value(0xFFFF)) {
            queue.oldest = static_cast<uint32_t>(v);
        } else {
            return usage_error("bad option \"" + opt + "\" or its value");
        }
    }
    if (argc - i != 3)
        return usage_error("KIND, LISTING and OUT are needed");
    std::string kind = argv[i], listing = argv[i + 1], out = argv[i + 2];

    std::istringstream file;
    std::istream* in = &std::cin;
    if (listing != "-") {
        std::string bytes;
        if (!read_whole_file("kj-write", listing, &bytes))
            return 1;
        file.str(std::move(bytes));
        in = &file;
    }
    std::string image;
    // The whole image is made before OUT is opened, so a bad listing leaves an existing OUT as it
    // was.
    try {
        if (kind == "basic") {
            basic.type = static_cast<uint32_t>(type);
            image = kj_write_basic(kj_read_listing(*in), basic);
        } else if (kind == "queue") {
            // Only an explicit --type replaces the queue's own default; kj_write_queue checks
            // whether the value is allowed.
            if (type_given)
                queue.type = static_cast<uint32_t>(type);
            image = kj_write_queue(kj_read_listing(*in), queue);
        } else if (kind == "next") {
            image = kj_write_next(kj_read_listing(*in), next);
        } else if (kind == "rule") {
            image = kj_write_rule(kj_read_rule(*in));
        } else if (kind == "container") {
            image = container(*in, listing);
        } else {
            return usage_error("unknown KIND \"" + kind + "\"");
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "kj-write: %s: %s\n", listing.c_str(), e.what());
        return 1;
    }
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(image.data(), static_cast<std::streamsize>(image.size()));
    // Closed before the test, because buffered bytes may fail to reach the file only at this
    // point.
    o.close();
    if (!o) {
        std::fprintf(stderr, "kj-write: %s: cannot write\n", out.c_str());
        return 1;
    }
    return 0;
}
