// Host tool: what the UI would get as album art, written as PNG files. The
// FILEs (the player's own paths under KQ_ROOT, on /nand2 or /sd) are entered
// in the file database and become the music play list;
// for each position n the pseudo files "n.MU0" and "n.BL0" go through the UI
// host's four calls (check, validity, size, decode) and their RGB565 pixels,
// widened by bit replication, are written as "DIR/n.MU0.png" and
// "DIR/n.BL0.png". With --cache the library build's cache job runs for the
// track's first picture (album id n) on the album-art cache thread, and the
// album image is served as "n.AB1" into "DIR/AB_n.AB1.png".
//
// One line per image, "NAME WIDTH HEIGHT ok|missing". Exit status 0, 1 when a
// picture is missing, 2 for bad arguments.
#include "library/art/albumart.h"
#include "library/db/db.h"
#include "tools/tag_db_fill.h"
#include "library/metadata/mdp_metadata.h"
#include "library/browse/plist.h"
#include "system/base/message_queue.h"
#include "library/art/albumart_cache_thread.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_hooks.h"
#include "system/base/owned.h"
#include "system/base/device_path.h"
#include "tools/play_list_of_files.h"
#include "tools/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <png.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    int box = 300;
    int blur_width = 300;
    int blur_height = 300;
    int index = 0;
    bool cache = false;
    bool help = false;
    std::string out_dir;
    std::vector<std::string> files;
};

constexpr const char kUsage[] = "usage: albumart [--box N] [--blur WxH] [--index I] [--cache] -o DIR FILE...\n";

constexpr const char kHelp[] =
    "Writes what the UI would get as album art for each FILE (a device path under\n"
    "KQ_ROOT) as PNG files in DIR: n.MU0.png and n.BL0.png for play-list position n,\n"
    "and with --cache the cached album image AB_n.AB1.png.\n"
    "\n"
    "  --box N       box of the plain image, 20 to 1024 (300)\n"
    "  --blur WxH    size of the blurred background image, 20 to 1024 each (300x300)\n"
    "  --index I     embedded picture to serve, 0 to 6 (0)\n"
    "  --cache       also run the library build's cache job and serve its image\n"
    "  -o DIR        existing folder to write the PNG files into\n"
    "  -h, --help    show this help\n"
    "\n"
    "Prints one line per image, \"NAME WIDTH HEIGHT ok|missing\".\n"
    "Exit status: 0 all served, 1 a FILE unreadable or a picture missing or not\n"
    "written, 2 bad arguments.\n";

int usage(const char* message)
{
    std::fprintf(stderr, "albumart: %s\n%s", message, kUsage);
    return 2;
}

bool parse_int(const char* text, int* value)
{
    if (text == nullptr || *text == '\0')
        return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < -1000000 || v > 1000000)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// "" when the options are usable, else what is wrong.
std::string parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "-h" || a == "--help") {
            o->help = true;
            return "";
        } else if (a == "--box") {
            if (!parse_int(next, &o->box))
                return "--box needs a number";
            ++i;
        } else if (a == "--blur") {
            int w = 0, h = 0;
            char tail = 0;
            if (next == nullptr || std::sscanf(next, "%dx%d%c", &w, &h, &tail) != 2)
                return "--blur needs WIDTHxHEIGHT";
            o->blur_width = w;
            o->blur_height = h;
            ++i;
        } else if (a == "--index") {
            if (!parse_int(next, &o->index))
                return "--index needs a number";
            ++i;
        } else if (a == "--cache") {
            o->cache = true;
        } else if (a == "-o") {
            if (next == nullptr || *next == '\0')
                return "-o needs a folder";
            o->out_dir = next;
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + a;
        } else {
            o->files.push_back(a);
        }
    }
    if (o->out_dir.empty())
        return "no output folder (-o DIR)";
    struct stat st{};
    if (::stat(o->out_dir.c_str(), &st) != 0)
        return "cannot use output folder " + o->out_dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "output " + o->out_dir + " is not a folder";
    if (::access(o->out_dir.c_str(), W_OK) != 0)
        return "cannot write into " + o->out_dir + ": " + std::strerror(errno);
    if (o->files.empty())
        return "no files";
    // The movie's own bounds for the boxes.
    if (set_state_album_art_size(0, o->box, o->box) != 0 || set_state_album_art_size(3, o->box, o->box) != 0)
        return "--box must be 20 to 1024";
    if (set_state_album_art_size(1, o->blur_width, o->blur_height) != 0)
        return "--blur sizes must be 20 to 1024";
    if (kq_image_set_albumart_index(o->index) < 0)
        return "--index must be 0 to 6";
    return "";
}

// RGB565 little-endian pixels as an 8-bit RGB PNG, each channel widened by
// repeating its high bits.
bool write_png(const std::string& path, const std::string& rgb565, int width, int height)
{
    unique_file out(std::fopen(path.c_str(), "wb"));
    if (!out) {
        std::fprintf(stderr, "albumart: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = (static_cast<size_t>(y) * width + x) * 2;
            const unsigned v = static_cast<unsigned char>(rgb565[i]) | static_cast<unsigned char>(rgb565[i + 1]) << 8;
            const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            row[static_cast<size_t>(x) * 3] = static_cast<unsigned char>(r << 3 | r >> 2);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<unsigned char>(g << 2 | g >> 4);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<unsigned char>(b << 3 | b >> 2);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// One pseudo name through the host's calls, written as DIR/FILE; true when
// the picture was delivered.
bool serve(const std::string& name, const std::string& file, const std::string& dir)
{
    int kind = 4, found = 0, reused = 0;
    uint16_t w = 0, h = 0;
    bool ok = false;
    KQ_FILE* handle = kq_image_flash_check_file(name.c_str(), &kind, &found, &reused);
    if (handle != nullptr && reused == 0 && kq_image_flash_check_image_valid(handle, kind) == 0) {
        KQ_fclose(handle);
        handle = nullptr;
    }
    if (handle != nullptr && kq_image_flash_get_image_size(name.c_str(), &w, &h) == 1) {
        std::string pixels(static_cast<size_t>(w) * h * 2, '\0');
        ok = kq_image_flash_decode_image(reinterpret_cast<unsigned char*>(&pixels[0]), static_cast<int>(pixels.size())) ==
                 1 &&
             write_png(dir + "/" + file, pixels, w, h);
    }
    kq_image_info_reset();
    if (!ok)
        w = h = 0;
    std::printf("%s %d %d %s\n", file.c_str(), w, h, ok ? "ok" : "missing");
    return ok;
}

// The tag scan's job for a track's first picture, as the library build posts it.
void post_cache_job(const std::string& path, int album_id)
{
    mdp_audio_metadata record{};
    mdp_audio_init_metadata(&record);
    mdp_audio_read_metadata(path.c_str(), 0, 0x41, &record);
    const mdp_picture_entry* first = record.picture_tree;
    if (first != nullptr && record.picture_is_encoded != 1 &&
        (first->image_format == MDP_IMAGE_FORMAT_JPG || first->image_format == MDP_IMAGE_FORMAT_PNG))
        kq_image_make_rgb888_cache(path.c_str(), album_id, static_cast<int>(first->file_offset),
                                   static_cast<int>(first->image_size));
    mdp_audio_init_metadata(&record);
}

}  // namespace

int main(int argc, char** argv)
{
    SCN_HOOKS_register();
    Options options;
    const std::string problem = parse(argc, argv, &options);
    if (!problem.empty())
        return usage(problem.c_str());
    if (options.help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    mdp_open("CP1252");
    set_state_mode(0);
    // The root's library is built, as the player's: folder images come from
    // the file database.
    for (const std::string& f : options.files)
        if (f.rfind("/nand2/", 0) != 0 && f.rfind("/sd/", 0) != 0)
            return usage("a file is not on /nand2 or /sd");
    // A FILE that cannot be read is said before the build writes the root's library.
    for (const std::string& f : options.files)
        if (int error = file_read_error(kq_device_path(f)); error != 0) {
            std::fprintf(stderr, "albumart: %s: %s\n", f.c_str(), std::strerror(error));
            return 1;
        }
    // The build's trace lines are the player's: they go to standard error.
    std::fflush(stdout);
    const int out_fd = ::dup(1);
    ::dup2(2, 1);
    // A fresh tag database also empties the album image folder: opened
    // before the build and the cache jobs, as at the player's start-up.
    const int opened = play_list_open_tag_database();
    const int built = opened == 0 ? play_list_build_library() : -1;
    std::fflush(stdout);
    if (out_fd >= 0) {
        ::dup2(out_fd, 1);
        ::close(out_fd);
    }
    if (opened != 0) {
        std::fprintf(stderr, "albumart: the tag database of KQ_ROOT cannot be opened\n");
        return 1;
    }
    if (built != 0) {
        std::fprintf(stderr, "albumart: the library of KQ_ROOT cannot be built\n");
        return 1;
    }
    if (play_list_of_files(options.files) != static_cast<int>(options.files.size()))
        return usage("a file is not in the library of KQ_ROOT");

    bool all = true;
    const int count = static_cast<int>(options.files.size());
    for (int n = 0; n < count; ++n) {
        const std::string number = std::to_string(n);
        all = serve(number + ".MU0", number + ".MU0.png", options.out_dir) && all;
        all = serve(number + ".BL0", number + ".BL0.png", options.out_dir) && all;
    }
    if (options.cache) {
        std::vector<int> albums;
        Albumart_Cache_Thread_Init();
        for (int n = 0; n < count; ++n) {
            post_cache_job(options.files[static_cast<size_t>(n)], n);
            albums.push_back(n);
        }
        // Runs every queued job before it returns.
        Albumart_Cache_Thread_Wait_Destroy();
        if (tag_db_fill_album_list(albums) != count)
            return usage("the album list cannot be made");
        for (int n = 0; n < count; ++n) {
            const std::string number = std::to_string(n);
            all = serve(number + ".AB1", "AB_" + number + ".AB1.png", options.out_dir) && all;
        }
    }
    mdp_close();
    return all ? 0 : 1;
}
