/*
 * Forwards the engine's two JPEG hooks to the album-art module and keeps only the low byte of each
 * result.
 */
#include "ui_bridge/host/flash_porting_jpeg.h"

#include "library/art/albumart.h"

int s3wa_extGetJpegSize(void*, const char* name, uint16_t* width, uint16_t* height)
{
    return kq_image_flash_get_image_size(name, width, height) & 0xFF;
}

int s3wa_extDecodeJpeg(void*, const char*, void* buffer, int size)
{
    return kq_image_flash_decode_image(static_cast<unsigned char*>(buffer), size) & 0xFF;
}
