// The music list's file media.db, loaded as at start-up. The file is 1.1 MB
// and mostly zeros, so an input holds only its two interesting stretches: a
// 16-bit length n, then n bytes laid at the file's start (magic, flag, music
// count, list) and the rest laid at the shuffle count (count, order); the
// file is written whole with zeros between. What the load keeps must stay
// inside the list and the file databases' ranges; a kept list is saved again.
#include "fuzz/fuzz_support.h"
#include "library/db/file_db.h"
#include "library/db/music_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileBytes = 8 + sizeof(MTPUIDB);
constexpr size_t kShuffleAt = 8 + offsetof(MTPUIDB, shuffle_count);

std::string input_of(const std::string& file, size_t head, size_t shuffle)
{
    std::string input(2, '\0');
    input[0] = static_cast<char>(head);
    input[1] = static_cast<char>(head >> 8);
    return input + file.substr(0, head) + file.substr(kShuffleAt, shuffle);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    size_t head = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    // One buffer and one file of the same size for every input: fresh
    // megabytes per input would cost more than the load itself.
    static std::vector<char> file(kFileBytes);
    std::fill(file.begin(), file.end(), '\0');
    std::memcpy(file.data(), data + 2, head);
    std::memcpy(file.data() + kShuffleAt, data + 2 + head, std::min(size - 2 - head, kFileBytes - kShuffleAt));
    music_list_clear_all();
    static const std::string host = [] {
        fuzz_make_dir("/nand1/DB");
        return fuzz_host(MEDIA_DB_PATH);
    }();
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ::pwrite(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()) ||
        ::ftruncate(fd, static_cast<off_t>(file.size())) != 0)
        std::abort();
    ::close(fd);
    FDB_load_media_DB();
    const MTPUIDB& r = *pstMTPUIDB;
    if (r.music_count < 0 || r.music_count > MTPUIDB_MAX || r.shuffle_count < 0 || r.shuffle_count > MTPUIDB_MAX)
        std::abort();
    for (int i = 0; i < r.music_count; i++)
        if (DB_info_is_invalid_index(r.list[i]) || DB_is_CUE_db_index(r.list[i]))
            std::abort();
    if (FDB_useStoredShuffleList == 1) {
        std::vector<char> seen(static_cast<size_t>(r.shuffle_count), 0);
        for (int i = 0; i < r.shuffle_count; i++) {
            int v = r.shuffle_list[i];
            if (v < 0 || v >= r.shuffle_count || seen[static_cast<size_t>(v)] != 0)
                std::abort();
            seen[static_cast<size_t>(v)] = 1;
        }
    }
    if (r.music_count > 0)
        FDB_save_media_DB();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    fuzz_make_dir("/nand1/DB");
    std::vector<FuzzSeed> seeds;
    music_list_clear_all();
    FDB_save_media_DB();
    seeds.push_back({"empty.db", input_of(fuzz_read(MEDIA_DB_PATH), 12, 4)});
    MTPUIDB& r = *pstMTPUIDB;
    r.music_count = 5;
    for (int i = 0; i < 5; i++)
        r.list[i] = i < 3 ? 2 + i : 140006 + i;
    r.shuffle_count = 5;
    const int order[5] = {3, 0, 4, 1, 2};
    std::memcpy(r.shuffle_list, order, sizeof order);
    FDB_save_media_DB();
    std::string saved = fuzz_read(MEDIA_DB_PATH);
    seeds.push_back({"five.db", input_of(saved, 12 + 4 * 5, 4 + 4 * 5)});
    // The same with the reuse flag set, as a save with shuffle on leaves it.
    if (saved.size() > 8)
        saved[4] = 1;
    seeds.push_back({"five_shuffled.db", input_of(saved, 12 + 4 * 5, 4 + 4 * 5)});
    return seeds;
}
