#include "tests/support/media_cache.h"

#include "tests/support/files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string cache_dir()
{
    // Another tree's cache (the fuzz tree reads the sanitizer tree's): the
    // same recipes make the same files.
    if (const char* dir = std::getenv("KQ_TEST_MEDIA_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    return std::string(KQ_BUILD_DIR) + "/test-media";
}

// 64-bit FNV-1a: names the kept result of a command line.
uint64_t fnv1a(const std::string& s)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Only runs whose every input is cached media can be kept: any other file
// named on the command line may change between runs. The size and time of
// each cached input are part of the key, so a file made again is decoded
// again. "" when the run cannot be kept.
std::string cached_inputs_stamp(const std::vector<std::string>& argv)
{
    const std::string dir = cache_dir() + "/";
    std::string stamp;
    std::error_code ec;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a.compare(0, dir.size(), dir) == 0) {
            struct stat st {};
            if (::stat(a.c_str(), &st) != 0)
                return std::string();
            stamp += " " + std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec);
        } else if (!a.empty() && a[0] != '-' && fs::exists(a, ec)) {
            return std::string();
        }
    }
    return stamp;
}

// The kept file: the command line (to tell apart two that share a name),
// then the status and the sizes of both outputs, then the outputs.
std::string pack(const std::string& line, const ToolResult& r)
{
    char head[64];
    std::snprintf(head, sizeof head, "%d %zu %zu\n", r.status, r.out.size(), r.err.size());
    return line + "\n" + head + r.out + r.err;
}

bool unpack(const std::string& bytes, const std::string& line, ToolResult* r)
{
    if (bytes.compare(0, line.size() + 1, line + "\n") != 0)
        return false;
    size_t at = line.size() + 1;
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos)
        return false;
    int status = 0;
    size_t out = 0, err = 0;
    if (std::sscanf(bytes.c_str() + at, "%d %zu %zu", &status, &out, &err) != 3 || bytes.size() != end + 1 + out + err)
        return false;
    r->status = status;
    r->out = bytes.substr(end + 1, out);
    r->err = bytes.substr(end + 1 + out);
    return true;
}

} // namespace

std::string cached_media(const std::string& name, const std::function<bool(const std::string& path)>& make)
{
    const std::string dir = cache_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string path = dir + "/" + name;
    if (fs::exists(path))
        return path;
    // Test processes run side by side: one makes the file, the others wait for it.
    int lock = ::open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    std::string result = path;
    if (!fs::exists(path)) {
        const std::string tmp = path + ".tmp." + std::to_string(::getpid());
        fs::remove(tmp, ec);
        if (make(tmp) && fs::exists(tmp)) {
            fs::rename(tmp, path, ec);
            if (ec)
                result.clear();
        } else {
            fs::remove(tmp, ec);
            result.clear();
        }
    }
    if (lock >= 0) {
        ::flock(lock, LOCK_UN);
        ::close(lock);
    }
    return result;
}

ToolResult cached_tool_result(const std::vector<std::string>& argv)
{
    const std::string stamp = argv.empty() ? std::string() : cached_inputs_stamp(argv);
    if (stamp.empty())
        return run_tool(argv);
    std::string line;
    for (const std::string& a : argv)
        line += (line.empty() ? "" : " ") + a;
    line += " #" + stamp;
    char name[40];
    std::snprintf(name, sizeof name, "peer-%016llx.out", static_cast<unsigned long long>(fnv1a(line)));
    ToolResult made;
    bool ran = false;
    std::string kept = cached_media(name, [&](const std::string& path) {
        made = run_tool(argv);
        ran = true;
        if (made.status != 0)
            return false;
        write_file(path, pack(line, made));
        return true;
    });
    if (ran)
        return made;
    ToolResult r;
    if (!kept.empty() && unpack(read_file(kept), line, &r))
        return r;
    return run_tool(argv);
}
