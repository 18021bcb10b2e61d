// The engine's porting layer: the s3wa_ services through which the SWF engine
// reaches the clock, the timer, the screen, files, memory and the fscommand2
// registry. Each takes the device record (g_devInfo) first unless noted.
#pragma once

#include "platform/swf_engine/swf_engine.h"

#include <atomic>
#include <cstdint>

// Hands the services to the engine; before the first movie start.
void flash_porting_register();

// Blocks the engine holds at the moment (only printed).
extern std::atomic<int> memory_usage_flash;
// The first display flush of the process copies the whole UI buffer.
extern int isFirstFrame;
// Files the movie writes stay under this folder: a ".sol" name (a shared
// object) opens the folder's path "SOL" + "/" + the name as given.
#define FLASH_SOL_FOLDER "/nand2/System/FlashUI/SOL/"
// The handle every album-art pseudo file opens to (fopen_jpeg_return).
extern void* const fopen_jpeg_return_fp;

// Clock and kernel.
uint32_t s3wa_knlGetTick(void* device);
void s3wa_knlGetCurrentTime(long* seconds);
int s3wa_knlGetLocaleTime(void* device, char* buffer);
int s3wa_knlGetLocaleTimeLength(void* device);
int s3wa_knlGetLocaleDate(void* device, char* buffer, int size);
int s3wa_knlGetLocaleDateLength(void* device);
int* s3wa_knlGetTimezone(int* out);
int s3wa_knlGetSystemCapabilities(void* device);
int s3wa_knlFscommand2(void* device, const char* name, int argc, char** argv);
void s3wa_knlFscommand(void* device, const char* command, const char* argument);
int s3wa_knlReportError(void* device, int code, const char* message);
void s3wa_knlFinalize(void* device);
void s3wa_knlTrace(void* device, const char* text);
int s3wa_knlSetTimer(void* device, int milliseconds);
void s3wa_knlCancelTimer(void* device);

// Memory.
void* s3wa_knlGetStaticMemoryChunk(void* device, int size, int* out_size);
void* s3wa_knlMalloc(void* device, int size);
void s3wa_knlFree(void* device, void* block);

// Display.
int s3wa_disGetFrameInfo(void* device, s3wa_frame_info* info);
void s3wa_disFlushLCD(void* device, const s3wa_flush_request* request);

// Files (KQ_FILE handles). Types: 1 read, 2 and 4 write.
void* s3wa_fileOpen(void* device, const char* path, int type);
int s3wa_fileRead(void* device, void* file, void* buffer, int length);
int s3wa_fileWrite(void* device, void* file, const void* data, int length);
long s3wa_fileGetCurPos(void* device, void* file);
int s3wa_fileSeek(void* device, void* file, int offset, int origin);
void s3wa_fileClose(void* device, void* file);
void s3wa_fileDelete(void* device, const char* path);
int s3wa_getTemporaryPath(void* device, char* buffer, int size);

// An external JPEG offered before the engine decodes it itself: 1 or 0.
int s3wa_extGetJpegSize(void* device, const char* name, uint16_t* width, uint16_t* height);
int s3wa_extDecodeJpeg(void* device, const char* name, void* buffer, int size);

// The services this player does not offer.
void s3wa_knlSetMouse();
void s3wa_hyperLinkUrl();
void s3wa_knlExternalInterfaceFree();
void s3wa_knlVibrate();
void s3wa_knlGetPhoneNumber();
void s3wa_netPPPConnect();
void s3wa_netPPPDisconnect();
void s3wa_getUrl();
void s3wa_cancelHttpDownload();
void s3wa_soundSetTransform();
void s3wa_soundPlay();
void s3wa_soundSetVolume();
void s3wa_soundSetPan();
void s3wa_soundStreamPause();
void s3wa_soundStreamResume();
void s3wa_soundStreamStop();
void s3wa_VideoClose();
void s3wa_VideoPause();
void s3wa_videoDestroyDecodeHandle();
void fvpa_YCbCr2RGB();
int s3wa_knlSetClipboard();
int s3wa_etcSaveRegistry();
int s3wa_etcDeleteRegistry();
int s3wa_knlBattery();
int s3wa_knlReception();
int s3wa_netPPPStatus();
int s3wa_netSocket();
int s3wa_netSocketRead();
int s3wa_netSocketWrite();
int s3wa_netAddHttpHeaderString();
int s3wa_existLocalHttpContents();
int s3wa_videoGetDecodeHandle();
int s3wa_VideoGetDecodedFrame();
int s3wa_IMECommand();
int s3wa_knlExternalInterface();
int s3wa_netSocketGetHostAddr();
int s3wa_netSocketConnect();
int s3wa_netSocketClose();
int s3wa_downloadHttpContents();
int s3wa_soundGetPosition();
int s3wa_soundGetID3Length();
int s3wa_soundGetDuration();
int s3wa_soundGetID3();
int s3wa_VideoPlay();
int s3wa_VideoSeek();
int s3wa_getStreamVideoID();
int s3wa_createVideoRenderingTimer();
int s3wa_cancelVideoRenderingTimer();
void s3wa_soundStop();
void s3wa_soundResume();
void s3wa_soundPause();
void s3wa_soundStreamPlay();
// The engine record's sound-id and stream-id counters.
struct s3wa_sound_counters {
    uint16_t sound_id;
    uint16_t stream_id;
};
uint16_t s3wa_soundID(s3wa_sound_counters* engine);
uint16_t s3wa_streamID(s3wa_sound_counters* engine);
