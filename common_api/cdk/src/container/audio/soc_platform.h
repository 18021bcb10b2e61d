// The platform layer of the codec framework, the demuxers, the components and
// the playback engine: buffered files with 64-bit offsets, heap allocation in
// three interchangeable named sets, a string length, an exact-name existence
// test and the wall-clock time. Demuxers and decoders reach these only as
// slots of CdkCallbacks. Paths are device paths.
#pragma once

#include "common_api/cdk/src/container/audio/cdk.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/time.h>

FILE* SOC_fopen(const char* path, const char* mode);
int SOC_fclose(FILE* stream);
size_t SOC_fread(void* buffer, size_t size, size_t count, FILE* stream);
size_t SOC_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int SOC_fseek(FILE* stream, int32_t offset, int origin);
int32_t SOC_ftell(FILE* stream);
int SOC_fseeko(FILE* stream, int64_t offset, int origin);
int64_t SOC_ftello(FILE* stream);
int SOC_feof(FILE* stream);
int SOC_fflush(FILE* stream);

void* SOC_malloc(size_t size);
void* SOC_calloc(size_t count, size_t size);
void* SOC_realloc(void* block, size_t size);
void SOC_free(void* block);
void* SOC_DeMUX_malloc(size_t size);
void* SOC_DeMUX_calloc(size_t count, size_t size);
void* SOC_DeMUX_realloc(void* block, size_t size);
void SOC_DeMUX_free(void* block);
void* SOC_AUDIO_Dec_malloc(size_t size);
void* SOC_AUDIO_Dec_calloc(size_t count, size_t size);
void* SOC_AUDIO_Dec_realloc(void* block, size_t size);
void SOC_AUDIO_Dec_free(void* block);

// The table the player hands the codec framework: the decoder's memory
// wrappers, the C library's memory functions and the file wrappers.
CdkCallbacks SOC_AUDIO_Dec_callbacks();

size_t SOC_StrLen(const char* text);
// 0 when the file exists under exactly this name (case-sensitive), else nonzero.
int SOC_Stat(const char* path);
// Wall-clock seconds and microseconds; 0 or -1.
int SOC_GetTime(struct timeval* tv);
