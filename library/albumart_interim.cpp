// Interim album-art cache job handler: writes no image, frees the job.
#include "library/albumart.h"

#include "system/interim_calls.h"

#include <cstdlib>

void kq_image_make_rgb888_cache_thread_func(void* data)
{
    auto* message = static_cast<albumart_cache_job_data*>(data);
    if (message == nullptr)
        return;
    interim_call("kq_image_make_rgb888_cache_thread_func", "%d", message->job ? message->job->album_id : -1);
    std::free(message->job);
    message->job = nullptr;
}
