// Tag search: per kind, the ids found equal a plain matcher over the names
// (ASCII case ignored, % and _ as wildcards); counts and first rows; the
// same text again; the card filter; positions a chosen row opens.
#include "library/db/tag_db.h"
#include "tests/support/device_root.h"
#include "tests/support/tag_db_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// LIKE '%text%': % any run, _ one UTF-8 character, ASCII letters without case.
bool like(const char* p, const char* s)
{
    // Once the pattern is used up, the name must be used up too. Text after a match is allowed
    // only because contains() puts a % at the end of the pattern.
    if (*p == '\0')
        return *s == '\0';
    if (*p == '%') {
        // Tries the rest of the pattern at each suffix of the name, the empty one included, so %
        // may also stand for nothing. For "%a%" on "ba" the suffix "ba" fails and "a" matches. The
        // end of the name is tested after the try; testing it first would make a closing % fail
        // there.
        for (;; ++s) {
            if (like(p + 1, s))
                return true;
            if (*s == '\0')
                return false;
        }
    }
    if (*s == '\0')
        return false;
    if (*p == '_') {
        ++s;
        // Skips the UTF-8 continuation bytes (10xxxxxx), so one _ takes both bytes of "ä". The
        // terminating zero is not such a byte, so the loop cannot run past the end.
        while ((static_cast<unsigned char>(*s) & 0xC0) == 0x80)
            ++s;
        return like(p + 1, s);
    }
    // The casts keep bytes above 0x7F from reaching std::tolower as negative values, which it does
    // not accept.
    return std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*s)) &&
           like(p + 1, s + 1);
}

// The text is not escaped, so its own wildcards stay active: "100%" becomes "%100%%", and "_"
// finds every name with at least one character.
bool contains(const std::string& name, const std::string& text) { return like(("%" + text + "%").c_str(), name.c_str()); }

struct Named {
    int id;
    std::string name;
    int storage;  // 0: any storage holds it
};

class TagSearchTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tdb_open(), 1);
        tag_fill f = sample_tag_fill();
        // A group name with a quote and a percent sign gives the texts "'" and "100%" something to
        // find, and the last test reads it back.
        f.groups.push_back({"it's 100%", {2}});
        ASSERT_EQ(tag_db_fill(f), 1);
        gTDBDATA.list_rebuild = 0;
        ASSERT_EQ(tdb_list_prepare(1), 1);
    }
    void TearDown() override
    {
        gTDBDATA.dirty = 0;
        // gtest runs TearDown even after an assertion stopped SetUp, so the database may not be
        // open here.
        if (gTDB != nullptr)
            tdb_close();
    }
    // Names of one kind as stored; categories carry the storages whose lists hold them.
    static std::vector<Named> names_of(int kind)
    {
        // Indexed by kind; kind 0 has no query, so callers start at 1. Columns are id, name and
        // storage, in that order. A category without list rows gets NULL from MIN, which
        // sqlite3_column_int turns into 0, the value for any storage.
        const char* const sql[] = {
            nullptr,
            "SELECT dir_id, dir_name, storage_type FROM directory;",
            "SELECT audio_id, file_name, storage_type FROM audio;",
            "SELECT group_id, group_name, 0 FROM favorite_group;",
            "SELECT genre_id, genre_name, (SELECT MIN(storage_type) FROM genre_list l WHERE l.genre_id = g.genre_id) "
            "FROM genre g;",
            "SELECT artist_id, artist_name, (SELECT MIN(storage_type) FROM artist_list l WHERE l.artist_id = "
            "a.artist_id) FROM artist a;",
            "SELECT album_id, album_name, (SELECT MIN(storage_type) FROM album_list l WHERE l.album_id = a.album_id) "
            "FROM album a;",
            "SELECT audio_id, audio_title, storage_type FROM audio;",
        };
        std::vector<Named> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(gTDB, sql[kind], -1, &stmt, nullptr), SQLITE_OK);
        // The name is copied into a std::string at once, because SQLite's text pointer is valid
        // only until the next step or finalize.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.push_back({sqlite3_column_int(stmt, 0), reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                           sqlite3_column_int(stmt, 2)});
        sqlite3_finalize(stmt);
        return out;
    }
};

}  // namespace

TEST_F(TagSearchTest, EachKindFindsWhatAPlainMatcherFinds)
{
    // Besides plain words there are bare wildcards, a quote that would end an SQL string literal,
    // a two-byte letter and a bracket that is special to GLOB but not to LIKE.
    const char* const texts[] = {"a", "ALPHA", "_", "%", "'", "a_b", "ä", "100%", "zzz", "Rock", "[x"};
    // The lists are prepared again for each card value, since without the card the expected ids
    // leave out names whose storage is TDB_STORAGE_SD.
    for (int card : {1, 0}) {
        ASSERT_EQ(tdb_list_prepare(card), 1);
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(text) + " card " + std::to_string(card));
            tdb_search_info info{};
            ASSERT_EQ(tdb_search_find(text, &info), 1);
            EXPECT_EQ(info.count[0], 0);
            EXPECT_EQ(info.first_row[0], -1);
            int total = 0;
            for (int kind = 1; kind < TDB_SEARCH_KINDS; ++kind) {
                std::set<int> want;
                for (const Named& n : names_of(kind))
                    if (contains(n.name, text) && (card == 1 || n.storage != TDB_STORAGE_SD))
                        want.insert(n.id);
                std::set<int> got;
                std::string previous;
                for (int i = 0; i < info.count[kind]; ++i) {
                    int k = 0, id = 0;
                    const char* name = nullptr;
                    // The rows of one kind are consecutive from first_row. A kind without matches
                    // has -1 there, but its count of 0 keeps the loop from using it.
                    ASSERT_EQ(tdb_search_get_entry_by_index(info.first_row[kind] + i, &k, &id, &name), 1);
                    EXPECT_EQ(k, kind);
                    got.insert(id);
                    // Names by kind in NOCASE order, except the card-less categories (list order).
                    std::string folded = name;
                    for (char& c : folded)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    // Kinds 4 to 6 are genre, artist and album, the ones whose order is not
                    // checked when card is 0.
                    if (card == 1 || kind <= 3 || kind == 7) {
                        EXPECT_LE(previous, folded);
                    }
                    previous = folded;
                }
                EXPECT_EQ(got, want) << "kind " << kind;
                // Kinds follow one another in one row numbering. With 3 folders, no files and 2
                // groups found, the first rows would be 0, -1 and 3.
                EXPECT_EQ(info.first_row[kind], want.empty() ? -1 : total) << "kind " << kind;
                total += info.count[kind];
            }
            EXPECT_EQ(info.total, total);
            int k = 0, id = 0;
            // The row just past the last one is refused with 0, and the name pointer may be null.
            EXPECT_EQ(tdb_search_get_entry_by_index(total, &k, &id, nullptr), 0);
        }
    }
}

// The title is changed directly in the database between two searches. An unchanged result for
// "BETA" then shows that the kept result was returned, since a new search would also have found
// "Betamax".
TEST_F(TagSearchTest, TheSameTextInAnotherCaseIsNotSearchedAgain)
{
    tdb_search_info first{}, again{}, other{};
    ASSERT_EQ(tdb_search_find("beta", &first), 1);
    ASSERT_GT(first.total, 0);
    // A new matching name is found only by a new text.
    ASSERT_EQ(sqlite3_exec(gTDB, "UPDATE audio SET audio_title = 'Betamax' WHERE audio_id = 1;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    ASSERT_EQ(tdb_search_find("BETA", &again), 1);
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
    ASSERT_EQ(tdb_search_find("bet", &other), 1);
    // One more title than before: "Betamax" did not count in the first search, and the sample has
    // no other title with "bet" but not "beta".
    EXPECT_EQ(other.count[TDB_SEARCH_TITLE], first.count[TDB_SEARCH_TITLE] + 1);
    // No matches: zero counts, no first rows.
    tdb_search_info none{};
    ASSERT_EQ(tdb_search_find("no such name", &none), 1);
    EXPECT_EQ(none.total, 0);
    for (int kind = 0; kind < TDB_SEARCH_KINDS; ++kind) {
        EXPECT_EQ(none.count[kind], 0);
        EXPECT_EQ(none.first_row[kind], -1);
    }
}

// The text "%" finds every name, so the loop meets rows of all kinds with names. The id from
// tdb_search_get_entry_by_index and the position from tdb_search_get_id_by_index must lead to the
// same item through the lookup of that kind.
TEST_F(TagSearchTest, ARowOpensTheMatchingListPosition)
{
    tdb_search_info info{};
    ASSERT_EQ(tdb_search_find("%", &info), 1);
    for (int row = 0; row < info.total; ++row) {
        SCOPED_TRACE(row);
        int kind = 0, result = 0, position = 0;
        ASSERT_EQ(tdb_search_get_entry_by_index(row, &kind, &result, nullptr), 1);
        ASSERT_EQ(tdb_search_get_id_by_index(row, &kind, &position), 1);
        char name[256] = "";
        int id = -1;
        switch (kind) {
        case TDB_SEARCH_FOLDER:
            // For folders and files the position is an id of the file database, not a list row, so
            // the stored id is translated before the comparison.
            ASSERT_EQ(tdb_get_file_db_id_by_dir_id(result, &id), 1);
            EXPECT_EQ(position, id);
            break;
        case TDB_SEARCH_FILE:
            ASSERT_EQ(tdb_get_file_db_id_by_audio_id(result, &id), 1);
            EXPECT_EQ(position, id);
            break;
        case TDB_SEARCH_GROUP:
            // From here on the position is an index into the list of that kind, and looking it up
            // must give back the id of the found row.
            ASSERT_EQ(tdb_favorite_get_group_id_by_index(position, &id), 1);
            EXPECT_EQ(id, result);
            break;
        case TDB_SEARCH_GENRE:
            ASSERT_EQ(tdb_get_genre_by_index(position, &id, name), 1);
            EXPECT_EQ(id, result);
            break;
        case TDB_SEARCH_ARTIST:
            tdb_get_artist_id_name_by_index(-1, position, &id, name);
            EXPECT_EQ(id, result);
            break;
        case TDB_SEARCH_ALBUM:
            tdb_get_album_id_name_by_index(-1, -1, position, &id, name);
            EXPECT_EQ(id, result);
            break;
        case TDB_SEARCH_TITLE:
            // The row of the all-tracks list.
            ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ALL_TRACKS), 11);
            EXPECT_EQ(tdb_list_get_id_by_index(position), result);
            break;
        default:
            ADD_FAILURE() << kind;
        }
    }
    int kind = 0, id = 0;
    // A negative row or a null output pointer gives -10, while a row past the end gives 0, so
    // callers can tell bad arguments from the end of the results.
    EXPECT_EQ(tdb_search_get_id_by_index(-1, &kind, &id), -10);
    EXPECT_EQ(tdb_search_get_id_by_index(0, nullptr, &id), -10);
    EXPECT_EQ(tdb_search_get_id_by_index(info.total, &kind, &id), 0);
    const char* text = nullptr;
    // "%" matches all groups, so the first group row is the first name in NOCASE order. The quote
    // and the percent sign must come back unescaped.
    ASSERT_EQ(tdb_search_get_string_by_index(info.first_row[TDB_SEARCH_GROUP], &kind, &text), 1);
    EXPECT_EQ(kind, TDB_SEARCH_GROUP);
    EXPECT_STREQ(text, "it's 100%");
}
