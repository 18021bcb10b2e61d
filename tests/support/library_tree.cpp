/*
 * Prepares a device root with partitions, library folders and code-page tables, then has a Python
 * script fill each storage with music. The script gets the same three source files for every
 * storage and prints one song path per line, which become the result.
 */
#include "tests/support/library_tree.h"

#include "system/base/char_encoding.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <sstream>

std::vector<std::string> make_library_tree(const DeviceRoot& root, const std::vector<std::string>& storages,
                                           const library_tree_options& options)
{
    const std::string mp3 = mdp_lame("library_tree.mp3", 1, 44100, 2, {});
    const std::string flac = mdp_flac_file("library_tree.flac", 1, 44100, 2, 16);
    const std::string jpeg = mdp_jpeg();
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n/sd 32768 3906250 3000000 0x4d44\n");
    root.make_dir("/nand1/DB");
    root.make_dir("/nand2/System/.ALBUMIMG");
    // Sheets are read through the display language's code page.
    EXPECT_TRUE(install_codepage_tables(root));
    // The tables must be installed before a code page is chosen from them.
    CHAR_ENCODING_SetCodePage(0);
    std::vector<std::string> songs;
    for (const std::string& storage : storages) {
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(KQ_SOURCE_DIR) + "/tests/library/db/library_tree_media.py",
                                         mp3, flac, jpeg, root.dir(), storage};
        if (options.cue_sheet)
            args.push_back("--cue");
        if (options.pictures > 0) {
            args.push_back("--pictures");
            args.push_back(std::to_string(options.pictures));
        }
        const ToolResult r = run_tool(args);
        // A failing script is reported with its error text, but the loop goes on, so the returned
        // list may then be incomplete.
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream in(r.out);
        // Paths are appended in the script's order, one storage after the other in the order the
        // caller gave.
        for (std::string line; std::getline(in, line);)
            songs.push_back(line);
    }
    return songs;
}
