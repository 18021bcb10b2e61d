// The play list's tests run on the real library of a generated device root
// (tests/library/browse/brws_library.h): these helpers read the list back as
// paths, lay out trees with the names that sort in tricky ways, and make a
// favourite group played from its tag list.
#pragma once

#include "tests/library/browse/brws_library.h"

#include <string>
#include <vector>

class PlayListTest : public BrowserLibraryTest {
protected:
    // Scope 0, shuffle off, AI shuffle off, the folder view's category.
    void SetUp() override;
    void TearDown() override;

    // The list's entries in list order, as paths.
    std::vector<std::string> list_paths() const;
    // The items in play order (through the shuffle order when it is on), as paths.
    std::vector<std::string> play_order_paths() const;
    // The shuffle order's entries.
    std::vector<int> shuffle_order() const;
    std::string path_of(int db_index) const;
    // The current item's path, "" without one.
    std::string current_path() const;
    // The db_index of track `number` of the track list of a source file.
    static int track_of(const std::string& source, int number);
    // A favourite group of these songs in this order (a path may repeat),
    // played from its tag list at `row`: the group's id.
    int play_favourite_group(const std::string& name, const std::vector<std::string>& songs, int row);
};

// A tree of both storages for the walk: mixed case, "_" and "[" names, a
// UTF-8 name, folders without music (one holding only images and a text),
// images and texts beside music, and a few levels of depth. `seed` varies
// the names and the number of files.
std::vector<BrowseFile> walk_tree(unsigned seed);
