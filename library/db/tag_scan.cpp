// Tag scan: the tag database brought in line with the file database, and the
// tag parser's text converters it reads with.
#include "library/db/tag_db.h"

#include "library/db/tag_db_internal.h"
#include "library/metadata/mdp_metadata.h"
#include "system/settings/setting.h"

#include <string>

namespace {

std::string codepage_charset(int codepage) { return tdb_codepage_name(codepage); }

}  // namespace

int tdb_scan_get_language_setting() { return tdb_codepage_of_language(setting_GetDisplayLanguage()); }

int tdb_parser_open(int codepage)
{
    mdp_open(codepage_charset(codepage).c_str());
    return 0;
}

int tdb_parser_set_ansi_codepage(int codepage)
{
    mdp_set_ansi_codepage_str(codepage_charset(codepage).c_str());
    return 0;
}

int tdb_parser_close()
{
    mdp_close();
    return 0;
}
