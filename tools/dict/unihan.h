// One field of a Unihan database file (Unicode's Unihan_*.txt, plain or
// bzip2-compressed as Debian's unicode-data ships it): the value of each BMP
// code point that has it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Throws std::runtime_error, naming the file, when it cannot be read.
std::map<uint16_t, std::string> unihan_field(const std::string& path, const std::string& field);
