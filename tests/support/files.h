// Small file helpers for tests (host paths).
#pragma once

#include <string>

std::string read_file(const std::string& path);
// Writes the whole file, creating missing parent folders.
void write_file(const std::string& path, const std::string& bytes);
