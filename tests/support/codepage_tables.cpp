/*
 * Has the table tool make code-page tables through the media cache and copies the whole set into a
 * device root.
 */
#include "tests/support/codepage_tables.h"

#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

const std::vector<std::string>& codepage_table_names()
{
    static const std::vector<std::string> names = {"ISO8859.tbl", "CP949.tbl",  "CP932.tbl",  "CP936.tbl",
                                                   "CP950.tbl",   "CP1250.tbl", "CP1251.tbl", "CP1252.tbl",
                                                   "CP1255.tbl",  "CP874.tbl"};
    return names;
}

std::string cached_codepage_table(const std::string& name)
{
    // The tool writes to the path the cache hands it, and a nonzero exit status reports the table
    // as not made.
    return cached_media("codepage-" + name, [&](const std::string& path) {
        return run_tool({built_program("tools/kq_codepage_tables"), "--one", name, path}).status == 0;
    });
}

bool install_codepage_tables(const DeviceRoot& root)
{
    for (const std::string& name : codepage_table_names()) {
        std::string table = cached_codepage_table(name);
        // Stops at the first missing table; those copied before it stay installed.
        if (table.empty())
            return false;
        root.install("/nand1/Codepage/" + name, table);
    }
    return true;
}
