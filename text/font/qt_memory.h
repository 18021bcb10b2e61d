// The font engine's memory and files: the pool bound to the system allocator,
// FreeType's memory record over that pool, and FreeType streams over the
// engine's file callbacks (paths resolve under the device root).
#pragma once

#include <cstdio>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYSTEM_H

// The pool's first block and its expansion blocks.
extern int qt_bmalloc_tot_size;  // 1048576 unless qt_InitFontEngine gives another size
extern int qt_bmalloc_inc_size;  // 65536
extern void* qt_bmalloc_buffer;
// Blocks taken from the system beyond the first, ended by a null slot; the
// last slot is always that null, so at most 255 are recorded.
constexpr int qt_bmalloc_slots = 256;
extern void* qt_bmalloc_ptrArray[qt_bmalloc_slots];
extern int qt_bnalloc_index;

void init_bmalloc();
void* bmalloc(int size);
void bfree(void* block);
void bfreeall();

// FreeType's memory record, itself a block of the pool (the pool is made on
// first use); done: the record goes and every pool block returns to the system.
FT_Memory qt_New_Memory();
void qt_Done_Memory(FT_Memory memory);
void* ft_alloc(FT_Memory memory, long size);
void ft_free(FT_Memory memory, void* block);
void* ft_realloc(FT_Memory memory, long cur_size, long new_size, void* block);

// File and allocation callbacks of the engine and of its font installer.
FILE* qt_FileOpen(const char* path);
FILE* qt_FileCreate(const char* path);
long qt_FileRead(FILE* file, void* buffer, long n);
long qt_FileWrite(FILE* file, const void* buffer, long n);
int qt_FileSeek(FILE* file, long offset, int origin);
long qt_FilePos(FILE* file);
int qt_FileClose(FILE* file);
// The file's length, found by seeking to its end and back to the start.
long qt_file_length(FILE* file);
void* qt_alloc(long n);
void qt_free(void* block);

// A stream on a file: 0, 40 for a null stream, 1 when the file cannot be opened.
FT_Error qt_Stream_Open(FT_Stream stream, const char* path);
unsigned long ft_ansi_stream_io(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count);
void ft_ansi_stream_close(FT_Stream stream);

// Opens face `index` of the font file at a device path through a stream
// record of its own, freed when FreeType closes the face.
FT_Error qt_open_path_face(FT_Library library, const char* path, FT_Long index, FT_Face* face);
// Opens face `index` of a font image that belongs to the face: `image` (from
// qt_alloc) is freed when FreeType closes the face, or here on failure.
FT_Error qt_open_owned_memory_face(FT_Library library, unsigned char* image, long size, FT_Long index,
                                   FT_Face* face);
