// The engine's JPEG hooks: album art decoded by the album-art module for the
// pseudo file the engine opened.
#pragma once

#include <cstdint>

// The size the decoded picture will have; 1, or 0 when the name gives none.
int s3wa_extGetJpegSize(void* device, const char* name, uint16_t* width, uint16_t* height);
// The picture as RGB565 into the engine's buffer of `size` bytes; 1, or 0.
int s3wa_extDecodeJpeg(void* device, const char* name, void* buffer, int size);
