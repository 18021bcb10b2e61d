// OpenMAX IL 1.1 "other" domain records: the clock port's time records.
#pragma once

#include "omx/OMX_Core.h"

// Fixes the memory layout of the records for ports outside the audio, image and video domains. The
// enumerations here are 32 bits wide, so an enum field takes four bytes and the size checks at the
// end can pin the layouts down.
enum OMX_OTHER_FORMATTYPE : OMX_U32 {
    OMX_OTHER_FormatTime = 0,
    OMX_OTHER_FormatPower = 1,
    OMX_OTHER_FormatStats = 2,
    OMX_OTHER_FormatBinary = 3,
    OMX_OTHER_FormatVendorReserved = 1000,
    OMX_OTHER_FormatKhronosExtensions = 0x6F000000,
    OMX_OTHER_FormatVendorStartUnused = 0x7F000000,
    OMX_OTHER_FormatMax = 0x7FFFFFFF
};

struct OMX_OTHER_PORTDEFINITIONTYPE {
    OMX_OTHER_FORMATTYPE eFormat;
};

struct OMX_OTHER_PARAM_PORTFORMATTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nIndex;
    OMX_OTHER_FORMATTYPE eFormat;
};

// Three four-byte fields end at byte 12, and the 64-bit time needs byte 16, so four bytes of
// padding lie between them: 12 + 4 + 8 = 24.
struct OMX_TIME_CONFIG_TIMESTAMPTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_TICKS nTimestamp;
};

enum OMX_TIME_UPDATETYPE : OMX_U32 {
    OMX_TIME_UpdateRequestFulfillment = 0,
    OMX_TIME_UpdateScaleChanged = 1,
    OMX_TIME_UpdateClockStateChanged = 2,
    OMX_TIME_UpdateKhronosExtensions = 0x6F000000,
    OMX_TIME_UpdateVendorStartUnused = 0x7F000000,
    OMX_TIME_UpdateMax = 0x7FFFFFFF
};

enum OMX_TIME_CLOCKSTATE : OMX_U32 {
    OMX_TIME_ClockStateRunning = 0,
    OMX_TIME_ClockStateWaitingForStartTime = 1,
    OMX_TIME_ClockStateStopped = 2,
    OMX_TIME_ClockStateKhronosExtensions = 0x6F000000,
    OMX_TIME_ClockStateVendorStartUnused = 0x7F000000,
    OMX_TIME_ClockStateMax = 0x7FFFFFFF
};

// The four leading words fill 16 bytes, which leaves the three 64-bit times aligned without
// padding: 16 + 24 + 8 = 48.
struct OMX_TIME_MEDIATIMETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nClientPrivate;
    OMX_TIME_UPDATETYPE eUpdateType;
    OMX_TICKS nMediaTimestamp;
    OMX_TICKS nOffset;
    OMX_TICKS nWallTimeAtMediaTime;
    OMX_S32 xScale;
    OMX_TIME_CLOCKSTATE eState;
};

// Five four-byte fields, no padding.
static_assert(sizeof(OMX_OTHER_PARAM_PORTFORMATTYPE) == 20, "other port format record");
static_assert(sizeof(OMX_TIME_CONFIG_TIMESTAMPTYPE) == 24, "time stamp record");
static_assert(sizeof(OMX_TIME_MEDIATIMETYPE) == 48, "media time record");
