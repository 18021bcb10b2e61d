#include "text/font/qt_memory.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mempool/mempool.h"
#include "system/base/device_path.h"
#include "text/font/qt_font_engine.h"

int qt_bmalloc_tot_size = 1048576;
int qt_bmalloc_inc_size = 65536;
void* qt_bmalloc_buffer = nullptr;
void* qt_bmalloc_ptrArray[qt_bmalloc_slots];
int qt_bnalloc_index = 0;

namespace {
// FreeType reads frames of a read-based stream into blocks of its memory.
FT_Memory stream_memory = nullptr;
}  // namespace

void init_bmalloc()
{
    qt_bmalloc_buffer = qt_alloc(qt_bmalloc_tot_size);
    if (qt_bmalloc_buffer != nullptr)
        mp_pool(qt_bmalloc_buffer, qt_bmalloc_tot_size);
    mp_ectl(nullptr, bmalloc, bfree, qt_bmalloc_inc_size);
}

void* bmalloc(int size)
{
    // The last slot ends the list; with every other one taken the pool
    // cannot grow and the request fails like a refused allocation.
    if (qt_bnalloc_index >= qt_bmalloc_slots - 1)
        return nullptr;
    void* block = qt_alloc(size);
    if (block == nullptr)
        return nullptr;
    qt_bmalloc_ptrArray[qt_bnalloc_index++] = block;
    qt_bmalloc_ptrArray[qt_bnalloc_index] = nullptr;
    return block;
}

void bfree(void* block)
{
    // Direct buffers and whole expansion blocks come back here; each is
    // freed at once so that its slot can serve again. The first block is not
    // recorded and waits for bfreeall.
    for (int i = 0; i < qt_bnalloc_index; i++) {
        if (qt_bmalloc_ptrArray[i] == block) {
            qt_free(block);
            qt_bmalloc_ptrArray[i] = qt_bmalloc_ptrArray[qt_bnalloc_index - 1];
            qt_bmalloc_ptrArray[--qt_bnalloc_index] = nullptr;
            return;
        }
    }
}

void bfreeall()
{
    qt_free(qt_bmalloc_buffer);
    qt_bmalloc_buffer = nullptr;
    for (int i = 0; i < qt_bnalloc_index; i++) {
        qt_free(qt_bmalloc_ptrArray[i]);
        qt_bmalloc_ptrArray[i] = nullptr;
    }
    qt_bnalloc_index = 0;
}

void* ft_alloc(FT_Memory memory, long size)
{
    if (qt_bmalloc_buffer == nullptr)
        init_bmalloc();
    for (;;) {
        if (void* block = mp_get(size)) {
            std::memset(block, 0, size);
            return block;
        }
        // Cached glyphs go back to the pool; when nothing is left to give
        // the request fails instead of spinning.
        if (qt_CompressCache(0) == 0)
            return nullptr;
    }
}

void ft_free(FT_Memory memory, void* block)
{
    if (block != nullptr)
        mp_rel(block);
}

void* ft_realloc(FT_Memory memory, long cur_size, long new_size, void* block)
{
    void* fresh = ft_alloc(memory, new_size);
    if (fresh == nullptr)
        return nullptr;
    if (block != nullptr) {
        std::memcpy(fresh, block, cur_size < new_size ? cur_size : new_size);
        ft_free(memory, block);
    }
    return fresh;
}

FT_Memory qt_New_Memory()
{
    if (qt_bmalloc_buffer == nullptr)
        init_bmalloc();
    auto* memory = static_cast<FT_Memory>(mp_get(sizeof(FT_MemoryRec_)));
    if (memory == nullptr)
        return nullptr;
    memory->user = nullptr;
    memory->alloc = ft_alloc;
    memory->free = ft_free;
    memory->realloc = ft_realloc;
    stream_memory = memory;
    return memory;
}

void qt_Done_Memory(FT_Memory memory)
{
    if (memory != nullptr)
        mp_rel(memory);
    stream_memory = nullptr;
    mp_poolclr(0);
    bfreeall();
}

FILE* qt_FileOpen(const char* path)
{
    return std::fopen(kq_device_path(path).c_str(), "rb");
}

FILE* qt_FileCreate(const char* path)
{
    return std::fopen(kq_device_path(path).c_str(), "wb");
}

long qt_FileRead(FILE* file, void* buffer, long n)
{
    return n <= 0 ? 0 : static_cast<long>(std::fread(buffer, 1, n, file));
}

long qt_FileWrite(FILE* file, const void* buffer, long n)
{
    return n <= 0 ? 0 : static_cast<long>(std::fwrite(buffer, 1, n, file));
}

int qt_FileSeek(FILE* file, long offset, int origin)
{
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return fseeko(file, offset, whence);
}

long qt_FilePos(FILE* file)
{
    return static_cast<long>(ftello(file));
}

int qt_FileClose(FILE* file)
{
    return std::fclose(file);
}

long qt_file_length(FILE* file)
{
    qt_FileSeek(file, 0, 2);
    long length = qt_FilePos(file);
    qt_FileSeek(file, 0, 0);
    return length;
}

void* qt_alloc(long n)
{
    return std::malloc(n <= 0 ? 1 : static_cast<size_t>(n));
}

void qt_free(void* block)
{
    std::free(block);
}

unsigned long ft_ansi_stream_io(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    // A count of 0 is FreeType's seek, which must fail past the end.
    if (count == 0 && offset > stream->size)
        return 1;
    auto* file = static_cast<FILE*>(stream->descriptor.pointer);
    if (stream->pos != offset && qt_FileSeek(file, static_cast<long>(offset), 0) != 0)
        return 0;
    return static_cast<unsigned long>(qt_FileRead(file, buffer, static_cast<long>(count)));
}

void ft_ansi_stream_close(FT_Stream stream)
{
    qt_FileClose(static_cast<FILE*>(stream->descriptor.pointer));
    stream->descriptor.pointer = nullptr;
    stream->size = 0;
    stream->base = nullptr;
}

FT_Error qt_Stream_Open(FT_Stream stream, const char* path)
{
    if (stream == nullptr)
        return FT_Err_Invalid_Stream_Handle;
    stream->descriptor.pointer = nullptr;
    stream->pathname.pointer = const_cast<char*>(path);
    stream->base = nullptr;
    stream->pos = 0;
    stream->read = nullptr;
    stream->close = nullptr;
    FILE* file = qt_FileOpen(path);
    if (file == nullptr)
        return FT_Err_Cannot_Open_Resource;
    long size = qt_file_length(file);
    stream->size = size < 0 ? 0 : static_cast<unsigned long>(size);
    stream->descriptor.pointer = file;
    stream->read = ft_ansi_stream_io;
    stream->close = ft_ansi_stream_close;
    return FT_Err_Ok;
}

namespace {

// The stream record of one open face; FreeType closes it last when the face
// goes, and nothing touches it after that.
void close_face_stream(FT_Stream stream)
{
    ft_ansi_stream_close(stream);
    qt_free(stream);
}

void close_owned_image(FT_Stream stream)
{
    qt_free(stream->base);
    qt_free(stream);
}

FT_Error open_over_stream(FT_Library library, FT_Stream stream, FT_Long index, FT_Face* face)
{
    stream->memory = stream_memory;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = stream;
    // On failure FreeType closes the stream, which frees the record.
    return FT_Open_Face(library, &args, index, face);
}

}  // namespace

FT_Error qt_open_path_face(FT_Library library, const char* path, FT_Long index, FT_Face* face)
{
    *face = nullptr;
    auto* stream = static_cast<FT_Stream>(qt_alloc(sizeof(FT_StreamRec)));
    std::memset(stream, 0, sizeof(FT_StreamRec));
    FT_Error error = qt_Stream_Open(stream, path);
    if (error != FT_Err_Ok) {
        qt_free(stream);
        return error;
    }
    // The path is only for diagnostics; the record must not keep the caller's.
    stream->pathname.pointer = nullptr;
    stream->close = close_face_stream;
    return open_over_stream(library, stream, index, face);
}

FT_Error qt_open_owned_memory_face(FT_Library library, unsigned char* image, long size, FT_Long index,
                                   FT_Face* face)
{
    *face = nullptr;
    auto* stream = static_cast<FT_Stream>(qt_alloc(sizeof(FT_StreamRec)));
    std::memset(stream, 0, sizeof(FT_StreamRec));
    stream->base = image;
    stream->size = static_cast<unsigned long>(size);
    stream->close = close_owned_image;
    return open_over_stream(library, stream, index, face);
}
