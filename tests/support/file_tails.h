// What files are found to end with besides their audio, for the readers'
// tests and the fuzz seeds: a 128-byte ID3v1 tag, and junk (bytes that hold
// no frame header and no tag).
#pragma once

#include <cstddef>
#include <string>

std::string id3v1_tag();
// `bytes` of pseudo-random junk, the same for every call.
std::string junk_bytes(size_t bytes);
