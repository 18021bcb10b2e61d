/*
 * Turns pseudo names such as "12.MU0" into pixels for the UI, and writes the small album images
 * that two of the four kinds read back. A request opens a source, asks for its delivered size and
 * then decodes into the caller's buffer. These steps hand the file, format and sizes on through
 * the single record gKQImageInfo, so their order matters, and decoding empties the record again.
 * Play-list positions try an embedded picture before a folder image, while browser rows open their
 * album's cached file. Queued jobs make those cached files, decoding one picture to RGB888 behind
 * a small size header.
 */
#include "library/art/albumart.h"

#include "library/art/albumart_decode.h"
#include "library/art/albumart_scale.h"
#include "library/db/db.h"
#include "library/db/tag_db.h"
#include "library/metadata/mdp_metadata.h"
#include "library/browse/plist.h"
#include "system/base/device_path.h"
#include "system/hal/hal_storage.h"
#include "system/base/message_queue.h"
#include "system/base/path_size.h"
#include "system/settings/scn_state.h"
#include "system/base/number_text.h"
#include "system/settings/setting.h"
#include "system/base/owned.h"
#include "system/base/byte_order.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>

// Starts with no file and KQ_IMAGE_KIND_NONE, which has no row in kPseudoKinds, so a decode before
// any open returns 0.
KQ_IMAGE_INFO gKQImageInfo = {0, 0, 0, 0, 0, 0, KQ_IMAGE_KIND_NONE, 0, nullptr, {0}};

// The track whose pictures the arrays below hold; a request for another track goes to the metadata
// cache instead.
int gAlbumArt_db_index = 0;
int gAlbumArt_Count = 0;
int gAlbumArt_RawData_IsEnabled = 0;
// Owned malloc() blocks, taken over from the picture list in kq_image_store_albumart_info. Slots
// from gAlbumArt_Count upwards are null.
unsigned char* gAlbumArt_RawData[KQ_ALBUMART_MAX] = {};
int gAlbumArt_Offset[KQ_ALBUMART_MAX] = {};
int gAlbumArt_ImgSize[KQ_ALBUMART_MAX] = {};
// The picture the UI asks for, which can differ from the one served: gKQImageInfo.picture_index
// holds the latter.
int gAlbumArt_Index = 0;

namespace {

constexpr const char* kCacheFileFormat = "/nand2/System/.ALBUMIMG/AB_%d.AB1";
// Width and height, four little-endian bytes each; the RGB888 pixels follow directly.
constexpr int kCacheHeaderBytes = 8;
// Side of the cached album images.
constexpr int kCacheBox = 154;
// Below this much free space (KiB) on the user partition no image is cached.
constexpr int kCacheMinimumFreeKiB = 51200;
constexpr int kHighestAlbumArtIndex = 6;

struct KqFileCloser {
    void operator()(KQ_FILE* f) const { KQ_fclose(f); }
};
using File = std::unique_ptr<KQ_FILE, KqFileCloser>;

// Both the writer and the browser loader build the name here, so they agree on it: album 7 gives
// "/nand2/System/.ALBUMIMG/AB_7.AB1".
std::string cache_file_path(int album_id)
{
    char path[64];
    std::snprintf(path, sizeof path, kCacheFileFormat, album_id);
    return path;
}

// Only the width is asked for, because the callers treat the box as a square with this side.
int box_width(int kind)
{
    int width = 0;
    get_state_album_art_size(kind, &width, nullptr);
    return width;
}

// The picture header's size at lastfileoffset of the open record.
bool picture_size(KQ_FILE* file, int* width, int* height)
{
    const KQ_IMAGE_INFO& info = gKQImageInfo;
    // source_format is set by the loaders when a picture passes its format test; after a reset it
    // is 0, which ends in the false below.
    if (info.source_format == MDP_IMAGE_FORMAT_JPG)
        return kq_image_jpeg_get_size(file, info.lastfileoffset, width, height) == 1;
    if (info.source_format == MDP_IMAGE_FORMAT_PNG)
        return kq_image_png_get_size(file, info.lastfileoffset, width, height) == 1;
    return false;
}

// Size rules of the four kinds: the delivered size, or false.
bool fitted_picture_size(int kind, int* out_w, int* out_h)
{
    int w = 0, h = 0;
    if (!picture_size(gKQImageInfo.open_file, &w, &h))
        return false;
    const int box = box_width(kind);
    // A picture that already fills the box exactly keeps its size; any other is adjusted to the
    // box by its ratio.
    if (!(w == box && h == box))
        kq_image_common_adjust_size_by_ratio(box, &w, &h);
    *out_w = w;
    *out_h = h;
    return true;
}

// The picture's own size is read only to prove that its header is usable. The delivered size is
// the full box from the state, whatever the picture's ratio, since the decoder crops.
bool blurred_picture_size(int kind, int* out_w, int* out_h)
{
    int w = 0, h = 0;
    if (!picture_size(gKQImageInfo.open_file, &w, &h))
        return false;
    get_state_album_art_size(kind, out_w, out_h);
    return true;
}

// Checks the cached file before trusting its header, then fits the stored size into the box of
// this kind. The stored size goes to cache_width and cache_height, which decode_cache_image needs
// later.
bool cache_image_size(int kind, int* out_w, int* out_h)
{
    KQ_FILE* file = gKQImageInfo.open_file;
    unsigned char header[kCacheHeaderBytes];
    if (KQ_fseek(file, 0, SEEK_SET) != 0 || KQ_fread(header, 1, kCacheHeaderBytes, file) != kCacheHeaderBytes)
        return false;
    // The header fields are read as signed, so a value above INT32_MAX turns negative and is
    // refused with zero.
    const int32_t w = static_cast<int32_t>(le32(header)), h = static_cast<int32_t>(le32(header + 4));
    if (w <= 0 || h <= 0)
        return false;
    // Unsigned 64 bits hold any 31-bit w x h x 3 + 8: a damaged header must
    // not wrap into the file's real size.
    const uint64_t wanted = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3 + kCacheHeaderBytes;
    // The file's length has to match the header exactly: 154 x 100 needs 154 * 100 * 3 + 8 = 46208
    // bytes. A truncated file is refused here rather than during decoding.
    if (KQ_fseek(file, 0, SEEK_END) != 0)
        return false;
    const long size = KQ_ftell(file);
    KQ_fseek(file, kCacheHeaderBytes, SEEK_SET);
    if (size < 0 || static_cast<uint64_t>(size) != wanted)
        return false;
    gKQImageInfo.cache_width = w;
    gKQImageInfo.cache_height = h;
    const int box = box_width(kind);
    // The longer side gets the box and the shorter one is scaled and rounded down: 154 x 100 in a
    // box of 200 gives 200 x 129. A very flat image can round to 0, which
    // kq_image_flash_get_image_size refuses.
    if (w == h) {
        *out_w = box;
        *out_h = box;
    } else if (h < w) {
        *out_w = box;
        *out_h = static_cast<int>(static_cast<double>(box) * h / w);
    } else {
        *out_w = static_cast<int>(static_cast<double>(box) * w / h);
        *out_h = box;
    }
    return true;
}

// Reads the whole stored image into memory and resizes it into the buffer. It relies on
// cache_image_size having filled the stored size and kq_image_flash_get_image_size the output
// size.
int decode_cache_image(unsigned char* buffer)
{
    const KQ_IMAGE_INFO& info = gKQImageInfo;
    const size_t bytes = static_cast<size_t>(info.cache_width) * static_cast<size_t>(info.cache_height) * 3;
    // KQ_fread takes and returns the count as an int here, so a larger size could not be passed or
    // compared.
    if (bytes > static_cast<size_t>(INT32_MAX))
        return 0;
    std::unique_ptr<unsigned char, FreeDeleter> rgb(static_cast<unsigned char*>(std::malloc(bytes)));
    if (!rgb)
        return 0;
    KQ_fseek(info.open_file, kCacheHeaderBytes, SEEK_SET);
    if (KQ_fread(rgb.get(), 1, static_cast<int>(bytes), info.open_file) != static_cast<int>(bytes))
        return 0;
    image_resize_params params{};
    params.src_width = info.cache_width;
    params.src_height = info.cache_height;
    params.dst_width = info.out_width;
    params.dst_height = info.out_height;
    params.src = rgb.get();
    params.dst = buffer;
    kq_image_common_resize(&params);
    return 1;
}

// Decodes straight from the open file at the size agreed earlier; crop_blur 1 selects the cropped
// and blurred form. rgb888 stays 0, unlike in the cache writer, as the UI buffer has two bytes per
// pixel.
int decode_picture(unsigned char* buffer, int crop_blur)
{
    KQ_IMAGE_INFO& info = gKQImageInfo;
    KQ_fseek(info.open_file, info.lastfileoffset, SEEK_SET);
    // The decoder gets pointers to these copies, so nothing it writes there can alter the size
    // kept in the record.
    int32_t w = info.out_width, h = info.out_height;
    image_decode_request request{};
    request.crop_blur = crop_blur;
    request.file = info.open_file;
    request.width = &w;
    request.height = &h;
    request.pixels = buffer;
    if (info.source_format == MDP_IMAGE_FORMAT_JPG)
        return kq_image_jpeg_decode(&request);
    if (info.source_format == MDP_IMAGE_FORMAT_PNG)
        return kq_image_png_decode(&request);
    return 0;
}

int decode_fitted(unsigned char* buffer) { return decode_picture(buffer, 0); }
int decode_blurred(unsigned char* buffer) { return decode_picture(buffer, 1); }
int decode_cached(unsigned char* buffer) { return decode_cache_image(buffer); }

// The four pseudo-file kinds, in the order their extensions are compared.
struct PseudoKind {
    const char* extension;
    KQ_IMAGE_KIND kind;
    // Opens the source for the number in the name and fills the source fields of gKQImageInfo;
    // null when there is none.
    KQ_FILE* (*load)(int number);
    // Runs on the open record and gives the delivered size. It must succeed before decode, which
    // uses that size.
    bool (*size)(int kind, int* width, int* height);
    int (*decode)(unsigned char* buffer);
};

// Kinds that share functions still differ in their number, which picks the box size in
// get_state_album_art_size. A new kind needs a row here to be recognised at all.
constexpr PseudoKind kPseudoKinds[] = {
    {".MU0", KQ_IMAGE_KIND_MU0, kq_image_load_music_albumart, fitted_picture_size, decode_fitted},
    {".BL0", KQ_IMAGE_KIND_BL0, kq_image_load_music_albumart, blurred_picture_size, decode_blurred},
    {".AB0", KQ_IMAGE_KIND_AB0, kq_image_load_browser_cache, cache_image_size, decode_cached},
    {".AB1", KQ_IMAGE_KIND_AB1, kq_image_load_browser_cache, cache_image_size, decode_cached},
};

// Null for KQ_IMAGE_KIND_NONE, which is how callers notice an empty record.
const PseudoKind* kind_row(int kind)
{
    for (const PseudoKind& row : kPseudoKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

// The pseudo name's kind and number, or null for any other name.
const PseudoKind* parse_pseudo_name(const char* name, int* number)
{
    // In any other mode no name counts as a pseudo name, so check_file reports found 0 for it.
    if (get_state_mode() != 0)
        return nullptr;
    const size_t length = strnlen(name, KQ_PATH_BYTES);
    // Five characters are the minimum: one digit and a four-character extension. The upper bound
    // also refuses a name with no NUL within KQ_PATH_BYTES.
    if (length < 5 || length >= KQ_PATH_BYTES)
        return nullptr;
    // For "12.MU0" the length is 6, so the extension starts at 2 and the digits are "12". The
    // comparison ignores case, so "12.mu0" is the same kind.
    const char* extension = name + length - 4;
    for (const PseudoKind& row : kPseudoKinds) {
        if (strcasecmp(extension, row.extension) != 0)
            continue;
        std::string digits(name, length - 4);
        // A known extension with anything but a number before it is treated as an ordinary file
        // name, not as a missing picture.
        if (isnumber(digits.c_str()) != 1)
            return nullptr;
        *number = static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
        return &row;
    }
    return nullptr;
}

// check_file steps 2 and 3 after the reset: the source handle, found 1; a
// pseudo name without a source: null, found -1; any other name: found 0.
KQ_FILE* open_pseudo_file(const char* name, int* kind, int* found)
{
    int number = 0;
    const PseudoKind* row = parse_pseudo_name(name, &number);
    if (row == nullptr) {
        *found = 0;
        return nullptr;
    }
    // The loader writes source_format and picture_index into the record, so callers reset the
    // record before this point; a later reset would wipe them.
    KQ_FILE* file = row->load(number);
    if (file == nullptr) {
        *found = -1;
        return nullptr;
    }
    // The kind, handle and name are recorded only after the source opened, so a failed load leaves
    // the record without a file.
    gKQImageInfo.image_kind = row->kind;
    gKQImageInfo.open_file = file;
    std::snprintf(gKQImageInfo.pseudo_name, sizeof gKQImageInfo.pseudo_name, "%s", name);
    *kind = row->kind;
    *found = 1;
    return file;
}

// True when the request can go on with the file already open. The picture index is compared too,
// so choosing another picture of the same track forces a fresh open. A request that fell back to
// picture 0 does not match a nonzero index and is opened again.
bool is_open_record(const char* name)
{
    return gKQImageInfo.open_file != nullptr && std::strcmp(name, gKQImageInfo.pseudo_name) == 0 &&
           gKQImageInfo.picture_index == gAlbumArt_Index;
}

bool is_served_format(int format) { return format == MDP_IMAGE_FORMAT_JPG || format == MDP_IMAGE_FORMAT_PNG; }

// The JPEG test, then the PNG test at `offset` of a given handle (a memory
// stream) or of the file at `path`; the handle that passed, with the format.
KQ_FILE* open_tested(const char* path, int offset, KQ_FILE* given, int* format)
{
    // With a given handle both tests run on that same stream, and it remains the caller's to close
    // when both fail. Without one, each test works from the path.
    KQ_FILE* file = kq_image_jpeg_check_marker(path, offset, given);
    if (file != nullptr) {
        *format = MDP_IMAGE_FORMAT_JPG;
        return file;
    }
    file = kq_image_png_check_is_png(path, offset, given);
    if (file != nullptr) {
        *format = MDP_IMAGE_FORMAT_PNG;
        return file;
    }
    return nullptr;
}

// The picture that the embedded-picture steps serve, copied out under the
// current-song lock so that no other thread can free it while it is open.
struct EmbeddedPicture {
    bool found = false;
    int index = 0;
    int encoded = 0;
    int offset = 0;
    int size = 0;
    unsigned char* data = nullptr;  // owned copy for an encoded picture
};

// Chooses between the kept pictures of the current track and the metadata cache. For an encoded
// picture the result carries its own copy of the data; otherwise it carries an offset into the
// audio file.
EmbeddedPicture pick_embedded_picture(int db_index, const char* path)
{
    EmbeddedPicture pick;
    // Held until return, so the count, offsets and data all belong to the same track even if
    // another thread is storing a new one.
    std::lock_guard<kq_mutex> hold(DB_media_info_mutex);
    const int wanted = gAlbumArt_Index;
    if (db_index == gAlbumArt_db_index) {
        // The current track is known to have no pictures, so the metadata cache is not asked and
        // the caller moves on to the folder images.
        if (gAlbumArt_Count <= 0)
            return pick;
        // An index beyond the kept pictures falls back to the first: with 2 pictures, index 4
        // serves picture 0.
        const int index = wanted >= 0 && wanted < gAlbumArt_Count ? wanted : 0;
        pick.found = true;
        pick.index = index;
        pick.encoded = gAlbumArt_RawData_IsEnabled;
        pick.offset = gAlbumArt_Offset[index];
        pick.size = gAlbumArt_ImgSize[index];
        if (pick.encoded == 1 && gAlbumArt_RawData[index] != nullptr && pick.size > 0) {
            pick.data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(pick.size)));
            // Without the copy there is nothing to open once the lock is gone, so the picture
            // counts as not found.
            if (pick.data == nullptr)
                pick.found = false;
            else
                std::memcpy(pick.data, gAlbumArt_RawData[index], static_cast<size_t>(pick.size));
        }
        return pick;
    }
    mdp_picture_copy copy;
    if (mdp_cached_metadata_copy_picture(path, wanted, &copy) != 1)
        return pick;
    pick.found = true;
    pick.index = copy.index;
    pick.encoded = copy.picture_is_encoded;
    pick.offset = static_cast<int>(copy.file_offset);
    pick.size = static_cast<int>(copy.image_size);
    // The copy's block passes to the pick, and open_embedded_picture has to dispose of it.
    pick.data = copy.data;
    return pick;
}

// Opens an encoded picture as a memory stream and any other directly in the audio file at its
// offset. The format and index go into the record only once a format test has passed.
KQ_FILE* open_embedded_picture(int db_index, const char* path)
{
    EmbeddedPicture pick = pick_embedded_picture(db_index, path);
    if (!pick.found)
        return nullptr;
    KQ_FILE* file = nullptr;
    int format = 0;
    if (pick.encoded == 1) {
        if (pick.data == nullptr || pick.size <= 0)
            return nullptr;
        KQ_FILE* memory = KQ_fopen(KQ_FILE_MEMORY_PATH, "rb");
        // After KQ_set_mem succeeds, this function no longer frees pick.data; closing the handle
        // is the only cleanup left. Before that, the block is still freed here.
        if (memory == nullptr || KQ_set_mem(memory, pick.data, pick.size, 1) != 0) {
            std::free(pick.data);
            KQ_fclose(memory);
            return nullptr;
        }
        file = open_tested(nullptr, 0, memory, &format);
        if (file == nullptr) {
            KQ_fclose(memory);
            return nullptr;
        }
    } else {
        // The picture is read from the audio file, so a copy that came with the pick is not
        // needed; free() accepts null.
        std::free(pick.data);
        file = open_tested(path, pick.offset, nullptr, &format);
        if (file == nullptr)
            return nullptr;
    }
    gKQImageInfo.source_format = format;
    gKQImageInfo.picture_index = pick.index;
    return file;
}

// The folder-image candidates, in the order they claim images.
enum class CandidateName { track, folder, fixed };
// One file name to look for: track and folder put that name into the format, while fixed uses the
// format as it stands.
struct Candidate {
    const char* format;
    CandidateName name;
    int image_format;
};
// The order is the priority: track name, folder name, "cover", then "folder", with JPEG before PNG
// in each pair. Moving a row changes which image is shown.
constexpr Candidate kFolderCandidates[] = {
    {"%s.jpg", CandidateName::track, MDP_IMAGE_FORMAT_JPG},
    {"%s.png", CandidateName::track, MDP_IMAGE_FORMAT_PNG},
    {"%s.jpg", CandidateName::folder, MDP_IMAGE_FORMAT_JPG},
    {"%s.png", CandidateName::folder, MDP_IMAGE_FORMAT_PNG},
    {"cover.jpg", CandidateName::fixed, MDP_IMAGE_FORMAT_JPG},
    {"cover.png", CandidateName::fixed, MDP_IMAGE_FORMAT_PNG},
    {"folder.jpg", CandidateName::fixed, MDP_IMAGE_FORMAT_JPG},
    {"folder.png", CandidateName::fixed, MDP_IMAGE_FORMAT_PNG},
};
constexpr int kCandidateCount = static_cast<int>(sizeof kFolderCandidates / sizeof kFolderCandidates[0]);

// Opens one image of the folder if it passes the test for the expected format. A path too long for
// the buffer is refused rather than cut, as a cut path could name another file.
KQ_FILE* open_image_file(const std::string& folder, const char* name, int format)
{
    char path[KQ_PATH_BYTES];
    if (std::snprintf(path, sizeof path, "%s/%s", folder.c_str(), name) >= static_cast<int>(sizeof path))
        return nullptr;
    KQ_FILE* file = format == MDP_IMAGE_FORMAT_JPG ? kq_image_jpeg_check_marker(path, 0, nullptr)
                                                    : kq_image_png_check_is_png(path, 0, nullptr);
    if (file != nullptr) {
        gKQImageInfo.source_format = format;
        // A folder image has no picture number, so it is recorded as picture 0.
        gKQImageInfo.picture_index = 0;
    }
    return file;
}

// Lets the candidates claim images from the folder's list, tries the claimed ones in priority
// order and then the unclaimed ones in list order. The first that passes its format test is
// returned.
KQ_FILE* open_folder_image(const char* path)
{
    const std::string full(path);
    const size_t dot = full.rfind('.');
    // For "/a/b/song.flac" the stem is "/a/b/song", which gives folder "/a/b", track "song" and
    // folder name "b".
    const std::string stem = dot == std::string::npos ? full : full.substr(0, dot);
    const size_t separator = stem.find_last_of("/\\");
    if (separator == std::string::npos)
        return nullptr;
    const std::string folder = stem.substr(0, separator);
    const std::string track = stem.substr(separator + 1);
    const size_t parent = folder.find_last_of("/\\");
    const std::string folder_name = parent == std::string::npos ? folder : folder.substr(parent + 1);

    char** names = nullptr;
    const int count = DB_info_get_image_filename_ptr_in_folder(folder.c_str(), &names);
    // Frees the name array on every return below, including the early one.
    std::unique_ptr<char*, FreeDeleter> hold_names(names);
    if (count <= 0 || names == nullptr)
        return nullptr;

    // The claims are kept from both sides: claimed_by gives the candidate of an image, claim the
    // image of a candidate, and -1 means none.
    std::unique_ptr<int[]> claimed_by(new int[static_cast<size_t>(count)]);
    for (int i = 0; i < count; ++i)
        claimed_by[i] = -1;
    int claim[kCandidateCount];
    for (int c = 0; c < kCandidateCount; ++c) {
        const Candidate& candidate = kFolderCandidates[c];
        char wanted[KQ_PATH_BYTES];
        const char* stem_text = candidate.name == CandidateName::track    ? track.c_str()
                                : candidate.name == CandidateName::folder ? folder_name.c_str()
                                                                          : "";
        // The fixed formats contain no %s, so the extra argument is ignored.
        std::snprintf(wanted, sizeof wanted, candidate.format, stem_text);
        claim[c] = -1;
        const size_t length = std::strlen(wanted);
        for (int i = 0; i < count; ++i) {
            // Compares without regard to case and only over the wanted name's length, so
            // "Cover.JPG" matches "cover.jpg". An image goes to one candidate at most: in folder
            // "b" with track "b", "b.jpg" goes to the track row and the folder row finds it taken.
            if (claimed_by[i] < 0 && strncasecmp(names[i], wanted, length) == 0) {
                claimed_by[i] = c;
                claim[c] = i;
                break;
            }
        }
    }
    for (int c = 0; c < kCandidateCount; ++c) {
        if (claim[c] < 0)
            continue;
        // An image that fails its test here stays claimed, so the loop below does not try it a
        // second time.
        if (KQ_FILE* file = open_image_file(folder, names[claim[c]], kFolderCandidates[c].image_format))
            return file;
    }
    // The rest, by the first letter of the three-letter extension.
    for (int i = 0; i < count; ++i) {
        const size_t length = std::strlen(names[i]);
        if (claimed_by[i] >= 0 || length < 3)
            continue;
        const char letter = names[i][length - 3];
        int format = 0;
        if (letter == 'J' || letter == 'j')
            format = MDP_IMAGE_FORMAT_JPG;
        else if (letter == 'P' || letter == 'p')
            format = MDP_IMAGE_FORMAT_PNG;
        else
            continue;
        if (KQ_FILE* file = open_image_file(folder, names[i], format))
            return file;
    }
    return nullptr;
}

// Empties all slots but leaves gAlbumArt_db_index and gAlbumArt_Count alone. The caller must set
// both before it gives up the lock, or they would describe pictures that are gone.
void release_kept_pictures()
{
    KQ_ASSERT_HELD(DB_media_info_mutex);
    for (int i = 0; i < KQ_ALBUMART_MAX; ++i) {
        std::free(gAlbumArt_RawData[i]);
        gAlbumArt_RawData[i] = nullptr;
        gAlbumArt_Offset[i] = 0;
        gAlbumArt_ImgSize[i] = 0;
    }
    gAlbumArt_RawData_IsEnabled = 0;
}

bool file_exists(const std::string& device_path)
{
    struct stat st;
    return ::stat(kq_device_path(device_path).c_str(), &st) == 0;
}

}  // namespace

// Closes the file before dropping the handle and returns the other fields to their empty values.
// The loaders fill the record, so this has to run before a new open, not after it.
void kq_image_info_reset()
{
    KQ_IMAGE_INFO& info = gKQImageInfo;
    if (info.open_file != nullptr)
        KQ_fclose(info.open_file);
    // Cleared so that a second reset does not close the same handle again.
    info.open_file = nullptr;
    info.image_kind = KQ_IMAGE_KIND_NONE;
    info.out_width = info.out_height = 0;
    info.source_format = info.picture_index = 0;
    info.cache_width = info.cache_height = 0;
    info.lastfileoffset = 0;
    info.pseudo_name[0] = '\0';
}

// Continues with the open record when name and picture index match; otherwise it empties the
// record and opens the name anew. The three outputs are optional.
KQ_FILE* kq_image_flash_check_file(const char* name, int* kind, int* found, int* reused)
{
    int k = KQ_IMAGE_KIND_NONE, f = -1, r = 0;
    KQ_FILE* file = nullptr;
    if (name != nullptr && is_open_record(name)) {
        k = gKQImageInfo.image_kind;
        f = 1;
        r = 1;
        file = gKQImageInfo.open_file;
    } else {
        kq_image_info_reset();
        // A null name still empties the record and is reported like an ordinary file name, with
        // found 0.
        if (name != nullptr)
            file = open_pseudo_file(name, &k, &f);
        else
            f = 0;
    }
    if (kind != nullptr)
        *kind = k;
    if (found != nullptr)
        *found = f;
    if (reused != nullptr)
        *reused = r;
    return file;
}

int kq_image_flash_check_image_valid(KQ_FILE* file, int kind)
{
    // Cached images pass without being read; cache_image_size checks their header and length in
    // the next step.
    if (kind == KQ_IMAGE_KIND_AB0 || kind == KQ_IMAGE_KIND_AB1)
        return 1;
    if (kind != KQ_IMAGE_KIND_MU0 && kind != KQ_IMAGE_KIND_BL0)
        return 0;
    int w = 0, h = 0;
    if (file != nullptr && picture_size(file, &w, &h))
        return 1;
    // The host closes the handle.
    gKQImageInfo.open_file = nullptr;
    return 0;
}

// Works with or without an earlier check call, as it opens the name itself if the record does not
// match. The outputs are zeroed first, so they read 0 x 0 after any failure.
int kq_image_flash_get_image_size(const char* name, uint16_t* width, uint16_t* height)
{
    if (width != nullptr)
        *width = 0;
    if (height != nullptr)
        *height = 0;
    if (name == nullptr)
        return 0;
    if (!is_open_record(name)) {
        kq_image_info_reset();
        int kind = 0, found = 0;
        if (open_pseudo_file(name, &kind, &found) == nullptr)
            return 0;
    }
    const PseudoKind* row = kind_row(gKQImageInfo.image_kind);
    int w = 0, h = 0;
    // The outputs are 16 bits wide, so a larger side is refused rather than cut. A failure also
    // closes the file, and a decode that follows returns 0.
    if (row == nullptr || !row->size(row->kind, &w, &h) || w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) {
        kq_image_info_reset();
        return 0;
    }
    // Kept for the decode call, which checks its buffer length against them and decodes to this
    // size.
    gKQImageInfo.out_width = w;
    gKQImageInfo.out_height = h;
    if (width != nullptr)
        *width = static_cast<uint16_t>(w);
    if (height != nullptr)
        *height = static_cast<uint16_t>(h);
    return 1;
}

int kq_image_flash_decode_image(unsigned char* buffer, int length)
{
    int result = 0;
    const KQ_IMAGE_INFO& info = gKQImageInfo;
    const PseudoKind* row = kind_row(info.image_kind);
    // Two bytes per pixel: 200 x 129 needs a length of exactly 51600. The product is taken in 64
    // bits so that large sides cannot overflow an int.
    const long long wanted = static_cast<long long>(info.out_width) * info.out_height * 2;
    if (info.open_file != nullptr && row != nullptr && buffer != nullptr && wanted > 0 && length == wanted)
        result = row->decode(buffer);
    // Every picture is opened afresh for its next request.
    kq_image_info_reset();
    return result;
}

// An index out of range returns -1 and also selects picture 0, so the earlier choice is lost. A
// changed index makes is_open_record fail, so the next request opens the new picture.
int kq_image_set_albumart_index(int index)
{
    if (index < 0 || index > kHighestAlbumArtIndex) {
        gAlbumArt_Index = 0;
        return -1;
    }
    gAlbumArt_Index = index;
    return index;
}

int kq_image_get_albumart_index() { return gAlbumArt_Index; }

int kq_image_get_lastfileoffset() { return gKQImageInfo.lastfileoffset; }

void kq_image_set_lastfileoffset(int offset) { gKQImageInfo.lastfileoffset = offset; }

// Turns a play-list position into a database index and path, then tries the embedded pictures
// before the folder images. Null when the position is out of range or no picture passes its test.
KQ_FILE* kq_image_load_music_albumart(int position)
{
    if (position < 0 || position >= UI_DRV_GetTotalMusicFileNum())
        return nullptr;
    // The shuffle setting decides which order the position counts in, so the same position can
    // mean another track once shuffle changes.
    int db_index = list_get_db_index_from_pl_index(0, position, setting_GetMusicShuffle() == 1 ? 1 : 0);
    char path[KQ_PATH_BYTES];
    path[0] = '\0';
    if (DB_info_get_filepath(db_index, path) < 0)
        return nullptr;
    // A CUE entry is replaced by the index found for its path, so the comparison with
    // gAlbumArt_db_index and the metadata lookup use the audio file itself.
    if (DB_is_CUE_db_index(db_index) == 1)
        db_index = DB_info_get_db_index_by_filepath(path);
    if (KQ_FILE* file = open_embedded_picture(db_index, path))
        return file;
    return open_folder_image(path);
}

// Follows the row to its album id and opens that album's cached file. Null if the list is empty,
// the row is out of range or no cached image can be opened.
KQ_FILE* kq_image_load_browser_cache(int row)
{
    const int count = tdb_list_get_cnt();
    if (count <= 0 || row < 0 || row >= count)
        return nullptr;
    int album_id = 0;
    if (tdb_get_album_id_by_index(row, &album_id) != 1)
        return nullptr;
    KQ_FILE* file = KQ_fopen(cache_file_path(album_id).c_str(), "rb");
    if (file != nullptr) {
        gKQImageInfo.lastfileoffset = 0;
        gKQImageInfo.picture_index = 0;
    }
    return file;
}

// Replaces the kept pictures with the JPEG and PNG ones of the given list, up to KQ_ALBUMART_MAX.
// The data blocks are moved, not copied.
int kq_image_store_albumart_info(int db_index, int picture_is_encoded, int picture_count,
                                 mdp_picture_entry* picture_tree)
{
    KQ_ASSERT_HELD(DB_media_info_mutex);
    if (DB_info_is_invalid_index(db_index) != 0)
        return -1;
    // The same track again keeps its pictures, and the given list is left untouched with its data
    // still its own.
    if (db_index == gAlbumArt_db_index)
        return gAlbumArt_Count;
    release_kept_pictures();
    int kept = 0;
    if (picture_count >= 1 && picture_tree != nullptr) {
        for (mdp_picture_entry* node = picture_tree; node != nullptr && kept < KQ_ALBUMART_MAX; node = node->next) {
            // Skipped formats use up no slot, so the index counts the served pictures only: with
            // another format first and then two JPEGs, the JPEGs are 0 and 1.
            if (!is_served_format(node->image_format))
                continue;
            gAlbumArt_RawData[kept] = node->data;
            // The block now belongs to gAlbumArt_RawData; a pointer left in the node would give it
            // two owners.
            node->data = nullptr;
            gAlbumArt_Offset[kept] = static_cast<int>(node->file_offset);
            gAlbumArt_ImgSize[kept] = static_cast<int>(node->image_size);
            ++kept;
        }
        if (kept > 0)
            gAlbumArt_RawData_IsEnabled = picture_is_encoded;
    }
    gAlbumArt_db_index = db_index;
    gAlbumArt_Count = kept;
    return kept;
}

// Frees the data only; count, offsets and sizes stay. An encoded picture asked for afterwards is
// picked without data, and open_embedded_picture returns null for it.
void kq_image_release_albumart_info()
{
    KQ_ASSERT_HELD(DB_media_info_mutex);
    for (int i = 0; i < gAlbumArt_Count && i < KQ_ALBUMART_MAX; i++) {
        std::free(gAlbumArt_RawData[i]);
        gAlbumArt_RawData[i] = nullptr;
    }
}

// Queues one cache job with its own copy of the path, so the caller's string need not outlive the
// call. It returns -1 for bad arguments or lack of memory, and 1 otherwise, even when the queue
// refuses the job.
int kq_image_make_rgb888_cache(const char* path, int album_id, int offset, int size)
{
    if (size <= 0 || path == nullptr || strnlen(path, KQ_PATH_BYTES) >= KQ_PATH_BYTES)
        return -1;
    // Zeroed memory matters because jobs may be saved byte for byte: the part of path behind its
    // NUL is then defined.
    auto* job = static_cast<MAKE_RGB888_ALBUMART_CACHE_INFO*>(std::calloc(1, sizeof(MAKE_RGB888_ALBUMART_CACHE_INFO)));
    auto* record = static_cast<albumart_cache_job_data*>(std::calloc(1, sizeof(albumart_cache_job_data)));
    if (job == nullptr || record == nullptr) {
        std::free(job);
        std::free(record);
        return -1;
    }
    job->album_id = album_id;
    job->offset = offset;
    job->size = size;
    std::memcpy(job->path, path, std::strlen(path) + 1);
    record->job = job;
    // A refused post frees the record, not the job it points to.
    if (Albumart_Cache_Queue_Add_Command(0, record, kq_image_make_rgb888_cache_thread_func) != 1)
        std::free(job);
    return 1;
}

// Runs for one queued message. The job is freed here on every path that has one, whether or not an
// image was written, while the record is left to the message.
void kq_image_make_rgb888_cache_thread_func(void* data)
{
    auto* record = static_cast<albumart_cache_job_data*>(data);
    if (record == nullptr)
        return;
    MAKE_RGB888_ALBUMART_CACHE_INFO* job = record->job;
    // Cleared before the job is freed, so the record never points to a freed block.
    record->job = nullptr;
    if (job == nullptr)
        return;
    // A job read back from a damaged remaining-jobs file may lack its NUL.
    const bool path_ok = std::memchr(job->path, '\0', sizeof job->path) != nullptr;
    // Strictly more than 51200 KiB, which is 50 MiB, must be free; otherwise the album simply gets
    // no cached image from this job.
    if (path_ok && HAL_Get_Userdata_Partition_Free_Size() > kCacheMinimumFreeKiB)
        kq_image_make_rgb888_cache_internal(job->path, job->album_id, job->offset);
    std::free(job);
}

// Decodes the picture at the offset, fitted to the cache box, and writes it with its header.
// Returns 1 when written, 0 when the album already has a file and -1 on failure.
int kq_image_make_rgb888_cache_internal(const char* path, int album_id, int offset)
{
    if (path == nullptr || path[0] == '\0')
        return -1;
    const std::string cache_path = cache_file_path(album_id);
    // The first picture cached for an album stays: later tracks with the same album id stop here
    // before any decoding.
    if (file_exists(cache_path))
        return 0;
    int format = 0;
    File picture(open_tested(path, offset, nullptr, &format));
    if (!picture)
        return -1;
    int w = 0, h = 0;
    const int sized = format == MDP_IMAGE_FORMAT_JPG ? kq_image_jpeg_get_size(picture.get(), offset, &w, &h)
                                                     : kq_image_png_get_size(picture.get(), offset, &w, &h);
    if (sized != 1)
        return -1;
    kq_image_common_adjust_size_by_ratio(kCacheBox, &w, &h);
    // Three bytes per pixel; a full 154 x 154 image takes 71148 bytes.
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    std::unique_ptr<unsigned char, FreeDeleter> rgb(static_cast<unsigned char*>(std::malloc(bytes)));
    if (!rgb)
        return -1;
    // The decoder works on these copies, so the header and byte count below keep using the w and h
    // the buffer was sized for.
    int32_t want_w = w, want_h = h;
    image_decode_request request{};
    request.rgb888 = 1;
    request.file = picture.get();
    request.width = &want_w;
    request.height = &want_h;
    request.pixels = rgb.get();
    // Reading the size can move the file position, so it is set back to the picture's start for
    // the decoder.
    KQ_fseek(picture.get(), offset, SEEK_SET);
    const int decoded = format == MDP_IMAGE_FORMAT_JPG ? kq_image_jpeg_decode(&request) : kq_image_png_decode(&request);
    if (decoded != 1)
        return -1;
    // Created only after decoding succeeded; an undecodable picture leaves no file behind that the
    // existence check would take for a finished one.
    File out(KQ_fopen(cache_path.c_str(), "wb"));
    if (!out)
        return -1;
    unsigned char header[kCacheHeaderBytes];
    // Must match what cache_image_size reads: little-endian width, then height, so 154 is stored
    // as 9A 00 00 00.
    put_le32(header, static_cast<uint32_t>(w));
    put_le32(header + 4, static_cast<uint32_t>(h));
    if (KQ_fwrite(header, 1, kCacheHeaderBytes, out.get()) != kCacheHeaderBytes ||
        KQ_fwrite(rgb.get(), 1, static_cast<int>(bytes), out.get()) != static_cast<int>(bytes))
        return -1;
    return 1;
}
