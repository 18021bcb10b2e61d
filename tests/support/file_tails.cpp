/*
 * Builds the same tail bytes on every call, so tests that use them can be repeated.
 */
#include "tests/support/file_tails.h"

#include <cstdint>

std::string id3v1_tag()
{
    // "TAG", title, artist, album (30 bytes each), year, comment, genre.
    auto field = [](const std::string& text, size_t width) { return text + std::string(width - text.size(), '\0'); };
    // 3 + 30 + 30 + 30 + 4 + 30 + 1 makes 128 bytes.
    return "TAG" + field("Glide", 30) + field("Player", 30) + field("", 30) + "2024" + field("", 30) +
           std::string(1, '\x0C');
}

std::string junk_bytes(size_t bytes)
{
    std::string junk(bytes, '\0');
    uint32_t x = 12345;
    for (char& ch : junk) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte because the low bits of this generator repeat quickly.
        ch = static_cast<char>(x >> 24);
    }
    return junk;
}
