/*
 * Gives each fuzz target its libFuzzer entry points, a private device root on the host, and
 * helpers that place inputs there and build seeds. The root is made before the first input, its
 * path is kept in one process-wide string, and the file helpers prefix device paths with it. When
 * KQ_FUZZ_MAKE_SEEDS is set, start-up writes the seeds and exits, so no input is run. Failing to
 * create the root or write an input aborts the process, while folder creation and removal ignore
 * errors.
 */
#include "fuzz/fuzz_support.h"

#include "tests/support/files.h"
#include "tests/support/test_media.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string g_root;

// Runs at exit, where an exception would terminate the process, so removal errors go into ec and
// are dropped.
void remove_root()
{
    std::error_code ec;
    if (!g_root.empty())
        fs::remove_all(g_root, ec);
}

// KQ_FUZZ_MAKE_SEEDS=DIR: write the seeds and stop before any fuzzing.
void make_seeds_and_exit(const char* dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    int written = 0;
    for (const FuzzSeed& seed : kq_fuzz_seeds()) {
        if (seed.bytes.empty()) {
            std::fprintf(stderr, "seed %s: not made (encoder missing?)\n", seed.name.c_str());
            continue;
        }
        write_file(std::string(dir) + "/" + seed.name, seed.bytes);
        ++written;
    }
    std::fprintf(stderr, "%d seeds in %s\n", written, dir);
    // Exit status 1 tells the calling script that no seed could be made. std::exit also runs
    // remove_root, so the temporary root goes away here too.
    std::exit(written > 0 ? 0 : 1);
}

}  // namespace

const std::string& fuzz_root()
{
    if (g_root.empty()) {
        // scripts/fuzz.sh names a folder on a memory file system (every input
        // is written as a file), which it removes after the run.
        // Run by hand, the target still prefers memory to a disk: a target
        // that saves with fsync runs several times faster there.
        const char* tmp = std::getenv("KQ_FUZZ_TMP");
        if ((tmp == nullptr || *tmp == '\0') && ::access("/dev/shm", W_OK) == 0)
            tmp = "/dev/shm";
        if (tmp == nullptr || *tmp == '\0')
            tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        std::string pattern = base + "/kq-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards and
        // needs to be a writable string.
        if (::mkdtemp(&pattern[0]) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        g_root = pattern;
        for (const char* part : {"/nand1", "/nand2", "/sd"})
            fs::create_directories(g_root + part);
        ::setenv("KQ_ROOT", g_root.c_str(), 1);
        // Registered once, as g_root is non-empty from here on.
        std::atexit(remove_root);
    }
    return g_root;
}

std::string fuzz_host(const char* device_path)
{
    return fuzz_root() + device_path;
}

void fuzz_write(const char* device_path, const uint8_t* data, size_t size)
{
    fuzz_write_at(device_path, 0, data, size);
}

void fuzz_write(const char* device_path, const std::string& bytes)
{
    fuzz_write(device_path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void fuzz_write_at(const char* device_path, long offset, const uint8_t* data, size_t size, long offset2,
                   const uint8_t* data2, size_t size2)
{
    std::string host = fuzz_host(device_path);
    std::error_code ec;
    fs::create_directories(fs::path(host).parent_path(), ec);
    // "wb" empties the file left by the previous input, so no old bytes show up in the holes.
    std::FILE* f = std::fopen(host.c_str(), "wb");
    if (f == nullptr) {
        std::perror(host.c_str());
        std::abort();
    }
    // Seeking past the end and writing leaves a gap that reads as zeros. With size 0 the write is
    // skipped, so data may be null.
    bool ok = std::fseek(f, offset, SEEK_SET) == 0 && (size == 0 || std::fwrite(data, 1, size, f) == size);
    if (ok && size2 > 0)
        ok = std::fseek(f, offset2, SEEK_SET) == 0 && std::fwrite(data2, 1, size2, f) == size2;
    // A hole counts as file bytes even when nothing is written behind it.
    if (ok && size == 0 && size2 == 0)
        ok = ::ftruncate(::fileno(f), offset) == 0;
    if (!ok) {
        std::perror(host.c_str());
        std::abort();
    }
    std::fclose(f);
}

void fuzz_write_at(const char* device_path, long offset, const uint8_t* data, size_t size)
{
    fuzz_write_at(device_path, offset, data, size, 0, nullptr, 0);
}

// p points at sector 510, so the result and area_toc_at count from there, not from the image's
// start. With start 544 and 8 sectors, the TOC ends at sector 552: the result is 42 * 2048 = 86016
// bytes, cut to size, and area_toc_at is 34 * 2048 = 69632, which is not cut to size.
size_t fuzz_sacd_toc_bytes(const uint8_t* p, size_t size, size_t* area_toc_at)
{
    // Master TOC fields: the area TOC starts at 64 and 72, their sizes at 84 and 86.
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        // Big-endian; bytes past the input count as zero, so short inputs need no separate check.
        for (int k = 0; k < n; ++k)
            v = v << 8 | (at + static_cast<size_t>(k) < size ? p[at + static_cast<size_t>(k)] : 0);
        return v;
    };
    uint32_t start = be(64, 4), sectors = be(84, 2);
    if (start == 0) {
        start = be(72, 4);
        sectors = be(86, 2);
    }
    // Computed in 64 bits, because a 32-bit sector number times 2048 overflows 32 bits.
    uint64_t end = (uint64_t{start} + sectors) * 2048;
    constexpr uint64_t kMasterToc = 510 * 2048;
    if (area_toc_at != nullptr)
        *area_toc_at = start >= 510 ? static_cast<size_t>((uint64_t{start} - 510) * 2048) : 0;
    // Also taken when both start fields are zero and the size is small, as the end then falls
    // before sector 510.
    if (end <= kMasterToc)
        return 0;
    return end - kMasterToc < size ? static_cast<size_t>(end - kMasterToc) : size;
}

std::string fuzz_sacd_toc_part(const std::string& image)
{
    constexpr size_t kMasterToc = 510 * 2048;
    if (image.size() <= kMasterToc)
        return std::string();
    const auto* p = reinterpret_cast<const uint8_t*>(image.data()) + kMasterToc;
    return image.substr(kMasterToc, fuzz_sacd_toc_bytes(p, image.size() - kMasterToc));
}

void fuzz_remove(const char* device_path)
{
    std::error_code ec;
    fs::remove(fuzz_host(device_path), ec);
}

void fuzz_make_dir(const char* device_path)
{
    std::error_code ec;
    fs::create_directories(fuzz_host(device_path), ec);
}

std::string fuzz_read(const char* device_path)
{
    std::string host = fuzz_host(device_path);
    if (!fs::exists(host))
        return std::string();
    return read_file(host);
}

FuzzSeed fuzz_media_seed(const std::string& test_media_name, size_t keep)
{
    std::string path = test_media(test_media_name);
    std::string bytes = path.empty() ? std::string() : read_file(path);
    if (keep != 0 && bytes.size() > keep)
        bytes.resize(keep);
    return {test_media_name, bytes};
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Comes before the seed branch because seeds saved by the product's own functions need KQ_ROOT
    // set.
    fuzz_root();
    if (const char* dir = std::getenv("KQ_FUZZ_MAKE_SEEDS"))
        make_seeds_and_exit(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kq_fuzz_one(data, size);
    return 0;
}
