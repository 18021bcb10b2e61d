// The memory functions every engine allocates through. Each call names its
// source file and line (the FT_ macros pass them).
#pragma once

#include <cstddef>

void* ft_malloc(const char* file, int line, size_t size);
void* ft_realloc(const char* file, int line, void* pointer, size_t size);
void iKeyboard_free(const char* file, int line, void* pointer);
// The part of a path after its last '/' or '\\' (the whole path when there is none).
const char* ft_get_filename(const char* path);

#define FT_MALLOC(size) ft_malloc(__FILE__, __LINE__, (size))
#define FT_REALLOC(pointer, size) ft_realloc(__FILE__, __LINE__, (pointer), (size))
#define FT_FREE(pointer) iKeyboard_free(__FILE__, __LINE__, (pointer))
