/*
 * Builds the track history as one zero-filled image of fixed-size records, into which each track
 * is written at the place given by its audio id. Ids are not checked here and must stay below the
 * record count.
 */
#include "tests/support/listening_history.h"

#include <cstdint>
#include <cstring>

const char* const kListeningHistoryPartitions = "/nand2 4096 62500000 50000000 0x4d44\n";  // 250000000 KiB

namespace {

constexpr size_t kRecords = 140006;
constexpr size_t kRecordBytes = 32;
constexpr int kFileVersion = 130;

void put_le(std::string& bytes, size_t at, uint32_t v, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::string listening_history_image(const std::vector<history_track>& tracks)
{
    std::string bytes(kRecords * kRecordBytes, '\0');
    for (const history_track& t : tracks) {
        // Id 2 starts at byte 64, for example.
        const size_t at = static_cast<size_t>(t.audio_id) * kRecordBytes;
        put_le(bytes, at + 0, 1, 2);  // in use
        put_le(bytes, at + 2, static_cast<uint32_t>(t.priority), 2);
        for (int k = 0; k < 6; ++k)
            put_le(bytes, at + 4 + 2 * static_cast<size_t>(k), static_cast<uint32_t>(t.slot[k]), 2);
        put_le(bytes, at + 24, static_cast<uint32_t>(t.db_index), 4);
    }
    // Bytes 28 and 29 lie in record 0 behind its last track field, which ends at byte 27, so a
    // track with id 0 does not collide with the version.
    put_le(bytes, 28, kFileVersion, 2);
    return bytes;
}
