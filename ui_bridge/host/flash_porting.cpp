// The engine's porting layer. It runs on the tick's thread, except finalize
// and the calls made inside s3wi_play and s3wi_destroy during a restart,
// which run on the scenario thread with g_timer_mutex held.
#include "ui_bridge/host/flash_porting.h"

#include "library/art/albumart.h"
#include "library/db/db.h"
#include "platform/board/system_clock.h"
#include "system/base/kq_file.h"
#include "system/base/lock_holder.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "text/screen/display.h"
#include "ui_bridge/bitmap/mls_decode.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting_font.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Gives the SWF engine its clock, memory, screen, file and font services through one table of
// function pointers, and answers its calls from the device record g_devInfo and the KQ file layer.
// The engine draws into the UI buffer, and a flush then copies what changed to the screen. File
// opens are sorted into album-art pseudo names, shared objects and plain paths. A reported error
// only sets a flag; the finalize call that follows it drops the engine handle and posts the
// restart message. memory_usage_flash counts the blocks the engine currently holds.
std::atomic<int> memory_usage_flash{0};
// While nonzero, the next flush copies the whole UI buffer instead of the requested rectangles,
// then clears it.
int isFirstFrame = 1;
// Address of the one shared album-art file object. s3wa_fileOpen hands it out as an ordinary
// handle, and s3wa_fileClose recognises it by this address.
void* const fopen_jpeg_return_fp = &fopen_jpeg_return;

namespace {

constexpr int STATIC_CHUNK_MINIMUM = 65536;
// The engine's clock runs behind the system clock by this many seconds.
constexpr long ENGINE_CLOCK_OFFSET = 2940;
constexpr int SCN_MESSAGE_FLASH_RESTART = 55;

// Set by s3wa_knlReportError, read and cleared by s3wa_knlFinalize: it tells a finalize that
// follows an error from an ordinary one.
int abnormal_exit = 0;

// Handle values the engine uses for "no file".
bool is_no_file(const void* file)
{
    // Compared as an integer because -1 and -2 are markers, not addresses that may be
    // dereferenced.
    intptr_t value = reinterpret_cast<intptr_t>(file);
    return file == nullptr || value == -1 || value == -2;
}

// Only a shared object's folder may be written: a device path below it whose
// components are neither "." nor "..", so a movie cannot truncate other files.
bool is_writable_path(const char* path)
{
    // The folder itself is refused too: at least one character must follow the prefix.
    size_t prefix = std::strlen(FLASH_SOL_FOLDER);
    if (std::strncmp(path, FLASH_SOL_FOLDER, prefix) != 0 || path[prefix] == '\0')
        return false;
    // Tests whole components by length, so "..." or "a..b" passes while ".." is refused. An empty
    // component, from a doubled slash, also passes.
    const char* component = path + prefix;
    while (*component != '\0') {
        const char* end = std::strchr(component, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - component) : std::strlen(component);
        if ((length == 1 && component[0] == '.') || (length == 2 && component[0] == '.' && component[1] == '.'))
            return false;
        if (end == nullptr)
            break;
        component = end + 1;
    }
    // A trailing slash would name a folder, not a file.
    return path[std::strlen(path) - 1] != '/';
}

// Shared objects of the movie are kept below FLASH_SOL_FOLDER, under the
// path the engine gives; a path of "." or ".." components would leave it.
constexpr size_t SOL_PATH_MAX = 2047;

bool ends_with_sol(const char* path)
{
    // The length test keeps the pointer from going before the start of a short path. The match is
    // case-sensitive, and a bare ".sol" counts.
    const size_t n = std::strlen(path);
    return n >= 4 && std::strcmp(path + n - 4, ".sol") == 0;
}

bool has_dot_component(const char* path)
{
    // Leaves only through the returns: "a/../b.sol" gives true at its second component, "a/b.sol"
    // gives false once no slash is left.
    for (const char* component = path;;) {
        const char* end = std::strchr(component, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - component) : std::strlen(component);
        if ((length == 1 && component[0] == '.') || (length == 2 && component[0] == '.' && component[1] == '.'))
            return true;
        if (end == nullptr)
            return false;
        component = end + 1;
    }
}

void malloc_failed() { std::printf("[FLASH ENGINE - MALLOC] -  MALLOC Failed...............................\n"); }

// Source of all memory given to the engine. Each block must come back through s3wa_knlFree so that
// the count falls again; a failed allocation is logged and not counted.
void* counted_block(size_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr) {
        malloc_failed();
        return nullptr;
    }
    // fetch_add returns the old value, so adding 1 gives the count as of this allocation without a
    // second read that another thread could have changed.
    int count = memory_usage_flash.fetch_add(1) + 1;
    std::printf("[adapter_mem] [FLASH ENGINE - MALLOC] - allocated number : %u, size : %d \n", static_cast<unsigned>(count),
                static_cast<int>(size));
    return block;
}

}  // namespace

void flash_porting_register()
{
    // Functions defined below but absent from this table, such as s3wa_fileDelete and the locale
    // calls, are not reached through it. A new service needs both a definition and an entry here.
    s3wi_set_services({
        .s3wa_knlSetTimer = s3wa_knlSetTimer,
        .s3wa_knlCancelTimer = s3wa_knlCancelTimer,
        .s3wa_knlGetTick = s3wa_knlGetTick,
        .s3wa_knlGetCurrentTime = s3wa_knlGetCurrentTime,
        .s3wa_knlFscommand2 = s3wa_knlFscommand2,
        .s3wa_knlReportError = s3wa_knlReportError,
        .s3wa_knlFinalize = s3wa_knlFinalize,
        .s3wa_knlTrace = s3wa_knlTrace,
        .s3wa_knlGetStaticMemoryChunk = s3wa_knlGetStaticMemoryChunk,
        .s3wa_knlMalloc = s3wa_knlMalloc,
        .s3wa_knlFree = s3wa_knlFree,
        .s3wa_disGetFrameInfo = s3wa_disGetFrameInfo,
        .s3wa_disFlushLCD = s3wa_disFlushLCD,
        .s3wa_fileOpen = s3wa_fileOpen,
        .s3wa_fileRead = s3wa_fileRead,
        .s3wa_fileWrite = s3wa_fileWrite,
        .s3wa_fileGetCurPos = s3wa_fileGetCurPos,
        .s3wa_fileSeek = s3wa_fileSeek,
        .s3wa_fileClose = s3wa_fileClose,
        .s3wa_extGetJpegSize = s3wa_extGetJpegSize,
        .s3wa_extDecodeJpeg = s3wa_extDecodeJpeg,
        .s3wa_fontGet = s3wa_fontGet,
        .s3wa_fontRelease = s3wa_fontRelease,
        .s3wa_fontMeasureText = s3wa_fontMeasureText,
        .s3wa_fontDrawText = s3wa_fontDrawText,
        .s3wa_externalFontDrawText = s3wa_externalFontDrawText,
    });
    s3wi_set_bitmap_decoder({.s3a_getMlsSize = s3a_getMlsSize, .s3a_decodeMls = s3a_decodeMls});
}

// ---- clock and kernel ----------------------------------------------------------

uint32_t s3wa_knlGetTick(void*)
{
    // The sum is formed in 64 bits and only then narrowed: 1 s and 500000 us give 1500, while
    // 4294967 s and 296000 us give exactly 2^32, so 0.
    struct timeval now {};
    kq_clock_gettimeofday(&now);
    // Wraps at 2^32 ms, as the engine expects of a 32-bit tick.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u);
}

void s3wa_knlGetCurrentTime(long* seconds)
{
    // The lock covers only the clock read; the result is stored after its release. A system time
    // of 10000 is reported as 7060.
    kq_pthread_lock(&g_clock_mutex);
    long now = static_cast<long>(kq_clock_time(nullptr)) - ENGINE_CLOCK_OFFSET;
    kq_pthread_unlock(&g_clock_mutex);
    if (seconds != nullptr)
        *seconds = now;
}

int s3wa_knlGetLocaleTime(void*, char* buffer)
{
    // Fixed text "12:07:43". The buffer needs 9 bytes with the terminator; the 8 returned leaves
    // it out, as s3wa_knlGetLocaleTimeLength does.
    std::sprintf(buffer, "%02d:%02d:%02d", 12, 7, 43);
    return 8;
}

int s3wa_knlGetLocaleTimeLength(void*) { return 8; }

int s3wa_knlGetLocaleDate(void*, char* buffer, int)
{
    // Fixed text "01:01:2008". The size argument is ignored, so the buffer must hold at least 11
    // bytes.
    std::sprintf(buffer, "%02d:%02d:%04d", 1, 1, 2008);
    return 10;
}

// 0, although the date written is 10 characters: the engine is told so.
int s3wa_knlGetLocaleDateLength(void*) { return 0; }

int* s3wa_knlGetTimezone(int* out)
{
    out[0] = 0;
    out[1] = 0;
    return out;
}

int s3wa_knlGetSystemCapabilities(void*) { return 0; }

// The command runs on the engine's calling thread, and its result goes straight back to the
// movie's engine.
int s3wa_knlFscommand2(void*, const char* name, int argc, char** argv) { return Flash_FSC2_Handler(name, argc, argv); }

void s3wa_knlFscommand(void*, const char*, const char*) {}

int s3wa_knlReportError(void*, int, const char* message)
{
    // Only notes the error. The restart waits for s3wa_knlFinalize, because the engine is still
    // running inside this call.
    abnormal_exit = 1;
    return std::printf("s3wa_knlReportError = %s\n", message != nullptr ? message : "");
}

void s3wa_knlFinalize(void*)
{
    std::printf("s3wa_knlFinalize\n");
    g_devInfo.finalized = 1;
    if (abnormal_exit != 0) {
        // Cleared before the message is posted, so the restart handler on the scenario thread
        // cannot find the handle of the released engine. Without a reported error the handle is
        // left alone here.
        g_devInfo.handle.store(nullptr);
        SCN_Message_Queue_Add_Command(SCN_MESSAGE_FLASH_RESTART, nullptr, swf_restart_due_to_exception);
    }
    // Reset so that the next ordinary finalize does not post a restart.
    abnormal_exit = 0;
}

void s3wa_knlTrace(void*, const char* text) { std::printf("[TRACE] : %s", text != nullptr ? text : ""); }

// ---- memory ----------------------------------------------------------------------

void* s3wa_knlGetStaticMemoryChunk(void*, int size, int* out_size)
{
    // A request for 10000 bytes gets 65536 and one for 100000 gets 100000; out_size tells the
    // engine what it really received.
    int chunk = size > STATIC_CHUNK_MINIMUM ? size : STATIC_CHUNK_MINIMUM;
    if (out_size != nullptr)
        *out_size = chunk;
    return counted_block(static_cast<size_t>(chunk));
}

void* s3wa_knlMalloc(void*, int size)
{
    // A negative size would become a huge size_t in the cast below, and malloc(0) may return a
    // non-null block, so both are treated as failures.
    if (size <= 0) {
        malloc_failed();
        return nullptr;
    }
    return counted_block(static_cast<size_t>(size));
}

void s3wa_knlFree(void*, void* block)
{
    // Returns before the count is touched: a null block was never counted by counted_block.
    if (block == nullptr) {
        std::printf("[FLASH ENGINE - FREE] -  FREE Failed...............................\n");
        return;
    }
    std::free(block);
    int count = memory_usage_flash.fetch_sub(1) - 1;
    std::printf("[adapter_mem] [FLASH ENGINE - FREE] - allocated number : %u \n", static_cast<unsigned>(count));
}

// ---- display -----------------------------------------------------------------------

int s3wa_disGetFrameInfo(void*, s3wa_frame_info* info)
{
    // Describes the UI buffer, not the screen, as the drawing surface: 16 bits a pixel and no
    // padding between rows, so a width of 480 gives 960 bytes per row. The row size is held in 16
    // bits, which limits the width to 32767.
    info->x = 0;
    info->y = 0;
    info->width = g_devInfo.width;
    info->height = g_devInfo.height;
    info->bytes_per_row = static_cast<uint16_t>(2 * g_devInfo.width);
    info->bits_per_pixel = 16;
    info->pixels = g_devInfo.ui_buffer;
    info->reserved = 0;
    return 1;
}

namespace {

// Flushes the part of one rectangle of the UI buffer, clipped to the screen,
// that holds every pixel differing from the screen: around it the screen
// already shows what a copy would put there, so it ends up as after a copy of
// the whole rectangle, and a rectangle whose pixels did not change costs no copy.
void flush_changed_part(const s3wa_flush_rect& r)
{
    const uint16_t* buffer = g_devInfo.ui_buffer;
    const uint16_t* screen = Get_UI_FrameBuffer();
    // The comparison below uses one row stride for both buffers, so it needs both of them and a
    // movie of exactly the screen's size. Otherwise the whole rectangle is passed on unclipped.
    if (buffer == nullptr || screen == nullptr || g_devInfo.width != UI_SCREEN_WIDTH ||
        g_devInfo.height != UI_SCREEN_HEIGHT) {
        flush_fb2(r.x, r.y, r.width, r.height, 0);
        return;
    }
    // Bounds are half-open: x 10 with width 20 covers columns 10 to 29, so x1 is 30. A rectangle
    // wholly off the screen ends up empty and is dropped.
    const int x0 = std::max(0, static_cast<int>(r.x)), y0 = std::max(0, static_cast<int>(r.y));
    const int x1 = std::min(UI_SCREEN_WIDTH, r.x + static_cast<int>(r.width));
    const int y1 = std::min(UI_SCREEN_HEIGHT, r.y + static_cast<int>(r.height));
    if (x0 >= x1 || y0 >= y1)
        return;
    auto at = [](int row, int column) { return static_cast<size_t>(row) * UI_SCREEN_WIDTH + static_cast<size_t>(column); };
    // Columns [from, to) of a row differ somewhere.
    auto differs = [&](int row, int from, int to) {
        // An empty range counts as equal, which the column loop relies on once left has reached x0
        // or right has reached x1.
        return from < to && std::memcmp(buffer + at(row, from), screen + at(row, from),
                                        static_cast<size_t>(to - from) * sizeof(uint16_t)) != 0;
    };
    int first = y0;
    while (first < y1 && !differs(first, x0, x1))
        ++first;
    if (first == y1)
        return;
    // Needs no "none found" case: the scan stops at first, which is known to differ.
    int last = y1 - 1;
    while (last > first && !differs(last, x0, x1))
        --last;
    // Columns [left, right) hold the differences of the rows seen so far; a
    // row widens them only where the memcmp of the part outside says so.
    int left = x1, right = x0;
    // With columns 0 to 9, a row differing at 3 and 5 gives left 3 and right 6. A next row
    // differing at 1 moves left to 1, and one differing only at 4 changes nothing. The flush then
    // starts at column 1 and is 5 wide.
    for (int row = first; row <= last; ++row) {
        if (differs(row, x0, left))
            for (int c = x0; c < left; ++c)
                if (buffer[at(row, c)] != screen[at(row, c)]) {
                    left = c;
                    break;
                }
        // On the first row right is still x0, left of the first difference. Raising it keeps the
        // range valid and skips columns already found equal.
        if (right < left)
            right = left;
        if (differs(row, right, x1))
            for (int c = x1 - 1; c >= right; --c)
                if (buffer[at(row, c)] != screen[at(row, c)]) {
                    right = c + 1;
                    break;
                }
    }
    // right is exclusive but last is inclusive, hence the + 1 on the height only.
    flush_fb2(left, first, right - left, last - first + 1, 0);
}

}  // namespace

void s3wa_disFlushLCD(void*, const s3wa_flush_request* request)
{
    // While the engine is paused the screen belongs to the system screens.
    if (get_state_flash_engine() != 0)
        return;
    // Comes after the pause test, so a first frame drawn while paused stays due, and before the
    // request test, so it is copied even when no rectangles are given.
    if (isFirstFrame != 0) {
        isFirstFrame = 0;
        flush_fb2_all();
        return;
    }
    if (request == nullptr || request->rects == nullptr)
        return;
    for (uint16_t i = 0; i < request->count; ++i) {
        flush_changed_part(request->rects[i]);
    }
}

// ---- files --------------------------------------------------------------------------

void* s3wa_fileOpen(void*, const char* path, int type)
{
    if (path == nullptr)
        return nullptr;
    // Album-art pseudo names: the album-art module opens the source; the
    // engine gets the one held image, rewound, and the picture through the
    // JPEG hooks.
    int kind = 0, found = 0, reused = 0;
    KQ_FILE* source = kq_image_flash_check_file(path, &kind, &found, &reused);
    // Once the name is recognised as album art, the answer is final: a failure returns null and
    // never falls through to opening the name as a plain file.
    if (found != 0) {
        if (source == nullptr)
            return nullptr;
        // A reused image skips the check; a newly opened source that fails it is closed here.
        if (reused == 0 && kq_image_flash_check_image_valid(source, kind) == 0) {
            KQ_fclose(source);
            return nullptr;
        }
        if (fopen_jpeg_return.handle.fp == nullptr)
            return nullptr;
        KQ_fseek(&fopen_jpeg_return, 0, 0);
        return fopen_jpeg_return_fp;
    }
    std::string redirected;
    // Done before the type is looked at, so a shared object is read from the same place it was
    // written to: "a/b.sol" becomes FLASH_SOL_FOLDER followed by "a/b.sol".
    if (ends_with_sol(path)) {
        if (has_dot_component(path))
            return nullptr;
        redirected = std::string(FLASH_SOL_FOLDER) + path;
        if (redirected.size() > SOL_PATH_MAX)
            return nullptr;
        // redirected is declared outside this block because path points into it until KQ_fopen
        // below.
        path = redirected.c_str();
    }
    if (type == 1)
        return KQ_fopen(path, "rb");
    // Both types create or empty the file, so they are limited to the shared-object folder, while
    // reading takes a path from anywhere. Other types open nothing.
    if (type == 2 || type == 4)
        return is_writable_path(path) ? KQ_fopen(path, "wb") : nullptr;
    return nullptr;
}

int s3wa_fileRead(void*, void* file, void* buffer, int length)
{
    return KQ_fread(buffer, 1, length, static_cast<KQ_FILE*>(file));
}

int s3wa_fileWrite(void*, void* file, const void* data, int length)
{
    // The sync that follows covers every file system, not just this file, so many small writes can
    // hold up the calling thread.
    int written = KQ_fwrite(data, 1, length, static_cast<KQ_FILE*>(file));
    ::sync();
    return written;
}

long s3wa_fileGetCurPos(void*, void* file) { return KQ_ftell(static_cast<KQ_FILE*>(file)); }

int s3wa_fileSeek(void*, void* file, int offset, int origin)
{
    // 1 seeks from the current position and 2 from the end; an unknown origin is taken as the
    // start.
    if (origin != 1 && origin != 2)
        origin = 0;
    return KQ_fseek(static_cast<KQ_FILE*>(file), offset, origin);
}

void s3wa_fileClose(void*, void* file)
{
    // The album-art handle stays open until power-off.
    if (!is_no_file(file) && file != fopen_jpeg_return_fp)
        KQ_fclose(static_cast<KQ_FILE*>(file));
}

// Only logs; the file stays.
void s3wa_fileDelete(void*, const char*) { std::printf("s3wa_fileDelete\n"); }

// Reports 0 and leaves the buffer untouched.
int s3wa_getTemporaryPath(void*, char*, int) { return 0; }

// ---- not offered ----------------------------------------------------------------------

void s3wa_knlSetMouse() {}
// These stubs touch no state and appear in no service table above; the ones with a result return a
// constant, 0 or 1.
void s3wa_hyperLinkUrl() {}
void s3wa_knlExternalInterfaceFree() {}
void s3wa_knlVibrate() {}
void s3wa_knlGetPhoneNumber() {}
void s3wa_netPPPConnect() {}
void s3wa_netPPPDisconnect() {}
void s3wa_getUrl() {}
void s3wa_cancelHttpDownload() {}
void s3wa_soundSetTransform() {}
void s3wa_soundPlay() {}
void s3wa_soundSetVolume() {}
void s3wa_soundSetPan() {}
void s3wa_soundStreamPause() {}
void s3wa_soundStreamResume() {}
void s3wa_soundStreamStop() {}
void s3wa_VideoClose() {}
void s3wa_VideoPause() {}
void s3wa_videoDestroyDecodeHandle() {}
void fvpa_YCbCr2RGB() {}
int s3wa_knlSetClipboard() { return 0; }
int s3wa_etcSaveRegistry() { return 0; }
int s3wa_etcDeleteRegistry() { return 0; }
int s3wa_knlBattery() { return 0; }
int s3wa_knlReception() { return 0; }
int s3wa_netPPPStatus() { return 0; }
int s3wa_netSocket() { return 0; }
int s3wa_netSocketRead() { return 0; }
int s3wa_netSocketWrite() { return 0; }
int s3wa_netAddHttpHeaderString() { return 0; }
int s3wa_existLocalHttpContents() { return 0; }
int s3wa_videoGetDecodeHandle() { return 0; }
int s3wa_VideoGetDecodedFrame() { return 0; }
int s3wa_IMECommand() { return 1; }
int s3wa_knlExternalInterface() { return 1; }
int s3wa_netSocketGetHostAddr() { return 1; }
int s3wa_netSocketConnect() { return 1; }
int s3wa_netSocketClose() { return 1; }
int s3wa_downloadHttpContents() { return 1; }
int s3wa_soundGetPosition() { return 1; }
int s3wa_soundGetID3Length() { return 1; }
int s3wa_soundGetDuration() { return 1; }
int s3wa_soundGetID3() { return 1; }
int s3wa_VideoPlay() { return 1; }
int s3wa_VideoSeek() { return 1; }
int s3wa_getStreamVideoID() { return 1; }
int s3wa_createVideoRenderingTimer() { return 1; }
int s3wa_cancelVideoRenderingTimer() { return 1; }
void s3wa_soundStop() { std::printf("s3wa_soundStop\n"); }
void s3wa_soundResume() { std::printf("s3wa_soundResume\n"); }
void s3wa_soundPause() { std::printf("s3wa_soundPause\n"); }
void s3wa_soundStreamPlay() { std::printf("s3wa_soundStreamPlay\n"); }

uint16_t s3wa_soundID(s3wa_sound_counters* engine)
{
    // The counter is raised before it is returned, so one starting at 0 gives 1 first. engine must
    // not be null.
    std::printf("s3wa_soundID\n");
    return ++engine->sound_id;
}

uint16_t s3wa_streamID(s3wa_sound_counters* engine)
{
    // Counts separately from s3wa_soundID, so a sound and a stream may carry the same number.
    std::printf("s3wa_streamID\n");
    return ++engine->stream_id;
}
