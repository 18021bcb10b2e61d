// Opening a metadata stream: the bottom container is chosen by the path's row
// of the parser table (stdio for the DFF and ISO types, the page-cached reader
// for the others). Kept apart from the stream's other operations, which the
// parsers call, as it alone looks up the table, which names every parser.
#include "library/metadata/mdp_stream.h"

#include "library/metadata/mdp_metadata.h"
#include "system/base/device_path.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

size_t fs_read(void* buffer, size_t size, size_t count, void* handle)
{
    return mdp_fs_fread(buffer, size, count, static_cast<mdp_fs_file*>(handle));
}

int fs_seek(void* handle, int64_t offset, int whence)
{
    if (offset > INT32_MAX || offset < INT32_MIN)
        return -1;
    return mdp_fs_fseek(static_cast<mdp_fs_file*>(handle), static_cast<int32_t>(offset), whence);
}

int64_t fs_tell(void* handle) { return mdp_fs_ftell(static_cast<mdp_fs_file*>(handle)); }
int fs_close(void* handle) { return mdp_fs_fclose(static_cast<mdp_fs_file*>(handle)); }

size_t stdio_read(void* buffer, size_t size, size_t count, void* handle)
{
    return std::fread(buffer, size, count, static_cast<FILE*>(handle));
}

int stdio_seek(void* handle, int64_t offset, int whence)
{
    return ::fseeko(static_cast<FILE*>(handle), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t stdio_tell(void* handle) { return ::ftello(static_cast<FILE*>(handle)); }
int stdio_close(void* handle) { return std::fclose(static_cast<FILE*>(handle)); }

}  // namespace

mdp_stream* mdp_stream_fopen(const char* path, const char* mode)
{
    const mdp_parser_entry* row = mdp_find_parser_by_file_extension(path);
    if (row == nullptr || row->type == 0)
        return nullptr;
    int64_t size = mdp_get_file_size(path);
    if (size == 0 || size == -2)
        return nullptr;
    bool large = size == -1;
    auto* stream = static_cast<mdp_stream*>(std::calloc(1, sizeof(mdp_stream)));
    if (stream == nullptr)
        return nullptr;
    mdp_stream_container& c = stream->containers[0];
    if (large || row->type == 8 || row->type == 11) {
        FILE* fp = std::fopen(kq_device_path(path).c_str(), mode);
        if (fp == nullptr) {
            std::free(stream);
            return nullptr;
        }
        c = {4, fp, stdio_read, stdio_seek, stdio_tell, stdio_close};
    } else {
        mdp_fs_file* file = mdp_fs_fopen(path, mode, 0);
        if (file == nullptr) {
            std::free(stream);
            return nullptr;
        }
        c = {1, file, fs_read, fs_seek, fs_tell, fs_close};
    }
    stream->count = 1;
    return stream;
}
