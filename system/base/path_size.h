// The size of every buffer that holds a track's path: play requests, the play
// list's answers, the decode engine's and the component graph's records. A
// path is at most KQ_PATH_BYTES - 1 bytes; a longer one is refused where it
// enters, never cut (a cut path names another file, or none).
#pragma once

#include <cstddef>

constexpr size_t KQ_PATH_BYTES = 2048;

// 1 when the path (NUL-terminated) fits a path buffer.
inline int kq_path_fits(const char* path)
{
    for (size_t i = 0; i < KQ_PATH_BYTES; i++)
        if (path[i] == '\0')
            return 1;
    return 0;
}
