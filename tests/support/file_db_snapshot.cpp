/*
 * Writes a storage's file database as text, one line per slot in index order, so that two
 * databases can be compared line by line. Null names are written as "(null)".
 */
#include "tests/support/file_db_snapshot.h"

#include "library/db/file_db.h"

#include <sstream>

std::vector<std::string> file_db_snapshot(int storage)
{
    std::vector<std::string> out;
    const db_st* db = cpdb_entry_get_db(storage);
    // A missing database or entry table gives an empty list, the same as a count of 0.
    for (int i = 0; db != nullptr && db->m_p_entry_info != nullptr && i < db->count; i++) {
        const entry_info& e = db->m_p_entry_info[i];
        std::ostringstream s;
        s << i << " del " << int(e.is_deleted);
        // A deleted slot's line ends at its name, so its links and sizes play no part in a
        // comparison.
        if (e.is_deleted != 0) {
            s << " name " << (e.name != nullptr ? e.name : "(null)");
            out.push_back(s.str());
            continue;
        }
        s << " ext " << int(e.ext_info) << " p " << e.parent << " prev " << e.prev << " next " << e.next << " name "
          << (e.name != nullptr ? e.name : "(null)");
        if (e.ext_info == EXT_INFO_FOLDER)
            s << " dirs " << e.dir.first_sub_dir << " files " << e.dir.first_sub_file << " music " << e.dir.music_count;
        else
            s << " size " << e.file.size << " mtime " << e.file.mtime;
        out.push_back(s.str());
    }
    return out;
}
