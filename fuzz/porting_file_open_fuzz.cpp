// A name and a type from the movie through the engine's file open: whatever
// is opened for writing is written and closed, and nothing may appear in the
// root outside the shared-object folder (the fuzzer aborts when it does).
#include "fuzz/fuzz_support.h"
#include "system/base/kq_file.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every path in the root but the shared-object folder's.
std::set<std::string> outside_sol()
{
    std::set<std::string> out;
    const std::string sol = fuzz_host("/nand2/System/FlashUI/SOL");
    std::error_code error;
    // With an error code passed to the constructor and to increment, a directory that can't be
    // read ends the walk instead of throwing.
    for (auto it = fs::recursive_directory_iterator(fuzz_root(), error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string path = it->path().string();
        // The character after the prefix must be a slash or the end of the path, so a sibling such
        // as "SOLx" is still listed.
        if (path.compare(0, sol.size(), sol) == 0 && (path.size() == sol.size() || path[sol.size()] == '/')) {
            // Skipping the entry alone would still descend into the folder and list its contents.
            it.disable_recursion_pending();
            continue;
        }
        out.insert(path);
    }
    return out;
}

// The listing to compare against, taken once per process. The planted files are written first, so
// they belong to it and the seeds that name them find them present.
const std::set<std::string>& before()
{
    static const std::set<std::string> files = [] {
        fuzz_make_dir("/nand2/System/FlashUI/SOL/game");
        fuzz_write("/nand2/a.txt", std::string("keep"));
        fuzz_write("/nand1/x.sol", std::string("keep"));
        return outside_sol();
    }();
    return files;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    // Comes ahead of the size check and the open, so that the first input can't add its own files
    // to the listing.
    const std::set<std::string>& was = before();
    if (size < 1)
        return;
    // Keeps the type within 0 to 5; a first byte of 8 gives 2.
    const int type = data[0] % 6;
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    // Ends the name at its first zero byte, or keeps it whole if there is none. A one-byte input
    // gives an empty name.
    name = name.substr(0, name.find('\0'));
    void* file = s3wa_fileOpen(&g_devInfo, name.c_str(), type);
    if (file != nullptr) {
        if (type == 2 || type == 4)
            s3wa_fileWrite(&g_devInfo, file, "x", 1);
        s3wa_fileClose(&g_devInfo, file);
    }
    // Only paths are compared, so new contents in a planted file don't count as a difference.
    if (outside_sol() != was) {
        std::fprintf(stderr, "porting_file_open_fuzz: \"%s\" type %d made a file outside the shared-object folder\n",
                     name.c_str(), type);
        std::abort();
    }
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    const struct {
        const char* file;
        int type;
        const char* name;
    } names[] = {
        {"sol_write.bin", 2, "/game.sol"},      {"sol_read.bin", 1, "game/a.sol"}, {"sol_up.bin", 2, "../../nand1/x.sol"},
        {"plain_read.bin", 1, "/nand2/a.txt"}, {"plain_write.bin", 2, "/nand2/b.txt"}, {"in_sol.bin", 4, "/nand2/System/FlashUI/SOL/game/c.txt"},
        {"albumart.bin", 1, "0.MU0"},          {"type3.bin", 3, "/x.sol"},
    };
    // The type goes in as a raw byte, and being below 6 it survives the modulo unchanged: type 2
    // with "/game.sol" makes a 10-byte input.
    for (const auto& n : names)
        seeds.push_back({n.file, std::string(1, static_cast<char>(n.type)) + n.name});
    return seeds;
}
