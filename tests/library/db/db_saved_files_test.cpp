// Each file a build saves, cut in half at the next start: the file that
// cannot be used is named in one line on standard error, what it described
// is built again, and the build ends with the library a fresh build makes.
#include "library/db/db.h"

#include "library/db/music_list.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/message_queue.h"
#include "tests/support/device_root.h"
#include "tests/support/file_db_snapshot.h"
#include "tests/support/files.h"
#include "tests/support/library_build.h"
#include "tests/support/library_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> rows(const char* sql)
{
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (gTDB == nullptr || sqlite3_prepare_v2(gTDB, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return {"(no tag database)"};
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(stmt, 0);
        out.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
}

// What a user meets of the library: every entry of both file databases, the
// music files (a storage scanned alone is appended behind the other, so
// their order is left out), the track lists and the tag database's songs.
std::vector<std::string> library()
{
    std::vector<std::string> out;
    for (int storage : {0, 1}) {
        for (const std::string& line : file_db_snapshot(storage))
            out.push_back(std::to_string(storage) + ": " + line);
        for (int i = 0; i < TLIST_file_cnt[storage]; i++) {
            const cue_file_state& s = KQ_CUE_file_info_not_save_p[storage][i];
            out.push_back(std::string("source ") + KQ_CUE_file_info_save_p[storage][i].path + " state " +
                          std::to_string(s.state) + " tracks " + std::to_string(s.track_count));
        }
    }
    std::vector<int> music(pstMTPUIDB->list, pstMTPUIDB->list + pstMTPUIDB->music_count);
    std::sort(music.begin(), music.end());
    for (int m : music)
        out.push_back("music " + std::to_string(m));
    for (const std::string& r :
         rows("SELECT a.audio_title || '|' || r.artist_name || '|' || b.album_name || '|' || g.genre_name || '|' || "
              "a.memory_db_id FROM audio a JOIN artist r USING (artist_id) JOIN album b USING (album_id) JOIN genre "
              "g USING (genre_id) ORDER BY a.memory_db_id;"))
        out.push_back("song " + r);
    return out;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

class SavedFilesTest : public DeviceRootTest {
protected:
    // Boots, builds both storages and powers off; what the build made.
    std::vector<std::string> boot_build_power_off(std::string* err = nullptr)
    {
        EXPECT_EQ(SCN_Message_Queue_Init(), 0);
        if (err != nullptr)
            testing::internal::CaptureStderr();
        DB_initialize_onBooting();
        const bool built = DB_make_DB(STORAGE_ALL, 1, 1, 1, 0) == 0 && wait_for_build_message();
        if (err != nullptr)
            *err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(built);
        std::vector<std::string> made = library();
        DB_destroy();
        SCN_Message_Queue_Destroy();
        return made;
    }
};

const char* const kSaved[] = {"/nand1/DB/storage_intl0.db", "/nand1/DB/storage_extl.db", MEDIA_DB_PATH,
                              "/nand1/DB/cue_file_info_intl.db", "/nand1/DB/cue_file_info_extl.db",
                              "/nand2/System/.TAGDB/tag.db"};

}  // namespace

TEST_F(SavedFilesTest, EachSavedFileCutInHalfIsNamedOnceAndBuiltAgain)
{
    make_library_tree(root, {"nand2", "sd"}, {.cue_sheet = true});
    const std::vector<std::string> fresh = boot_build_power_off();
    ASSERT_GT(fresh.size(), 40u);
    ASSERT_NE(std::find(fresh.begin(), fresh.end(), "source /nand2/Live/live.cue state 0 tracks 1"), fresh.end());
    std::vector<std::string> saved;
    for (const char* f : kSaved) {
        ASSERT_TRUE(root.exists(f)) << f;
        saved.push_back(root.read(f));
    }
    const int music_count = static_cast<int>(std::count_if(fresh.begin(), fresh.end(), [](const std::string& l) {
        return l.rfind("music ", 0) == 0;
    }));
    for (size_t i = 0; i < std::size(kSaved); i++) {
        SCOPED_TRACE(kSaved[i]);
        for (size_t j = 0; j < std::size(kSaved); j++)
            root.write(kSaved[j], saved[j]);
        // The music list is cut inside the entries its count names.
        const size_t cut = std::string(kSaved[i]) == MEDIA_DB_PATH ? 12 + 4 * static_cast<size_t>(music_count / 2)
                                                                  : saved[i].size() / 2;
        ASSERT_EQ(::truncate(root.host(kSaved[i]).c_str(), static_cast<off_t>(cut)), 0);
        std::string err;
        EXPECT_EQ(boot_build_power_off(&err), fresh);
        const std::vector<std::string> said = lines(err);
        ASSERT_EQ(said.size(), 1u) << err;
        const std::string name = std::string(kSaved[i]).substr(std::string(kSaved[i]).rfind('/') + 1);
        EXPECT_NE(said[0].find(name), std::string::npos) << said[0];
    }
    // Whole again, they load without a word.
    std::string err;
    EXPECT_EQ(boot_build_power_off(&err), fresh);
    EXPECT_EQ(err, "");
}
