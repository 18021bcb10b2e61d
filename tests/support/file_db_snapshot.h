// Every field of every slot of a storage's file database as one line per
// slot, names included, for comparing two databases.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> file_db_snapshot(int storage);
