// The code-page tables of "/nand1/Codepage", made by tools/kq_codepage_tables
// from glibc's iconv once per build tree.
#pragma once

#include "tests/support/device_root.h"

#include <string>
#include <vector>

// The ten table file names ("CP949.tbl", ...).
const std::vector<std::string>& codepage_table_names();
// Host path of the cached table, "" when it cannot be made.
std::string cached_codepage_table(const std::string& name);
// Copies all ten into the root's "/nand1/Codepage"; false when one is missing.
bool install_codepage_tables(const DeviceRoot& root);
