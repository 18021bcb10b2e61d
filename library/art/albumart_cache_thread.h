// The album-art cache thread: runs the album-art cache jobs of a library build.
#pragma once

#include <atomic>

// Album-art cache thread, alive during a library build's tag scan.
extern std::atomic<int> Albumart_Cache_thread_running;
extern std::atomic<int> Albumart_Cache_thread_destroy_flag;
int Albumart_Cache_Thread_Init();
// Lets the thread run every queued job, then ends it and frees its queue.
void Albumart_Cache_Thread_Wait_Destroy();
void* Albumart_Cache_Thread_Loop(void* unused);
