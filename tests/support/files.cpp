#include "tests/support/files.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // In blocks: a copy byte by byte through the stream's iterator, compiled
    // into the tests with the sanitizers' checks on every byte, takes seconds
    // for a capture of a few megabytes that a journey reads on every poll.
    std::string bytes;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.append(block, static_cast<size_t>(in.gcount()));
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
