// Host tool: reads the player's own files (device paths under KQ_ROOT) with
// the metadata reader and prints each record on standard output, one
// "NAME VALUE" line per field in the record's order, then an empty line:
//
//   path, result, then every field; picture_tree as one line per node
//   "picture I TYPE FORMAT OFFSET SIZE MEMORY CRC", the lyric locations as
//   "ENC OFFSET SIZE", flac_cuesheet as "none" or its track count followed by
//   "flac_track" and "flac_index" lines; with --cache also disc_text,
//   year_text and lyric_mask.
//
// Texts are printed as their UTF-8 bytes with "\" as "\\" and control bytes
// as "\xhh". Exit status 0 when every read gave 1, 1 otherwise, 2 for bad
// arguments.
#include "library/metadata/mdp_metadata.h"
#include "system/base/device_path.h"
#include "system/scenario/scn_hooks.h"
#include "system/base/owned.h"
#include "tools/whole_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kDefaultFlags = 0x157;  // everything but the picture bytes

struct Options {
    std::string charset = "CP1252";
    uint32_t flags = kDefaultFlags;
    bool cache = false;
    bool help = false;
    std::vector<std::string> files;
};

constexpr const char kUsage[] = "usage: tags [--charset NAME] [--flags N] [--cache] FILE...\n";

constexpr const char kHelp[] =
    "Reads each FILE (a device path under KQ_ROOT) with the player's metadata\n"
    "reader and prints its record, one \"NAME VALUE\" line per field, then an\n"
    "empty line.\n"
    "\n"
    "  --charset NAME  code page of ID3 and other single-byte text (CP1252)\n"
    "  --flags N       read flags, decimal or 0x... (0x157: all but picture bytes)\n"
    "  --cache         read through the current song's cache instead\n"
    "  -h, --help      show this help\n"
    "\n"
    "The \"result\" line:\n"
    "   1   read (the record holds what the file's tags gave, possibly nothing)\n"
    "   0   empty file\n"
    "  -1   the file cannot be found or its size not had, or general failure\n"
    "  -10  the file could not be opened, read or positioned\n"
    "  -11  out of memory\n"
    "  -12  damaged or invalid data for its format (fields before the damage kept)\n"
    "  -13  no reader for the file's extension, or content of a kind not read\n"
    "With --cache, 1 when the cache gave a record, else 0.\n"
    "\n"
    "Exit status: 0 every read gave 1, 1 otherwise, 2 bad arguments.\n";

int usage(const char* message)
{
    // Gives 2, the status for bad arguments, so callers can return its result directly.
    std::fprintf(stderr, "tags: %s\n%s", message, kUsage);
    return 2;
}

// A code page that iconv cannot convert from would leave every such text empty.
bool charset_known(const std::string& name)
{
    // The descriptor is opened only as a test. iconv_open reports failure as (iconv_t)-1, not as a
    // null pointer.
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

bool parse_number(const char* text, uint32_t* value)
{
    // strtoull would take "-1" and wrap it into a huge number, so a leading minus is refused
    // first.
    if (text == nullptr || *text == '\0' || *text == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 reads "0x157" as hexadecimal and "010" as octal 8. errno has to be cleared before,
    // since strtoull sets it on overflow but does not reset it. A text without digits leaves end
    // at its first character and so fails the next test.
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// 0 with the options filled, else the exit status for bad arguments.
int parse_arguments(int argc, char** argv, Options* options)
{
    // Options and files may be mixed in any order. Help ends the parsing at once, so "-h" needs no
    // FILE and hides errors after it.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options->help = true;
            return 0;
        } else if (arg == "--charset") {
            if (++i >= argc || argv[i][0] == '\0')
                return usage("--charset needs a name");
            if (!charset_known(argv[i]))
                return usage((std::string("unknown character set ") + argv[i]).c_str());
            options->charset = argv[i];
        } else if (arg == "--flags") {
            if (++i >= argc || !parse_number(argv[i], &options->flags))
                return usage("--flags needs a number (decimal or 0x...)");
        } else if (arg == "--cache") {
            options->cache = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this branch and counts as a file. A file name that
            // begins with "-" has to be given with a folder in front, such as "./-a.mp3".
            return usage(("unknown option " + arg).c_str());
        } else {
            options->files.push_back(arg);
        }
    }
    if (options->files.empty())
        return usage("no FILE given");
    return 0;
}

std::string escaped(const char* text)
{
    // Keeps each value on its own line: a newline becomes \x0a, and as a real backslash is doubled
    // the output can be turned back without doubt. The text must not be null.
    std::string out;
    // Read as unsigned, or UTF-8 bytes from 0x80 up would be negative where char is signed and
    // would pass for control bytes.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        if (*p == '\\') {
            out += "\\\\";
        } else if (*p < 0x20 || *p == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

uint32_t crc32_update(uint32_t crc, const unsigned char* bytes, size_t n)
{
    // Works on the bare register: the caller starts with all ones and inverts at the end, so a
    // long picture can go through in blocks.
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, which applies the
        // polynomial without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// CRC-32 (as zlib's) of the picture's bytes: its copy in memory, else the
// bytes at its offset in the file; "-" when the file holds fewer.
std::string picture_crc(const std::string& path, const mdp_picture_entry* node)
{
    char text[9];
    if (node->data != nullptr) {
        std::snprintf(text, sizeof text, "%08x", ~crc32_update(0xFFFFFFFFu, node->data, node->image_size));
        return text;
    }
    unique_file fp(std::fopen(kq_device_path(path).c_str(), "rb"));
    if (!fp || fseeko(fp.get(), static_cast<off_t>(node->file_offset), SEEK_SET) != 0)
        return "-";
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t left = node->image_size;
    unsigned char buffer[65536];
    // A picture of size 0 skips the loop and gives 00000000, the inverse of the starting value. A
    // short read ends in "-" rather than in the CRC of a part.
    while (left > 0) {
        size_t want = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
        size_t got = std::fread(buffer, 1, want, fp.get());
        if (got != want)
            return "-";
        crc = crc32_update(crc, buffer, got);
        left -= got;
    }
    std::snprintf(text, sizeof text, "%08x", ~crc);
    return text;
}

void print_text(const char* name, const char* value) { std::printf("%s %s\n", name, escaped(value).c_str()); }

void print_lyrics(const char* name, const mdp_lyrics_location& where)
{
    std::printf("%s %" PRId32 " %" PRIu32 " %" PRId32 "\n", name, where.encoding, where.offset, where.size);
}

void print_record(const std::string& path, const mdp_audio_metadata& r)
{
    // Knows nothing of the read's result, so after a failed read it prints what the record then
    // holds.
    std::printf("file_type %" PRId32 "\n", r.file_type);
    std::printf("file_size %" PRIu32 "\n", r.file_size);
    print_text("title", r.title);
    print_text("artist", r.artist);
    print_text("album", r.album);
    print_text("genre", r.genre);
    print_text("composer", r.composer);
    std::printf("disc %" PRIu32 "\n", r.disc);
    std::printf("track %" PRIu32 "\n", r.track);
    std::printf("year %" PRId32 "\n", r.year);
    std::printf("cuesheet_offset %" PRIu32 "\n", r.cuesheet_offset);
    std::printf("cuesheet_size %" PRIu32 "\n", r.cuesheet_size);
    std::printf("picture_count %" PRId32 "\n", r.picture_count);
    std::printf("picture_is_encoded %" PRId32 "\n", r.picture_is_encoded);
    std::printf("picture_total_size %" PRIu32 "\n", r.picture_total_size);
    int i = 0;
    // Follows the next links as a flat list; i counts the nodes seen, independent of
    // picture_count, so a difference between the two shows in the output.
    for (const mdp_picture_entry* p = r.picture_tree; p != nullptr; p = p->next, ++i)
        std::printf("picture %d %" PRIu32 " %" PRId32 " %" PRIu32 " %" PRIu32 " %d %s\n", i, p->image_type,
                    p->image_format, p->file_offset, p->image_size, p->data != nullptr ? 1 : 0,
                    picture_crc(path, p).c_str());
    print_lyrics("sync_lyrics", r.sync_lyrics);
    print_lyrics("unsync_lyrics", r.unsync_lyrics);
    std::printf("bits %" PRId32 "\n", r.bits);
    std::printf("channels %" PRIu32 "\n", r.channels);
    std::printf("sampling_rate %" PRIu32 "\n", r.sampling_rate);
    std::printf("bit_rate %" PRIu32 "\n", r.bit_rate);
    std::printf("total_time %" PRIu32 "\n", r.total_time);
    std::printf("frames %" PRIu32 "\n", r.frames);
    std::printf("vbr %" PRId32 "\n", r.vbr);
    // Either pointer may be null, and both cases print "none". The cue sheet lines are the last of
    // the record, so returning here leaves nothing out.
    const mdp_flac_cuesheet* cue = r.flac_cuesheet != nullptr ? r.flac_cuesheet->cuesheet : nullptr;
    if (cue == nullptr) {
        std::printf("flac_cuesheet none\n");
        return;
    }
    std::printf("flac_cuesheet %" PRId32 "\n", cue->track_count);
    // The counts alone are not relied on: a null track or index array prints no lines even when
    // its count is above 0.
    for (int32_t t = 0; cue->tracks != nullptr && t < cue->track_count; ++t) {
        const mdp_flac_cuesheet_track& track = cue->tracks[t];
        std::printf("flac_track %d %" PRIu64 " %u %" PRId32 " %u\n", t, track.offset, track.number, track.track_type,
                    track.index_count);
        for (int j = 0; track.indexes != nullptr && j < track.index_count; ++j)
            std::printf("flac_index %d %d %" PRIu64 " %u\n", t, j, track.indexes[j].offset, track.indexes[j].number);
    }
}

// delete frees the struct but follows none of its raw pointers, such as the pictures and the FLAC
// cue sheet, so the reader's own reset runs first.
struct RecordDeleter {
    void operator()(mdp_audio_metadata* r) const
    {
        mdp_audio_init_metadata(r);
        delete r;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    SCN_HOOKS_register();
    // A relative FILE is the user's host path, beside the working directory.
    kq_device_path_keep_relative();
    Options options;
    int bad = parse_arguments(argc, argv, &options);
    if (bad != 0)
        return bad;
    if (options.help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    // Opened only after the arguments proved good; from here on control runs to mdp_close() at the
    // end without an early return.
    mdp_open(options.charset.c_str());
    bool all_read = true;
    // One record serves all files. The () value-initialises it, so the first reset does not meet
    // pointers of random content.
    std::unique_ptr<mdp_audio_metadata, RecordDeleter> record(new mdp_audio_metadata());
    mdp_audio_init_metadata(record.get());
    for (const std::string& path : options.files) {
        std::printf("path %s\n", escaped(path.c_str()).c_str());
        // A FILE that cannot be read at all is said in words; its record
        // follows as the reader gives it.
        if (int error = file_read_error(kq_device_path(path)); error != 0)
            std::fprintf(stderr, "tags: %s: %s\n", path.c_str(), std::strerror(error));
        if (options.cache) {
            bool cached = false;
            {
                // The mutex is held until the last print, because the record printed belongs to
                // the cache and is not a copy.
                std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
                const mdp_audio_metadata* record_of_cache = mdp_cached_metadata_read(path.c_str());
                cached = record_of_cache != nullptr;
                std::printf("result %d\n", cached ? 1 : 0);
                if (cached) {
                    print_record(path, *record_of_cache);
                    print_text("disc_text", mdp_cached_metadata_get_disc_num_str());
                    print_text("year_text", mdp_cached_metadata_get_year_str());
                }
            }
            if (cached) {
                // The lyric read runs with the mutex released. Only the mask it returns is
                // printed; the array handed to it is not.
                int32_t words[6];
                std::printf("lyric_mask %d\n", mdp_cached_metadata_read_lyrics(path.c_str(), words));
            } else {
                all_read = false;
            }
        } else {
            // Reset before every read, so that nothing of the previous file shows up in this one's
            // lines.
            mdp_audio_init_metadata(record.get());
            int result = mdp_audio_read_metadata(path.c_str(), 0, options.flags, record.get());
            std::printf("result %d\n", result);
            print_record(path, *record);
            // Stricter than an error test: 0 for an empty file also turns the exit status to 1.
            if (result != 1)
                all_read = false;
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    mdp_cached_metadata_clear();
    mdp_close();
    return all_read ? 0 : 1;
}
