/*
 * Passes allocation straight to the C heap, ignoring the file and line given, and cuts a path down
 * to its file name.
 */
#include "ft/ft_mem.h"

#include <cstdlib>

void* ft_malloc(const char* file, int line, size_t size)
{
    return std::malloc(size);
}

void* ft_realloc(const char* file, int line, void* pointer, size_t size)
{
    return std::realloc(pointer, size);
}

void iKeyboard_free(const char* file, int line, void* pointer)
{
    std::free(pointer);
}

const char* ft_get_filename(const char* path)
{
    if (path == nullptr)
        return "";
    const char* name = path;
    // Both separators count, so "a/b\\c.cpp" gives "c.cpp"; a path ending in one gives an empty
    // string.
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}
