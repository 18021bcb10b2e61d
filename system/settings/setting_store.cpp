// The settings record, its defaults and presets, the user and system settings
// files with their backup copies, the load at start-up, the saves and factory
// mode.
#include "system/settings/setting.h"

#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting_menu.h"
#include "system/settings/setting_record.h"
#include "system/base/byte_order.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

UserSetting user_setting;
setting_hooks g_setting_hooks{};

// Statically initialised: valid before any caller runs (what each guards: setting.h).
pthread_mutex_t g_setting_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_format_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr const char* kUserSettingPath = "/nand2/System/user_setting.cfg";
constexpr const char* kUserSettingBackupPath = "/nand1/System/user_setting.cfg.bk";
constexpr const char* kSystemSettingPath = "/nand1/system_setting.cfg";
constexpr const char* kSystemSettingBackupPath = "/nand1/system_setting.cfg.bk";
constexpr const char* kFactoryModeMarkPath = "/nand2/factorymode.sh";

// Fixed-size state files: 9-byte signature with its zero, 32-bit size, payload.
constexpr char kSignature[9] = "MIRANO 2";
constexpr int kFileBytes = 32000;
constexpr int kHeaderBytes = 13;
constexpr int kRecordBytes = static_cast<int>(sizeof(UserSetting));
static_assert(kHeaderBytes + kRecordBytes <= kFileBytes);

// Flash writes settle before the next file is written.
constexpr useconds_t kPauseAfterWriteUs = 200000;

std::atomic<int> first_boot{0};
std::atomic<int> factory_mode{0};
std::atomic<int> no_save{0};

// The factory volume trim (0..200, 100 neutral) and its coefficient in 1/2048.
std::atomic<int> system_setting{100};
std::atomic<int> sVolumeAdjustCoef{0};

// ---- Presets ----

struct Bands {
    int v[10];
};
constexpr Bands kFlat = {{12, 12, 12, 12, 12, 12, 12, 12, 12, 12}};
constexpr Bands kOnes = {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
constexpr Bands kReverbGains = {{16, 15, 14, 13, 12, 12, 13, 13, 14, 14}};

struct FixedPreset {
    int clarity, deep_bass, surround_3d, mp_enhance, stereo_enhance, reverb;
    Bands gain;
    int reverb_mode, chorus, chorus_mode;
    Bands freq;
    Bands width;
};

constexpr int kFirstFixedPreset = 17;

// Presets 17..65: users select them, never change them.
constexpr FixedPreset kFixedPresets[] = {
    // Cla DB 3D MP SE Rev  gains                                        mode cho cmode
    {10, 0, 0, 0, 0, 0, kFlat, 3, 0, 0, kOnes, kOnes},  // 17 Clarity
    {9, 0, 3, 0, 0, 0, kFlat, 3, 0, 0, kOnes, kOnes},   // 18 Clarity Live
    {8, 7, 4, 0, 0, 0, kFlat, 3, 0, 0, kOnes, kOnes},   // 19 Clarity Live 2
    {10, 10, 0, 0, 0, 0, kFlat, 3, 0, 0, kOnes, kOnes}, // 20 Clarity DeepBass
    {8, 0, 0, 1, 0, 0, kFlat, 3, 0, 0, kOnes, kOnes},   // 21 Clarity MP
    {9, 5, 5, 1, 0, 0, kFlat, 3, 0, 0, kOnes, kOnes},   // 22 Clarity Headphone
    {6, 0, 2, 1, 0, 0, kFlat, 3, 0, 0, kOnes, kOnes},   // 23 Clarity Headphone 2
    {8, 8, 0, 1, 0, 0, kFlat, 3, 0, 0, kOnes, kOnes},   // 24 Clarity Headphone 3
    {0, 0, 0, 0, 0, 0, {{19, 18, 16, 14, 12, 14, 16, 18, 21, 21}}, 3, 0, 0, kOnes, kOnes},  // 25 Rock
    {0, 0, 0, 0, 0, 0, {{20, 18, 16, 14, 12, 15, 17, 15, 14, 13}}, 3, 0, 0, kOnes, kOnes},  // 26 Jazz
    {0, 0, 0, 0, 0, 0, {{13, 13, 14, 13, 12, 14, 16, 19, 21, 21}}, 3, 0, 0, kOnes, kOnes},  // 27 Classic
    {8, 0, 2, 1, 1, 0, {{16, 15, 14, 13, 12, 12, 13, 13, 14, 14}}, 3, 2, 0, kOnes, kOnes},  // 28 Ballad
    {0, 0, 0, 0, 0, 0, {{16, 16, 16, 14, 12, 15, 18, 19, 21, 21}}, 3, 0, 0, kOnes, kOnes},  // 29 Pop
    {5, 6, 3, 0, 2, 0, {{18, 17, 16, 14, 12, 13, 15, 16, 17, 17}}, 3, 2, 0, kOnes, kOnes},  // 30 Club
    {10, 10, 0, 1, 4, 0, kFlat, 3, 4, 0, kOnes, kOnes},                                     // 31 Funk
    {0, 6, 0, 1, 0, 0, {{21, 19, 17, 15, 12, 14, 16, 17, 19, 19}}, 3, 0, 0, kOnes, kOnes},  // 32 Hip Hop
    {0, 0, 0, 0, 4, 0, {{18, 16, 15, 14, 12, 13, 15, 17, 18, 18}}, 3, 4, 2, kOnes, kOnes},  // 33 Techno
    {2, 7, 2, 0, 0, 0, {{22, 20, 18, 15, 12, 14, 16, 17, 18, 18}}, 3, 0, 0, kOnes, kOnes},  // 34 Blues
    {5, 5, 0, 0, 2, 0, {{16, 15, 14, 13, 12, 14, 15, 16, 17, 17}}, 3, 3, 0, kOnes, kOnes},  // 35 Metal
    {0, 7, 2, 0, 0, 0, {{19, 18, 17, 15, 12, 14, 16, 17, 18, 18}}, 3, 0, 0, kOnes, kOnes},  // 36 Dance
    {5, 0, 0, 1, 0, 0, {{12, 12, 12, 14, 16, 15, 14, 13, 12, 12}}, 3, 0, 0, kOnes, kOnes},  // 37 Rap
    {5, 0, 1, 0, 6, 0, kFlat, 3, 8, 0, kOnes, kOnes},                                       // 38 Wide
    {0, 10, 0, 0, 2, 0, {{23, 19, 15, 14, 12, 12, 13, 13, 14, 14}}, 3, 0, 0, kOnes, kOnes}, // 39 X-Bass
    {2, 0, 8, 0, 6, 0, kFlat, 3, 8, 1, kOnes, kOnes},                                       // 40 Hall
    {0, 0, 0, 0, 0, 0, {{5, 7, 10, 16, 22, 18, 15, 10, 6, 5}}, 3, 0, 0, kOnes, kOnes},      // 41 Vocal
    {5, 3, 1, 1, 0, 0, {{15, 14, 12, 13, 14, 14, 14, 15, 16, 16}}, 3, 0, 0,
     {{2, 2, 0, 0, 1, 1, 0, 0, 2, 2}}, kOnes},  // 42 Maestro
    {5, 4, 3, 1, 0, 0, {{14, 11, 8, 11, 14, 14, 14, 14, 15, 15}}, 3, 0, 0,
     {{0, 0, 2, 2, 2, 2, 0, 0, 2, 2}}, {{1, 1, 2, 2, 1, 1, 2, 2, 2, 2}}},  // 43 Feel the Wind
    {5, 3, 4, 1, 0, 0, {{10, 9, 8, 8, 9, 13, 16, 16, 16, 16}}, 3, 0, 0,
     {{1, 1, 1, 1, 2, 2, 2, 2, 1, 1}}, {{0, 0, 0, 0, 0, 0, 1, 1, 2, 2}}},  // 44 Mild Shore
    {8, 2, 7, 0, 0, 0, {{14, 12, 10, 11, 12, 13, 15, 15, 16, 16}}, 3, 0, 0,
     {{0, 0, 1, 1, 1, 1, 2, 2, 1, 1}}, {{1, 1, 1, 1, 2, 2, 2, 2, 2, 2}}},  // 45 Crystal Clear
    {4, 0, 0, 0, 0, 4, {{15, 14, 12, 12, 13, 15, 16, 17, 18, 18}}, 3, 0, 0,
     {{2, 2, 1, 1, 1, 1, 0, 0, 2, 2}}, kOnes},  // 46 Reverb Room
    {6, 0, 0, 0, 0, 6, {{17, 16, 15, 13, 12, 13, 15, 16, 17, 17}}, 3, 0, 0, kOnes, kOnes},  // 47 Reverb Club
    {8, 0, 0, 0, 2, 7, kFlat, 3, 3, 0, kOnes, kOnes},                                       // 48 Reverb Stage
    {10, 0, 2, 0, 0, 10, {{16, 14, 12, 12, 12, 12, 12, 13, 14, 14}}, 3, 0, 0, kOnes, kOnes}, // 49 Reverb Hall
    {7, 0, 4, 0, 4, 10, kFlat, 3, 6, 0, kOnes, kOnes},                                       // 50 Reverb Stadium
    {0, 0, 0, 0, 0, 10, kReverbGains, 0, 0, 0, kOnes, kOnes},  // 51 Reverb Chamber
    {0, 0, 0, 0, 0, 10, kReverbGains, 1, 0, 0, kOnes, kOnes},  // 52 Reverb Room 2
    {0, 0, 0, 0, 0, 10, kReverbGains, 2, 0, 0, kOnes, kOnes},  // 53 Reverb Club 2
    {0, 0, 0, 0, 0, 10, kReverbGains, 3, 0, 0, kOnes, kOnes},  // 54 Reverb Hall 2
    {0, 0, 0, 0, 0, 10, kReverbGains, 4, 0, 0, kOnes, kOnes},  // 55 Reverb Auditorium
    {0, 0, 0, 0, 0, 10, kReverbGains, 5, 0, 0, kOnes, kOnes},  // 56 Reverb Cathedral
    {0, 0, 0, 0, 0, 10, kReverbGains, 6, 0, 0, kOnes, kOnes},  // 57 Reverb Stadium 2
    {0, 0, 0, 0, 0, 10, kReverbGains, 7, 0, 0, kOnes, kOnes},  // 58 Reverb Canyon
    {0, 0, 0, 0, 0, 10, kReverbGains, 8, 0, 0, kOnes, kOnes},  // 59 Reverb Long
    {5, 0, 0, 1, 0, 0, kFlat, 3, 6, 0, kOnes, kOnes},  // 60 Chorus 1
    {5, 0, 0, 1, 0, 0, kFlat, 3, 6, 1, kOnes, kOnes},  // 61 Chorus 2
    {5, 0, 0, 1, 0, 0, kFlat, 3, 6, 2, kOnes, kOnes},  // 62 Chorus 3
    {5, 0, 0, 1, 0, 0, kFlat, 3, 6, 3, kOnes, kOnes},  // 63 Unison 1
    {5, 0, 0, 1, 0, 0, kFlat, 3, 6, 4, kOnes, kOnes},  // 64 Unison 2
    {5, 0, 0, 1, 0, 0, kFlat, 3, 6, 6, kOnes, kOnes},  // 65 Flange
};
static_assert(kFirstFixedPreset + sizeof kFixedPresets / sizeof kFixedPresets[0] == kPresetCount);

// Users 1 to 16 and Normal.
constexpr FixedPreset kFlatPreset = {0, 0, 0, 0, 0, 0, kFlat, 3, 0, 0, kOnes, kOnes};

VexPreset default_preset(int index)
{
    const FixedPreset& f = index >= kFirstFixedPreset && index < kPresetCount ? kFixedPresets[index - kFirstFixedPreset]
                                                                              : kFlatPreset;
    VexPreset p;
    p.clarity = f.clarity;
    p.deep_bass = f.deep_bass;
    p.surround_3d = f.surround_3d;
    p.mp_enhance = f.mp_enhance;
    p.stereo_enhance = f.stereo_enhance;
    p.reverb = f.reverb;
    for (int b = 0; b < 10; ++b) {
        p.eq_gain[b] = f.gain.v[b];
        p.eq_freq[b] = f.freq.v[b];
        p.eq_width[b] = f.width.v[b];
    }
    p.reverb_mode = f.reverb_mode;
    p.chorus = f.chorus;
    p.chorus_mode = f.chorus_mode;
    return p;
}

// ---- Checksum and file image ----

// The file images are char buffers.
void put_le32(char* at, uint32_t v) { ::put_le32(reinterpret_cast<unsigned char*>(at), v); }
int get_le32(const char* at) { return static_cast<int>(le32(reinterpret_cast<const unsigned char*>(at))); }

// The band-1 gains of all presets plus the pan, as a 32-bit sum, read from
// a record's bytes: the live record's or its copy in a file image, which
// lies unaligned at byte 13 (the record is copied byte for byte).
int checksum_of_record_bytes(const char* record)
{
    uint32_t sum = 0;
    for (size_t p = 0; p < sizeof(UserSetting::presets) / sizeof(VexPreset); ++p)
        sum += static_cast<uint32_t>(
            get_le32(record + offsetof(UserSetting, presets) + p * sizeof(VexPreset) + offsetof(VexPreset, eq_gain)));
    sum += static_cast<uint32_t>(get_le32(record + offsetof(UserSetting, pan)));
    return static_cast<int>(sum);
}

int record_checksum(const UserSetting& r) { return checksum_of_record_bytes(reinterpret_cast<const char*>(&r)); }

// A file's bytes as one save writes them or one load reads them: each has
// an image of its own, which no other thread writes (the keypad's lists,
// another save) between its build and its last write.
using FileImage = std::vector<char>;

// 32000 bytes: header with the record size, the record, zero fill.
void build_user_setting_image(char* image, const UserSetting& record)
{
    std::memset(image, 0, kFileBytes);
    std::memcpy(image, kSignature, sizeof kSignature);
    put_le32(image + sizeof kSignature, static_cast<uint32_t>(kRecordBytes));
    std::memcpy(image + kHeaderBytes, &record, kRecordBytes);
}

// Gives an image of the live record the checksum of the values it holds and
// the version; the checksum. The record is copied while the UI tick or the
// scenario thread may store a setting, so the sum is taken from the copy:
// summed from the record before or after it, a change in between would
// give the files a checksum of other values, which the next start refuses.
int seal_user_setting_image(char* image)
{
    const int checksum = checksum_of_record_bytes(image + kHeaderBytes);
    // The image is unaligned at byte 13: the two words go in as bytes.
    put_le32(image + kHeaderBytes + offsetof(UserSetting, checksum), static_cast<uint32_t>(checksum));
    put_le32(image + kHeaderBytes + offsetof(UserSetting, version), kRecordVersion);
    return checksum;
}

// ---- Whole files ----

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ != -1)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ != -1; }
    // Closes now and tells whether the close succeeded.
    bool close()
    {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Only read() and write(): also used from the fault handler.
bool write_all(int fd, const char* data, int length)
{
    int done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<int>(n);
    }
    return true;
}

int read_all(int fd, char* data, int length)
{
    int done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, data + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<int>(n);
    }
    return done;
}

// The files have a fixed size, so this rewrites them in place: write, fsync,
// close. 1 written, 0 cannot be opened, -1 write, fsync or close failed.
// Only system calls: also used from the fault handler.
int write_in_place(const char* host, const char* data, int length)
{
    Descriptor fd(::open(host, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok())
        return 0;
    bool ok = write_all(fd.get(), data, length);
    ok = ::fsync(fd.get()) == 0 && ok;
    ok = fd.close() && ok;
    return ok ? 1 : -1;
}

// A save goes to ".<name>.save-<pid>-<count>" beside the file it replaces.
constexpr const char* kSaveMark = ".save-";
std::atomic<unsigned> saves_begun{0};

bool all_digits(const std::string& text, size_t from, size_t to)
{
    if (from >= to)
        return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// Whether a folder entry is such a file, and so ours to remove.
bool is_save_leftover(const std::string& name)
{
    const size_t mark = name.rfind(kSaveMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2)
        return false;
    const size_t counts = mark + std::strlen(kSaveMark);
    const size_t dash = name.find('-', counts);
    return dash != std::string::npos && all_digits(name, counts, dash) && all_digits(name, dash + 1, name.size());
}

// The host names a save of one file uses: the file, its temporary file of
// the leftover form and its folder.
struct SaveNames {
    std::string file;
    std::string temporary;
    std::string folder;
};

SaveNames save_names(const std::string& host)
{
    const size_t slash = host.rfind('/');
    SaveNames names;
    names.file = host;
    names.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    names.temporary = (slash == std::string::npos ? std::string() : host.substr(0, slash + 1)) + "." + name +
                      kSaveMark + std::to_string(::getpid()) + "-" + std::to_string(saves_begun.fetch_add(1));
    return names;
}

enum class Replaced { whole, unsynced, not_opened, no };

// The file is written to a temporary file in its folder, which replaces it
// once written and synced, and the folder is synced so that the new name
// lasts: a save cut at any byte leaves the old file or the new one whole.
// Only system calls on names made beforehand: also used from the fault handler.
Replaced replace_whole_file(const char* host, const char* temporary, const char* folder, const char* data,
                            int length)
{
    struct stat old_file;
    const bool old_exists = ::lstat(host, &old_file) == 0;
    // A link or a folder in the file's place is written through as before.
    if (old_exists && !S_ISREG(old_file.st_mode))
        return Replaced::no;
    int opened = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (opened == -1 && errno == EEXIST) {
        // A leftover of an earlier process with this id.
        ::unlink(temporary);
        opened = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    Descriptor fd(opened);
    if (!fd.ok())
        return Replaced::not_opened;
    // The old file's mode, where the file system keeps one (FAT may refuse).
    if (old_exists)
        (void)::fchmod(fd.get(), old_file.st_mode & 07777);
    bool ok = write_all(fd.get(), data, length);
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    if (!ok || ::rename(temporary, host) != 0) {
        ::unlink(temporary);
        return Replaced::no;
    }
    Descriptor dir(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool synced = dir.ok() && ::fsync(dir.get()) == 0 && dir.close();
    return synced ? Replaced::whole : Replaced::unsynced;
}

enum class InPlace { allowed, refused };

// A whole file. When the temporary file cannot be written whole (a nearly
// full partition) the file is rewritten in place, which works there but a cut
// would tear, unless the caller refuses that. 1 written, 0 cannot be opened,
// -1 not written whole. Only system calls: also used from the fault handler.
int write_whole(const char* host, const char* temporary, const char* folder, const char* data, int length,
                InPlace in_place)
{
    switch (replace_whole_file(host, temporary, folder, data, length)) {
    case Replaced::whole:
        return 1;
    case Replaced::unsynced:
        return -1;
    case Replaced::not_opened:
        if (in_place == InPlace::refused)
            return 0;
        return write_in_place(host, data, length);
    default:
        return in_place == InPlace::allowed ? write_in_place(host, data, length) : -1;
    }
}

enum class Pause { after, none };

// A whole file, then the pause, which the settings and the history take and
// the browser's records (saved under the UI tick's lock) do not.
int write_file_image(const char* device_path, const char* data, int length, InPlace in_place = InPlace::allowed,
                     Pause pause = Pause::after)
{
    const SaveNames names = save_names(kq_device_path(device_path));
    const int result =
        write_whole(names.file.c_str(), names.temporary.c_str(), names.folder.c_str(), data, length, in_place);
    if (pause == Pause::after)
        ::usleep(kPauseAfterWriteUs);
    return result;
}

// The folders of the settings, the listening-history and the browser's record files.
constexpr const char* kSaveFolders[] = {"/nand1", "/nand1/System", "/nand2/System"};

// Removes what saves cut short left behind, and nothing else.
void remove_save_leftovers()
{
    for (const char* folder : kSaveFolders) {
        DIR* dir = ::opendir(kq_device_path(folder).c_str());
        if (dir == nullptr)
            continue;
        while (const struct dirent* entry = ::readdir(dir)) {
            struct stat st;
            if (is_save_leftover(entry->d_name) && ::fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                ::unlinkat(dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
}

// Bytes read (up to length), or -1 when the file cannot be opened.
int read_file_image(const char* device_path, char* data, int length)
{
    Descriptor fd(::open(kq_device_path(device_path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok())
        return -1;
    return read_all(fd.get(), data, length);
}

bool file_exists(const char* device_path)
{
    struct stat st;
    return ::stat(kq_device_path(device_path).c_str(), &st) == 0;
}

// A settings file gives a record only when it holds the header and the whole
// record; a shorter one would leave bytes of no file in it.
bool load_record_from(const char* device_path, UserSetting& record)
{
    FileImage image(kFileBytes);
    int got = read_file_image(device_path, image.data(), kFileBytes);
    if (got < kHeaderBytes + kRecordBytes)
        return false;
    std::memcpy(&record, image.data() + kHeaderBytes, kRecordBytes);
    return true;
}

// The trim at byte 0 of a system settings file (zeros past a short file's
// end); false when it cannot be opened.
bool read_trim_from(const char* device_path, int& trim)
{
    FileImage image(kFileBytes);
    if (read_file_image(device_path, image.data(), kFileBytes) < 0)
        return false;
    trim = get_le32(image.data());
    return true;
}

bool load_record_from(const char* device_path) { return load_record_from(device_path, user_setting); }

bool checksum_valid(const UserSetting& record) { return record.checksum != 0 && record.checksum == record_checksum(record); }

bool stored_checksum_valid() { return checksum_valid(user_setting); }

// The backup, read beside a main file of an older version.
UserSetting backup_record;

// ---- Fault-time save ----

// Everything the fault-time save uses, made ahead of time: it may not allocate.
// Each file's host name, its temporary file's (of the leftover form, which
// the next start removes if the save is cut) and its folder's.
struct FaultTarget {
    char file[PATH_MAX];
    char temporary[PATH_MAX];
    char folder[PATH_MAX];
};
struct FaultSave {
    FaultTarget main;
    FaultTarget backup;
    std::atomic<int> path_ready{0};
    char image[kFileBytes];
};
FaultSave fault_save;

bool fill_fault_target(FaultTarget& target, const SaveNames& names)
{
    for (const auto& [to, from] : {std::pair<char*, const std::string*>{target.file, &names.file},
                                   {target.temporary, &names.temporary},
                                   {target.folder, &names.folder}}) {
        if (from->size() >= PATH_MAX)
            return false;
        std::memcpy(to, from->c_str(), from->size() + 1);
    }
    return true;
}

// The names are made again only when the root moved (tests change it).
void resolve_fault_path()
{
    const std::string main_host = kq_device_path(kUserSettingPath);
    const std::string backup_host = kq_device_path(kUserSettingBackupPath);
    if (fault_save.path_ready.load() && main_host == fault_save.main.file && backup_host == fault_save.backup.file)
        return;
    fault_save.path_ready.store(0);
    if (fill_fault_target(fault_save.main, save_names(main_host)) &&
        fill_fault_target(fault_save.backup, save_names(backup_host)))
        fault_save.path_ready.store(1);
}

bool save_refused() { return factory_mode.load() != 0 || first_boot.load() != 0 || no_save.load() != 0; }

// ---- Load steps ----

struct VolumeCap {
    int32_t UserSetting::*field;
    int eu_cap;
};

constexpr VolumeCap kVolumeCaps[] = {
    {.field = &UserSetting::hp_volume_mode_on, .eu_cap = 77},
    {.field = &UserSetting::hp_volume_mode_off, .eu_cap = 85},
    {.field = &UserSetting::balance_volume_mode_on, .eu_cap = 75},
    {.field = &UserSetting::balance_volume_mode_off, .eu_cap = 83},
    {.field = &UserSetting::usb_volume, .eu_cap = 77},
};
// Outside the European Union with hearing protection on.
constexpr int kProtectedVolumeCap = 90;

void cap_volumes()
{
    for (const VolumeCap& c : kVolumeCaps) {
        int32_t& v = user_setting.*c.field;
        if (user_setting.region == 1) {
            if (v > c.eu_cap)
                v = c.eu_cap;
        } else if (user_setting.hearing_protection == 0 && v > kProtectedVolumeCap) {
            v = kProtectedVolumeCap;
        }
    }
}

void read_user_settings()
{
    if (load_record_from(kUserSettingPath)) {
        const int version = user_setting.version;
        if (version > 15) {
            if (stored_checksum_valid())
                return;
        } else if (load_record_from(kUserSettingBackupPath, backup_record) && backup_record.version > 15 &&
                   checksum_valid(backup_record)) {
            // Every save writes the main file before the backup, so a main
            // file older than a good current backup is damaged, not left by
            // an older firmware.
            std::memcpy(&user_setting, &backup_record, sizeof user_setting);
            return;
        } else if (version == 15) {
            if (user_setting.ctrl_hold != 0)
                user_setting.ctrl_hold = 3;
            return;
        } else {
            // An old record keeps only the first four user presets.
            VexPreset kept[4];
            std::memcpy(kept, user_setting.presets, sizeof kept);
            first_boot.store(1);
            setting_Initialize();
            std::memcpy(user_setting.presets, kept, sizeof kept);
            return;
        }
    }
    // The main file is missing, short or inconsistent: the backup, then defaults.
    if (load_record_from(kUserSettingBackupPath) && stored_checksum_valid())
        return;
    first_boot.store(1);
    setting_Initialize();
}

}  // namespace

int setting_preset_default(int index, int field)
{
    VexPreset p = default_preset(index);
    int value;
    std::memcpy(&value, reinterpret_cast<const char*>(&p) + 4 * field, sizeof value);
    return value;
}

void setting_Initialize()
{
    UserSetting& s = user_setting;
    s.version = kRecordVersion;
    std::memset(s.reserved_4, 0, sizeof s.reserved_4);
    s.vex_index = kNormalPreset;
    s.vex_user_index = 0;
    for (int i = 0; i < kPresetCount; ++i)
        s.presets[i] = default_preset(i);
    s.display_language = 0;
    s.display_play_time = 0;
    s.wallpaper = 0;
    s.lyrics_display = 0;
    s.lcd_auto_off = 3;
    s.brightness = 4;
    s.picture_preview = 0;
    s.alarm_hour = 0;
    s.alarm_minute = 0;
    s.alarm_duration = 0;
    s.alarm_repeat = 0;
    s.alarm_mode = 0;
    s.hour24 = 0;
    s.auto_off = 3;
    s.ctrl_hold = 3;
    s.pan = 10;
    s.usb_mode = 0;
    s.sleep_mode = 0;
    s.beep = 1;
    s.region = -1;
    s.speaker = 2;
    s.skip_length = 0;
    s.scan_speed = 0;
    s.music_resume = 1;
    s.music_play_speed = 5;
    s.music_fade_in = 0;
    s.music_repeat = 1;
    // In music mode the play list leaves shuffle first; it may refuse.
    if (get_state_mode() == 0) {
        if (KQ_UPCALL(g_setting_hooks, PLIST_set_audio_shuffle, 0, s.music_shuffle) == 0)
            s.music_shuffle = 0;
    } else {
        s.music_shuffle = 0;
    }
    s.music_boundary = 0;
    s.music_bookmark_index = 0;
    s.music_dpl_on = 0;
    s.music_pitch = 1;
    s.rotation_hold = 1;
    s.player_skin = 0;
    s.levelmeter_type = 1;
    s.video_skip_length = 0;
    s.video_scan_speed = 2;
    s.video_resume = 1;
    s.video_play_speed = 5;
    s.video_pitch = 1;
    s.video_caption = 1;
    s.video_repeat = 1;
    s.video_boundary = 2;
    s.video_bookmark_index = 0;
    s.video_dpl_on = 0;
    s.video_dpl_index = 0;
    s.reserved_11044 = 0;
    s.caption_mode = 0;
    s.caption_size = 0;
    s.caption_position = 0;
    s.caption_color = 0xFFFFFF;
    s.linein_rec_rate = 4;
    s.voice_rec_rate = 1;
    s.fm_rec_rate = 4;
    s.linein_rec_volume = 4;
    s.mic_volume = 0;
    s.rec_auto_sync = 0;
    s.ext_mic = 0;
    s.rec_mode = 0;
    s.hp_volume_mode_on = 50;
    s.speaker_volume = 20;
    s.hp_volume_mode_off = 50;
    for (char* text : s.ui_config) {
        std::memset(text, 0, kUiConfigBytes);
        std::memcpy(text, "00|00", 6);
    }
    s.ui_mainmenu = 0;
    s.headphone_mode = 1;
    s.silence_delete = 1;
    s.db_updating = 0;
    s.led = 1;
    s.dsd_gain = 0;
    s.dac_operation = 0;
    s.dac_filter = 0;
    s.dsd_out_freq = 1;
    s.dsd_out_mode = 1;
    s.user_preset_choice = 0;
    s.usb_volume = 50;
    s.touch_hold = 0;
    s.quick_button = 0;
    s.balance_volume_mode_off = 50;
    s.balance_volume_mode_on = 50;
    s.wheel_ui = 1;
    s.multi_wheel = 1;
    s.next_song_screen = 0;
    s.usbdac_power = 0;
    s.reserved_value = 70;
    s.ai_volume = 0;
    s.ai_vexaura = 0;
    s.ai_shuffle = 0;
    s.hearing_protection = 0;
    s.optical_output = 0;
}

void setting_LoadUserSetting()
{
    remove_save_leftovers();
    if (KQ_UPCALL(g_setting_hooks, ai_audio_load_info) <= 0)
        KQ_UPCALL(g_setting_hooks, ai_audio_init);
    if (KQ_UPCALL(g_setting_hooks, ai_vexaura_load_info) <= 0)
        KQ_UPCALL(g_setting_hooks, ai_vexaura_init_genre_action);
    no_save.store(0);
    KQ_UPCALL(g_setting_hooks, timer_function_SetSystemTimeFromUserClock);
    resolve_fault_path();

    read_user_settings();
    setting_repair_loaded_record();
    cap_volumes();

    if (user_setting.headphone_mode == 0 || user_setting.headphone_mode == 1) {
        KQ_UPCALL(g_setting_hooks, HAL_Set_HP_VolMode, user_setting.headphone_mode);
        KQ_UPCALL(g_setting_hooks, SCN_FLASH_update_GUI);
    }
    // Prints the invalid-argument line for a stored choice above 8 and keeps it.
    setting_SetTimerAutoOff(user_setting.auto_off, 1);
    user_setting.sleep_timer = 0;
    KQ_UPCALL(g_setting_hooks, timer_function_SetSleepTimer, 0);
    setting_control_SetUIVexauraPresetMenu();
    setting_select_normal_if_hidden();
    KQ_UPCALL(g_setting_hooks, KQ_GAPLESS_SET_USE_SILENCE_DELETION, user_setting.silence_delete);
    if (user_setting.region == 1)
        setting_control_SetSystemMenuEU();
}

int setting_SaveUserSetting()
{
    kq_pthread_guard lock(g_setting_mutex);
    if (save_refused())
        return -1;
    KQ_UPCALL(g_setting_hooks, ai_audio_save_info);
    KQ_UPCALL(g_setting_hooks, ai_vexaura_save_info);
    FileImage image(kFileBytes);
    build_user_setting_image(image.data(), user_setting);
    user_setting.checksum = seal_user_setting_image(image.data());
    if (user_setting.checksum == 0)
        return -2;
    user_setting.version = kRecordVersion;
    resolve_fault_path();
    // The backup is written whatever became of the main file, so that the
    // change survives; but only over a main file written whole may it be
    // rewritten in place, where a cut would tear it: one good copy remains.
    const int main_written = write_file_image(kUserSettingPath, image.data(), kFileBytes);
    const int backup_written = write_file_image(kUserSettingBackupPath, image.data(), kFileBytes,
                                                main_written == 1 ? InPlace::allowed : InPlace::refused);
    return main_written == 1 && backup_written == 1 ? 0 : -3;
}

int setting_save_user_setting_on_fault()
{
    if (save_refused())
        return -1;
    if (fault_save.path_ready.load() == 0)
        return -3;
    build_user_setting_image(fault_save.image, user_setting);
    if (seal_user_setting_image(fault_save.image) == 0)
        return -2;
    // As the save above, without its pauses: a handler may not sleep.
    const FaultTarget& m = fault_save.main;
    const FaultTarget& b = fault_save.backup;
    const int main_written = write_whole(m.file, m.temporary, m.folder, fault_save.image, kFileBytes, InPlace::allowed);
    const int backup_written = write_whole(b.file, b.temporary, b.folder, fault_save.image, kFileBytes,
                                           main_written == 1 ? InPlace::allowed : InPlace::refused);
    return main_written == 1 && backup_written == 1 ? 0 : -3;
}

void setting_LoadSystemSetting()
{
    factory_mode.store(0);
    int trim = 100;
    if (!read_trim_from(kSystemSettingPath, trim)) {
        setting_SetupFactoryMode();
    } else {
        if (trim < 1 || trim > 200) {
            if (!read_trim_from(kSystemSettingBackupPath, trim) || trim == 0)
                trim = 100;
        }
        if (file_exists(kFactoryModeMarkPath))
            setting_SetupFactoryMode();
    }
    setting_SetSystemFactoryVolumeAdjust(trim);
}

int setting_SaveSystemSetting()
{
    kq_pthread_guard lock(g_setting_mutex);
    if (!file_exists(kSystemSettingBackupPath))
        factory_mode.store(1);
    else if (factory_mode.load() == 0)
        return 0;
    FileImage image(kFileBytes);
    put_le32(image.data(), static_cast<uint32_t>(system_setting.load()));
    // As the user settings: the backup whatever became of the main file, in
    // place only over a main file written whole.
    const int main_written = write_file_image(kSystemSettingPath, image.data(), kFileBytes);
    if (main_written != 1)
        SCN_ERROR("cannot write %s!\n", kSystemSettingPath);
    const int backup_written = write_file_image(kSystemSettingBackupPath, image.data(), kFileBytes,
                                                main_written == 1 ? InPlace::allowed : InPlace::refused);
    if (backup_written != 1)
        SCN_ERROR("cannot write %s!\n", kSystemSettingBackupPath);
    return main_written == 1 && backup_written == 1 ? 0 : -1;
}

void setting_SetupFactoryMode()
{
    factory_mode.store(1);
    setting_SetSystemHeadphoneMode(1, 1);
    *setting_balance_volume_field() = 140;
    *setting_current_volume_field() = 140;
    KQ_UPCALL(g_setting_hooks, SCN_CODEC_reset_volume);
    setting_control_SetSystemMenuFactory(1);
}

int setting_IsFirstBoot() { return first_boot.load(); }

void setting_FirstBootEnd() { first_boot.store(0); }

int setting_IsFactoryMode() { return factory_mode.load() != 0 ? 1 : 0; }

void setting_SetSettingNoSaveFlag(int flag) { no_save.store(flag); }

int setting_GetSystemFactoryVolumeAdjust() { return system_setting.load(); }

int setting_SetSystemFactoryVolumeAdjust(int trim)
{
    if (trim < 0 || trim > 200) {
        kq_scn_note("setting_SetSystemFactoryVolumeAdjust", "invalid argument %d (max %d)\n", trim, 201);
        return -1;
    }
    int coef = trim < 100 ? -(1948 + trim) : trim == 100 ? 0 : 2148 - trim;
    system_setting.store(trim);
    sVolumeAdjustCoef.store(coef);
    std::printf("setting_SetSystemFactoryVolumeAdjust:sVolumeAdjustCoef=%d, adjust=%d\n", coef, trim);
    std::fflush(stdout);
    return trim;
}

int setting_GetVolumeAdjustCoef() { return sVolumeAdjustCoef.load(); }

// The coefficient is in 1/2048.
int setting_GetSystemFactoryVolumeDivBit() { return 11; }

int setting_LoadBuffer(const char* path, void* buffer, int length)
{
    if (path == nullptr || buffer == nullptr || length < 0)
        return 0;
    int got = read_file_image(path, static_cast<char*>(buffer), length);
    if (got < 0)
        return 0;
    return got == length ? 1 : -1;
}

int setting_SaveBuffer(const char* path, const void* data, int length)
{
    if (path == nullptr || data == nullptr || length < 0)
        return 0;
    return write_file_image(path, static_cast<const char*>(data), length);
}

int setting_SaveBufferNow(const char* path, const void* data, int length)
{
    if (path == nullptr || data == nullptr || length < 0)
        return 0;
    return write_file_image(path, static_cast<const char*>(data), length, InPlace::refused, Pause::none);
}

void setting_set_hooks(const setting_hooks& hooks) { g_setting_hooks = hooks; }
