// The small image file opened at start-up and held open until power-off: the
// UI engine is handed this one handle, rewound, for every album-art pseudo
// file, while the picture itself comes through the engine's JPEG hooks.
#include "library/db/db.h"

#include <cstdio>

#include "system/base/device_path.h"

KQ_FILE fopen_jpeg_return{};

void DB_open_jpeg_return()
{
    if (fopen_jpeg_return.handle.fp != nullptr)
        return;
    // A stream handle: only the stdio member is filled.
    fopen_jpeg_return = KQ_FILE{};
    fopen_jpeg_return.handle.fp = std::fopen(kq_device_path(DB_JPEG_RETURN_FILE).c_str(), "rb");
    // Without it album art is not shown; the player goes on.
    if (fopen_jpeg_return.handle.fp == nullptr)
        std::printf("FOPEN RETURN FILE does not exist\n");
}

void DB_close_jpeg_return()
{
    if (fopen_jpeg_return.handle.fp != nullptr)
        std::fclose(fopen_jpeg_return.handle.fp);
    fopen_jpeg_return = KQ_FILE{};
}
