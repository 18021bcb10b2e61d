// Album art: pseudo image files for the UI and the cache of small album images.
// Only what the control core uses so far; the cache job handler is interim
// (library/albumart_interim.cpp) until the album-art module is built.
#pragma once

// One album-art cache job, queued by the tag scan.
struct MAKE_RGB888_ALBUMART_CACHE_INFO {
    int album_id;
    int offset;        // of the picture in the audio file
    int size;          // of the picture
    char path[2048];   // of the audio file
};

// Data of an album-art cache message: its fourth field points to the job
// (a malloc() block that the job's handler frees).
struct albumart_cache_job_data {
    int reserved[3];
    MAKE_RGB888_ALBUMART_CACHE_INFO* job;
};

// Handler of every album-art cache message: writes the album's cached image
// when the internal storage has room, then frees the job.
void kq_image_make_rgb888_cache_thread_func(void* data);
