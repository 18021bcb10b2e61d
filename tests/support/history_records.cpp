/*
 * Reads the player's history file and checks it against two other sources: the tag database, which
 * gives a file's audio id and db_index, and metaflac, which gives its reference gain.
 * expect_history_of() ties them together, going from file name to song, from song to record, and
 * from record to gain. The helpers return NaN or (-1, -1) when they have no answer, and the checks
 * turn these into test failures.
 */
#include "tests/support/history_records.h"

#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <utility>

namespace {

constexpr size_t kRecordBytes = 32;

// Lowest byte first. The cast through unsigned char keeps bytes of 0x80 and above from spreading
// their sign over the higher bits. The caller makes sure that `width` bytes are there.
uint32_t get_le(const std::string& bytes, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

int get_int16(const std::string& bytes, size_t at)
{
    // The narrowing brings the sign back: FE FF reads as 0xFFFE and becomes -2.
    return static_cast<int16_t>(get_le(bytes, at, 2));
}

}  // namespace

std::vector<history_record> used_history_records(const std::string& bytes)
{
    std::vector<history_record> out;
    for (size_t at = 0; at + kRecordBytes <= bytes.size(); at += kRecordBytes) {
        history_record r = {};
        // The id comes from the position, so the record at byte 96 is id 3. Unused records are
        // skipped but still take up their place.
        r.audio_id = static_cast<int>(at / kRecordBytes);
        r.used = get_int16(bytes, at);
        if (r.used == 0)
            continue;
        r.priority = get_int16(bytes, at + 2);
        for (int k = 0; k < 6; ++k)
            r.slot[k] = get_int16(bytes, at + 4 + 2 * static_cast<size_t>(k));
        const uint32_t bits = get_le(bytes, at + 16, 4);
        // Copies the bit pattern; a plain conversion would turn the integer's value into a float.
        std::memcpy(&r.gain, &bits, sizeof r.gain);
        r.gain_set = get_int16(bytes, at + 20);
        r.db_index = static_cast<int32_t>(get_le(bytes, at + 24, 4));
        out.push_back(r);
    }
    return out;
}

double metaflac_track_gain(const std::string& host_flac)
{
    // mkdtemp replaces the X's in place, so `dir` holds the real folder name afterwards.
    std::string dir = std::filesystem::temp_directory_path().string() + "/kqgain.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr)
        return NAN;
    const std::string copy = dir + "/track.flac";
    double gain = NAN;
    std::error_code ec;
    // --add-replay-gain writes tags into the file it measures, so it is given a copy and the
    // host's file stays unchanged.
    std::filesystem::copy_file(host_flac, copy, ec);
    if (!ec && run_tool({"metaflac", "--add-replay-gain", copy}).status == 0) {
        const ToolResult r = run_tool({"metaflac", "--show-tag=REPLAYGAIN_TRACK_GAIN", copy});
        // REPLAYGAIN_TRACK_GAIN=-6.83 dB
        const size_t eq = r.out.find('=');
        // strtod stops at the space, so "-6.83 dB" gives -6.83.
        if (r.status == 0 && eq != std::string::npos)
            gain = std::strtod(r.out.c_str() + eq + 1, nullptr);
    }
    std::filesystem::remove_all(dir, ec);
    return gain;
}

namespace {

// (audio id, db_index) of the tag database's song of that file name, or
// (-1, -1) unless there is exactly one.
std::pair<int, int> tag_db_song(const DeviceRoot& root, const std::string& file_name)
{
    std::pair<int, int> song = {-1, -1};
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(root.host("/nand2/System/.TAGDB/tag.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT audio_id, memory_db_id FROM audio WHERE file_name = ?;", -1, &stmt,
                               nullptr) == SQLITE_OK) {
            // Bound as a parameter, so a quote in a file name cannot break the statement.
            sqlite3_bind_text(stmt, 1, file_name.c_str(), -1, SQLITE_TRANSIENT);
            int rows = 0;
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                song = {sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1)};
                ++rows;
            }
            if (rows != 1)
                song = {-1, -1};
        }
        // Does nothing on the null statement left by a failed prepare.
        sqlite3_finalize(stmt);
    }
    // Needed after a failed open too, since SQLite may still hand back a handle then.
    sqlite3_close(db);
    return song;
}

}  // namespace

void expect_history_of(const DeviceRoot& root, const std::vector<played_file>& files)
{
    // A failed ASSERT leaves this function only: the remaining files go unchecked, but the calling
    // test runs on.
    ASSERT_TRUE(root.exists(kListeningHistoryFile));
    const std::vector<history_record> used = used_history_records(root.read(kListeningHistoryFile));
    for (const played_file& f : files) {
        const std::string name = f.device_path.substr(f.device_path.rfind('/') + 1);
        const auto [audio_id, db_index] = tag_db_song(root, name);
        // Also stops on the -1 of a song that is missing or listed twice.
        ASSERT_GT(audio_id, 0) << f.device_path << " has one song in the tag database";
        const history_record* found = nullptr;
        for (const history_record& r : used)
            if (r.audio_id == audio_id)
                found = &r;
        ASSERT_NE(found, nullptr) << f.device_path << ": no used record at audio id " << audio_id << " among "
                                  << used.size();
        EXPECT_EQ(found->db_index, db_index) << f.device_path;
        // The record and its db_index have been checked by now; only the gain is left open.
        if (f.gain == gain_kept::either)
            continue;
        if (f.gain == gain_kept::none) {
            EXPECT_EQ(found->gain_set, 0) << f.device_path << " was not played to its end";
            continue;
        }
        EXPECT_EQ(found->gain_set, 1) << f.device_path << " was played to its end";
        const double reference = metaflac_track_gain(f.host_flac);
        // Reports a missing reference by itself; a NaN passed to EXPECT_NEAR would look like a
        // wrong gain.
        ASSERT_FALSE(std::isnan(reference)) << "metaflac measures " << f.host_flac;
        EXPECT_NEAR(found->gain, reference, 0.1) << f.device_path;
    }
}
