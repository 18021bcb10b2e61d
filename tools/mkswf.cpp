// mkswf: writes a SWF movie for the player's UI engine from a line script
// ("EVENT: ACTION" per line), as FWS or, with -z, zlib-compressed CWS.
#include "tools/swf_write.h"
#include "tools/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: mkswf [-z] [-r FPS] [-f FRAMES] [-b RRGGBB] -o OUT.swf [SCRIPT]\n"
                 "Writes a SWF movie whose script tag holds SCRIPT (default: standard input).\n"
                 "  -z          compress the movie (CWS)\n"
                 "  -r FPS      frame rate (default 30)\n"
                 "  -f FRAMES   frame count (default 1)\n"
                 "  -b RRGGBB   background colour (default FFFFFF)\n"
                 "  -j ID FILE  a DefineBitsJPEG2 bitmap of a JPEG or MLS file\n"
                 "  -J ID FILE  the same with FF D9 FF D8 in front of the file's bytes\n"
                 "  -t ID FILE  JPEGTables and DefineBits of a JPEG cut into tables and image\n"
                 "  -a ID FILE ALPHA  a DefineBitsJPEG3 bitmap, ALPHA one byte a pixel\n"
                 "  -h, --help  this text\n");
}

// Takes the whole argument as one decimal number: "12x" stops at the x and is refused, and so is
// an empty string. It prints its own message and sets id only on success, so a caller just
// returns.
bool character_id(const char* text, int& id)
{
    char* end = nullptr;
    // Too many digits make strtol return the largest or smallest long, which the range test below
    // refuses.
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) {
        std::fprintf(stderr, "mkswf: character id %s is not in 0..65535\n", text);
        return false;
    }
    id = static_cast<int>(value);
    return true;
}

}  // namespace

// Options take effect from left to right, and image files are read and added during the parse, so
// a bad one ends the run before later arguments are looked at. The output is opened only once the
// movie is complete. Exit status is 2 for bad usage, 1 for a failed id, file or compression.
int main(int argc, char** argv)
{
    swf_write_options options;
    const char* out_path = nullptr;
    const char* script_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given last without its value matches no branch that needs one and ends in the
        // final else.
        bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "-z") {
            options.compressed = true;
        } else if (arg == "-r" && has_value) {
            // Text that doesn't start with a number gives 0 here, as with -f below, and the range
            // check after the loop refuses it.
            options.frame_rate = std::atof(argv[++i]);
        } else if (arg == "-f" && has_value) {
            options.frame_count = std::atoi(argv[++i]);
        } else if (arg == "-b" && has_value) {
            options.background = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16));
        } else if ((arg == "-j" || arg == "-J" || arg == "-t") && i + 2 < argc) {
            int id = 0;
            std::string image;
            if (!character_id(argv[i + 1], id) || !read_whole_file("mkswf", argv[i + 2], &image))
                return 1;
            if (arg == "-t" && !swf_add_tables_and_bits(options, id, image)) {
                std::fprintf(stderr, "mkswf: %s is not a JPEG file with a scan\n", argv[i + 2]);
                return 1;
            }
            if (arg != "-t")
                swf_add_jpeg2(options, id, (arg == "-J" ? std::string("\xFF\xD9\xFF\xD8", 4) : std::string()) + image);
            // i stays on the option until here because the messages above use argv[i + 2]; the
            // loop's own ++i then steps past FILE.
            i += 2;
        } else if (arg == "-a" && i + 3 < argc) {
            int id = 0;
            std::string image, alpha;
            if (!character_id(argv[i + 1], id) || !read_whole_file("mkswf", argv[i + 2], &image) ||
                !read_whole_file("mkswf", argv[i + 3], &alpha))
                return 1;
            if (!swf_add_jpeg3(options, id, image, alpha)) {
                std::fprintf(stderr, "mkswf: compression failed\n");
                return 1;
            }
            i += 3;
        } else if (arg == "-o" && has_value) {
            // A repeated -o replaces the earlier path.
            out_path = argv[++i];
        } else if (arg[0] != '-' && script_path == nullptr) {
            // Only one script is taken: a second plain argument falls through to the error below.
            script_path = argv[i];
        } else {
            std::fprintf(stderr, "mkswf: unknown or incomplete option %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    if (out_path == nullptr) {
        std::fprintf(stderr, "mkswf: no output file (-o OUT.swf)\n");
        return 2;
    }
    // The SWF header holds the rate as 8.8 fixed point and the frame count in 16 bits, hence these
    // limits.
    if (options.frame_rate <= 0 || options.frame_rate >= 256 || options.frame_count < 1 || options.frame_count > 65535) {
        std::fprintf(stderr, "mkswf: frame rate must be in (0, 256) and the frame count in 1..65535\n");
        return 2;
    }
    std::string script;
    if (script_path != nullptr) {
        if (!read_whole_file("mkswf", script_path, &script))
            return 1;
    } else {
        // Empty input sets the stream's fail bit, but str() still gives an empty script.
        std::stringstream in;
        in << std::cin.rdbuf();
        script = in.str();
    }
    std::string movie = swf_write_movie(script, options);
    // An empty movie signals failure; testing it before the open keeps an existing output file
    // from being truncated.
    if (movie.empty()) {
        std::fprintf(stderr, "mkswf: compression failed\n");
        return 1;
    }
    std::ofstream out(out_path, std::ios::binary);
    // A failed open leaves the stream in a failed state, so this one test covers it too.
    if (!out.write(movie.data(), static_cast<std::streamsize>(movie.size()))) {
        std::fprintf(stderr, "mkswf: cannot write %s: %s\n", out_path, std::strerror(errno));
        return 1;
    }
    return 0;
}
