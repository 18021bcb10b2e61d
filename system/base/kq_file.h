// The one file handle of the album-art code and the UI engine's porting layer:
// stdio streams (the default), POSIX descriptors (chosen by one process-wide
// switch) or a read-only memory stream over a caller's buffer, behind the same
// seven operations. Paths are device paths; results are byte counts, never item
// counts. No thread and no lock: one handle is used by one thread at a time.
#pragma once

#include <cstdio>

// The path that opens an empty memory stream instead of a file.
#define KQ_FILE_MEMORY_PATH "/FILENAME_TO_USE_MEM/"

struct KQ_FILE {
    union {
        FILE* fp;  // stdio stream
        int fd;    // POSIX descriptor
    } handle;
    int is_memory;          // 1 for a memory stream
    unsigned char* memory;  // the memory stream's bytes, NULL until attached
    int memory_length;
    int memory_position;    // 0 .. memory_length
    int free_on_close;      // 1: KQ_fclose frees the attached buffer
    // 1 when the descriptor back end opened the file. A handle keeps the back
    // end it was opened with, so a change of the switch affects later opens
    // only; a record filled by hand with just a stream (all else zero) is a
    // stream handle.
    int is_posix;
};

// 1 selects POSIX descriptors for the files opened from now on, 0 stdio streams.
void set_use_posix_file_api(int value);
// Returns the value; no other effect.
int set_use_read_optm(int value);

KQ_FILE* KQ_fopen(const char* path, const char* mode);
// Attaches a buffer to a memory stream: 0, or -1 for a NULL handle or buffer,
// a length of 0 or less, or a handle that is not a memory stream.
int KQ_set_mem(KQ_FILE* file, void* buffer, int length, int free_on_close);
int KQ_fread(void* dst, int size, int count, KQ_FILE* file);
int KQ_fwrite(const void* src, int size, int count, KQ_FILE* file);
// whence 0 from the start, 1 from the position, 2 from the end.
int KQ_fseek(KQ_FILE* file, int offset, int whence);
long KQ_ftell(KQ_FILE* file);
int KQ_feof(KQ_FILE* file);
// Closes the file (or frees a free-on-close buffer) and frees the handle.
int KQ_fclose(KQ_FILE* file);
