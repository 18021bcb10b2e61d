// Extended M3U import: the list's text is scanned line by line for
// "#EXTINF" entries, each giving one track of a disc record. Lines end with
// CR LF or with a line feed alone, as most tools write them.
#include "library/db/m3u_import.h"

#include "library/db/cue_sheet.h"
#include "library/db/db_file.h"
#include "library/db/file_db.h"
#include "system/base/device_path.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kMaxTitleBytes = 49999;
constexpr int kMaxPathBytes = 149999;
constexpr int kTestFileBytes = 20000;

// The first line end that starts at or after `from`: a line feed, with the
// carriage return before it when there is one (CR LF and LF lists alike).
// Its position, or -1 when none ends before `size`; *length gets its bytes.
// A line feed whose carriage return lies before `from` does not count, so
// that a scan resumed inside a CR LF skips that line end.
int find_eol(const char* text, int from, int size, int* length)
{
    for (int i = from; i < size; i++) {
        if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n') {
            *length = 2;
            return i;
        }
        if (text[i] == '\n' && !(i == from && i > 0 && text[i - 1] == '\r')) {
            *length = 1;
            return i;
        }
    }
    return -1;
}

bool starts_with(const char* text, int at, int size, const char* word)
{
    const int n = static_cast<int>(std::strlen(word));
    return at >= 0 && at + n <= size && std::memcmp(text + at, word, static_cast<size_t>(n)) == 0;
}

void set_title(cue_track* track, const char* title)
{
    if (title != nullptr && title[0] != '\0')
        cdtext_set(PTI_TITLE, title, track_get_cdtext(track));
}

// Gives the track its FILE name: the storage's root in front of an
// absolute path.
void set_file_name(cue_track* track, int storage, const std::string& path)
{
    const char* root = !path.empty() && path[0] == '/' ? FDB_get_storage_path_from_storage_type(storage) : "";
    std::string joined(root != nullptr ? root : "");
    joined += path;
    track_set_filename(track, joined.c_str());
}

}  // namespace

const char* get_title_from_filename(const char* path, int length)
{
    // Bytes of the calling thread's own: the shared scratch buffers belong
    // to the UI tick.
    thread_local std::string title;
    title.clear();
    if (path == nullptr || length <= 0)
        return title.c_str();
    int start = 0;
    for (int i = 0; i < length; i++)
        if (path[i] == '/' || path[i] == '\\')
            start = i + 1;
    int end = length;
    for (int i = length - 1; i >= start; i--)
        if (path[i] == '.') {
            end = i;
            break;
        }
    title.assign(path + start, static_cast<size_t>(end - start));
    return title.c_str();
}

cue_cd* KQ_M3U_parse_string(const char* text, int size, int storage)
{
    cue_cd* cd = cd_init();
    if (cd == nullptr || text == nullptr || size < 8 || std::memcmp(text, "#EXTM3U", 7) != 0)
        return cd;

    int pos = 7;
    for (;;) {
        int eol_length = 0;
        int eol = find_eol(text, pos, size, &eol_length);
        if (eol < 0)
            break;
        int line = eol + eol_length;
        if (starts_with(text, line, size, "\r\n"))
            line += 2;  // one blank line
        else if (starts_with(text, line, size, "\n"))
            line += 1;
        if (!starts_with(text, line, size, "#EXTINF")) {
            pos = line + 1;
            continue;
        }

        // Title: past ':', the duration's digits and the commas after it.
        int t = line + 7;
        if (t < size && text[t] == ':')
            t++;
        while (t < size && text[t] >= '0' && text[t] <= '9')
            t++;
        while (t < size && text[t] == ',')
            t++;
        const int title_end = find_eol(text, t, size, &eol_length);
        if (title_end < 0)
            break;
        const int title_length = title_end - t;
        if (title_length > kMaxTitleBytes) {
            pos = title_end;
            continue;
        }
        cue_track* track = cd_add_track(cd);
        if (track == nullptr)
            break;
        const std::string title(text + t, static_cast<size_t>(title_length));
        const bool has_title = title_length > 0 && title[0] != '\0';
        set_title(track, title.c_str());

        // Path: past the blank lines, without a drive letter, '\' made '/'.
        // The last line of a list may end with the text instead of a line end.
        int p = title_end + eol_length;
        while (p < size && (text[p] == '\r' || text[p] == '\n'))
            p++;
        if (p >= size || text[p] == '\0')
            break;
        if (p + 2 < size && text[p + 1] == ':' && text[p + 2] == '\\')
            p += 2;
        int path_end = find_eol(text, p, size, &eol_length);
        const bool last_line = path_end < 0;
        if (last_line)
            path_end = p + static_cast<int>(strnlen(text + p, static_cast<size_t>(size - p)));
        const int path_length = path_end - p;
        if (path_length > kMaxPathBytes) {
            if (last_line)
                break;
            pos = path_end + 1;
            continue;
        }
        // Up to its first NUL, as the line is taken as a text.
        std::string path(text + p, strnlen(text + p, static_cast<size_t>(path_length)));
        for (char& c : path)
            if (c == '\\')
                c = '/';
        set_file_name(track, storage, path);
        if (!has_title) {
            const char* name = track_get_filename(track);
            if (name != nullptr)
                set_title(track, get_title_from_filename(name, static_cast<int>(std::strlen(name))));
        }
        if (last_line)
            break;
        pos = path_end;
    }
    return cd;
}

void print_m3u()
{
    int fd = ::open(kq_device_path(M3U_TEST_FILE).c_str(), O_RDONLY);
    if (fd < 0) {
        std::printf("print_m3u: cannot open %s\n", M3U_TEST_FILE);
        return;
    }
    // Ended as the build ends every list it reads: a line feed and NULs.
    std::string text(kTestFileBytes + 4, '\0');
    const size_t n = db_file_read_up_to(fd, &text[0], kTestFileBytes);
    ::close(fd);
    text[n] = '\n';
    cue_cd* cd = KQ_M3U_parse_string(text.data(), static_cast<int>(n) + 4, STORAGE_INTL0);
    cd_dump(cd);
    cd_delete(cd);
}
