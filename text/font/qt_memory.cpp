#include "text/font/qt_memory.h"

#include <algorithm>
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

// A face's stream keeps the pieces of its file it read last. FreeType loads
// each glyph in several small reads far apart (the outline, then the
// horizontal and vertical metrics), and one seek and read of the file per
// piece costs more than the rest of the glyph's loading; the pieces a page of
// text needs repeat. Reads still go through the file callbacks, a piece at a
// time; larger reads (whole tables at open) go to the caller's buffer. A
// piece has a set of places by its offset and takes the least recently used
// one of them.
constexpr unsigned long kPieceBytes = 4096;
constexpr int kPieceSets = 16;
constexpr int kPieceWays = 4;

struct stream_piece {
    unsigned char* bytes;  // null until first used
    unsigned long start;   // file offset, a multiple of kPieceBytes; kNoPiece for none
    unsigned long length;  // short at the end of the file
    unsigned long used;    // when last used
};

constexpr unsigned long kNoPiece = ~0ul;

struct face_stream {
    FT_StreamRec rec;  // first: FreeType sees only this
    unsigned long file_pos;
    bool file_pos_known;
    unsigned long clock;
    stream_piece pieces[kPieceSets * kPieceWays];
};

unsigned long read_file_at(face_stream* s, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    auto* file = static_cast<FILE*>(s->rec.descriptor.pointer);
    if (!s->file_pos_known || s->file_pos != offset) {
        s->file_pos_known = false;
        if (qt_FileSeek(file, static_cast<long>(offset), 0) != 0)
            return 0;
    }
    long done = qt_FileRead(file, buffer, static_cast<long>(count));
    if (done < 0)
        done = 0;
    s->file_pos = offset + static_cast<unsigned long>(done);
    s->file_pos_known = static_cast<unsigned long>(done) == count;
    return static_cast<unsigned long>(done);
}

// The piece that starts at `start`, read when it is not held; null when no
// memory is left for pieces or the file cannot be read there.
stream_piece* piece_at(face_stream* s, unsigned long start)
{
    stream_piece* set = s->pieces + start / kPieceBytes % kPieceSets * kPieceWays;
    stream_piece* victim = set;
    for (stream_piece* p = set; p < set + kPieceWays; p++) {
        if (p->start == start) {
            p->used = ++s->clock;
            return p;
        }
        if (p->used < victim->used)
            victim = p;
    }
    victim->start = kNoPiece;
    victim->used = ++s->clock;
    if (victim->bytes == nullptr) {
        victim->bytes = static_cast<unsigned char*>(qt_alloc(static_cast<long>(kPieceBytes)));
        if (victim->bytes == nullptr)
            return nullptr;
    }
    victim->length = read_file_at(s, start, victim->bytes, std::min(kPieceBytes, s->rec.size - start));
    if (victim->length == 0)
        return nullptr;
    victim->start = start;
    return victim;
}

unsigned long face_stream_io(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    auto* s = reinterpret_cast<face_stream*>(stream);
    // A count of 0 is FreeType's seek, which must fail past the end.
    if (count == 0)
        return offset > stream->size ? 1 : 0;
    if (count > kPieceBytes)
        return read_file_at(s, offset, buffer, count);
    unsigned long done = 0;
    while (done < count && offset + done < stream->size) {
        const unsigned long at = offset + done;
        stream_piece* p = piece_at(s, at - at % kPieceBytes);
        if (p == nullptr)
            return done + read_file_at(s, at, buffer + done, count - done);
        const unsigned long from = at - p->start;
        // A file cut since it was opened: the read is short.
        if (from >= p->length)
            break;
        const unsigned long n = std::min(p->length - from, count - done);
        std::memcpy(buffer + done, p->bytes + from, n);
        done += n;
    }
    return done;
}

// The stream record of one open face; FreeType closes it last when the face
// goes, and nothing touches it after that.
void close_face_stream(FT_Stream stream)
{
    auto* s = reinterpret_cast<face_stream*>(stream);
    ft_ansi_stream_close(stream);
    for (stream_piece& p : s->pieces)
        qt_free(p.bytes);
    qt_free(s);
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
    auto* s = static_cast<face_stream*>(qt_alloc(sizeof(face_stream)));
    if (s == nullptr)
        return FT_Err_Out_Of_Memory;
    std::memset(s, 0, sizeof(face_stream));
    FT_Stream stream = &s->rec;
    FT_Error error = qt_Stream_Open(stream, path);
    if (error != FT_Err_Ok) {
        qt_free(s);
        return error;
    }
    // The path is only for diagnostics; the record must not keep the caller's.
    stream->pathname.pointer = nullptr;
    stream->read = face_stream_io;
    stream->close = close_face_stream;
    // Opening measured the file and went back to its start.
    s->file_pos = 0;
    s->file_pos_known = true;
    for (stream_piece& p : s->pieces)
        p.start = kNoPiece;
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
