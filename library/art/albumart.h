// Album art served to the UI as pseudo image files ("12.MU0", "3.BL0", "5.AB0",
// "5.AB1"), the embedded pictures of the current track kept between requests,
// and the small cached album images made by the library build.
#pragma once

#include "system/base/kq_file.h"

#include <cstdint>

struct mdp_picture_entry;

enum KQ_IMAGE_KIND {
    KQ_IMAGE_KIND_MU0 = 0,  // play-list position, fitted into a square box
    KQ_IMAGE_KIND_BL0 = 1,  // play-list position, cropped and blurred to the box
    KQ_IMAGE_KIND_AB0 = 2,  // tag-list row, cached album image
    KQ_IMAGE_KIND_AB1 = 3,  // tag-list row, cached album image
    KQ_IMAGE_KIND_NONE = 4,
};

// The one open pseudo file of the process.
struct KQ_IMAGE_INFO {
    int32_t out_width;
    int32_t out_height;
    int32_t source_format;  // 1 JPEG, 3 PNG, 0 unknown (kinds 0 and 1)
    int32_t picture_index;
    int32_t cache_width;    // kinds 2 and 3
    int32_t cache_height;
    int32_t image_kind;     // KQ_IMAGE_KIND
    int32_t lastfileoffset; // of the picture inside open_file
    KQ_FILE* open_file;
    char pseudo_name[2048];
};

extern KQ_IMAGE_INFO gKQImageInfo;

// The pictures of the current track. Written by kq_image_store_albumart_info
// and read by the picture search, both under DB_media_info_mutex.
constexpr int KQ_ALBUMART_MAX = 6;
extern int gAlbumArt_db_index;
extern int gAlbumArt_Count;
extern int gAlbumArt_RawData_IsEnabled;
extern unsigned char* gAlbumArt_RawData[KQ_ALBUMART_MAX];
extern int gAlbumArt_Offset[KQ_ALBUMART_MAX];
extern int gAlbumArt_ImgSize[KQ_ALBUMART_MAX];
extern int gAlbumArt_Index;

// One album-art cache job, queued by the tag scan (stored byte for byte in the
// library's remaining-jobs file).
struct MAKE_RGB888_ALBUMART_CACHE_INFO {
    int album_id;
    int offset;        // of the picture in the audio file
    int size;          // of the picture
    char path[2048];   // of the audio file
};
static_assert(sizeof(MAKE_RGB888_ALBUMART_CACHE_INFO) == 2060, "the remaining-jobs file stores 2060-byte jobs");

// Data of an album-art cache message: its fourth field points to the job
// (a malloc() block that the job's handler frees).
struct albumart_cache_job_data {
    int reserved[3];
    MAKE_RGB888_ALBUMART_CACHE_INFO* job;
};

// Closes the open file and empties the record (kind 4).
void kq_image_info_reset();

// The pseudo-file calls of the UI engine host, in its order: check, validity
// (unless reused), size, decode.
KQ_FILE* kq_image_flash_check_file(const char* name, int* kind, int* found, int* reused);
int kq_image_flash_check_image_valid(KQ_FILE* file, int kind);
int kq_image_flash_get_image_size(const char* name, uint16_t* width, uint16_t* height);
int kq_image_flash_decode_image(unsigned char* buffer, int length);

int kq_image_set_albumart_index(int index);
int kq_image_get_albumart_index();
int kq_image_get_lastfileoffset();
void kq_image_set_lastfileoffset(int offset);

// Picture sources: a play-list position's picture (kinds 0 and 1) and a tag
// list row's cached album image (kinds 2 and 3); the open handle or null.
KQ_FILE* kq_image_load_music_albumart(int position);
KQ_FILE* kq_image_load_browser_cache(int row);

// Keeps the current track's JPEG and PNG pictures (the caller holds
// DB_media_info_mutex); the kept count, or -1 for an invalid db_index.
int kq_image_store_albumart_info(int db_index, int picture_is_encoded, int picture_count,
                                 mdp_picture_entry* picture_tree);
// Frees the kept pictures' data at power-off (the caller holds DB_media_info_mutex).
void kq_image_release_albumart_info();

// Cached album images ("/nand2/System/.ALBUMIMG/AB_<id>.AB1").
int kq_image_make_rgb888_cache(const char* path, int album_id, int offset, int size);
// Handler of every album-art cache message: writes the album's cached image
// when the internal storage has room, then frees the job.
void kq_image_make_rgb888_cache_thread_func(void* data);
int kq_image_make_rgb888_cache_internal(const char* path, int album_id, int offset);
