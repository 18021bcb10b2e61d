// OpenMAX IL 1.1 core records, written for this player. Records that hold
// pointers keep the standard's field order and meaning; their size is our own
// sizeof (the board, a 32-bit machine, has smaller ones), and every size check
// of the framework compares with that sizeof.
#pragma once

#include "omx/OMX_Index.h"
#include "omx/OMX_Types.h"

enum OMX_COMMANDTYPE : OMX_U32 {
    OMX_CommandStateSet = 0,
    OMX_CommandFlush = 1,
    OMX_CommandPortDisable = 2,
    OMX_CommandPortEnable = 3,
    OMX_CommandMarkBuffer = 4,
    OMX_CommandKhronosExtensions = 0x6F000000,
    OMX_CommandVendorStartUnused = 0x7F000000,
    OMX_CommandMax = 0x7FFFFFFF
};

enum OMX_STATETYPE : OMX_U32 {
    OMX_StateInvalid = 0,
    OMX_StateLoaded = 1,
    OMX_StateIdle = 2,
    OMX_StateExecuting = 3,
    OMX_StatePause = 4,
    OMX_StateWaitForResources = 5,
    OMX_StateKhronosExtensions = 0x6F000000,
    OMX_StateVendorStartUnused = 0x7F000000,
    OMX_StateMax = 0x7FFFFFFF
};

enum OMX_ERRORTYPE : OMX_U32 {
    OMX_ErrorNone = 0,
    OMX_ErrorInsufficientResources = 0x80001000,
    OMX_ErrorUndefined = 0x80001001,
    OMX_ErrorInvalidComponentName = 0x80001002,
    OMX_ErrorComponentNotFound = 0x80001003,
    OMX_ErrorInvalidComponent = 0x80001004,
    OMX_ErrorBadParameter = 0x80001005,
    OMX_ErrorNotImplemented = 0x80001006,
    OMX_ErrorUnderflow = 0x80001007,
    OMX_ErrorOverflow = 0x80001008,
    OMX_ErrorHardware = 0x80001009,
    OMX_ErrorInvalidState = 0x8000100A,
    OMX_ErrorStreamCorrupt = 0x8000100B,
    OMX_ErrorPortsNotCompatible = 0x8000100C,
    OMX_ErrorResourcesLost = 0x8000100D,
    OMX_ErrorNoMore = 0x8000100E,
    OMX_ErrorVersionMismatch = 0x8000100F,
    OMX_ErrorNotReady = 0x80001010,
    OMX_ErrorTimeout = 0x80001011,
    OMX_ErrorSameState = 0x80001012,
    OMX_ErrorResourcesPreempted = 0x80001013,
    OMX_ErrorPortUnresponsiveDuringAllocation = 0x80001014,
    OMX_ErrorPortUnresponsiveDuringDeallocation = 0x80001015,
    OMX_ErrorPortUnresponsiveDuringStop = 0x80001016,
    OMX_ErrorIncorrectStateTransition = 0x80001017,
    OMX_ErrorIncorrectStateOperation = 0x80001018,
    OMX_ErrorUnsupportedSetting = 0x80001019,
    OMX_ErrorUnsupportedIndex = 0x8000101A,
    OMX_ErrorBadPortIndex = 0x8000101B,
    OMX_ErrorPortUnpopulated = 0x8000101C,
    OMX_ErrorComponentSuspended = 0x8000101D,
    OMX_ErrorDynamicResourcesUnavailable = 0x8000101E,
    OMX_ErrorMbErrorsInFrame = 0x8000101F,
    OMX_ErrorFormatNotDetected = 0x80001020,
    OMX_ErrorContentPipeOpenFailed = 0x80001021,
    OMX_ErrorContentPipeCreationFailed = 0x80001022,
    OMX_ErrorSeperateTablesUsed = 0x80001023,
    OMX_ErrorTunnelingUnsupported = 0x80001024,
    OMX_ErrorKhronosExtensions = 0x8F000000,
    OMX_ErrorVendorStartUnused = 0x90000000,
    OMX_ErrorMax = 0x7FFFFFFF
};

struct OMX_PRIORITYMGMTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nGroupPriority;
    OMX_U32 nGroupID;
};

constexpr OMX_U32 OMX_MAX_STRINGNAME_SIZE = 128;

struct OMX_PARAM_COMPONENTROLETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U8 cRole[OMX_MAX_STRINGNAME_SIZE];
};

constexpr OMX_U32 OMX_BUFFERFLAG_EOS = 0x00000001;
constexpr OMX_U32 OMX_BUFFERFLAG_STARTTIME = 0x00000002;
constexpr OMX_U32 OMX_BUFFERFLAG_DECODEONLY = 0x00000004;
constexpr OMX_U32 OMX_BUFFERFLAG_DATACORRUPT = 0x00000008;
constexpr OMX_U32 OMX_BUFFERFLAG_ENDOFFRAME = 0x00000010;
constexpr OMX_U32 OMX_BUFFERFLAG_SYNCFRAME = 0x00000020;
constexpr OMX_U32 OMX_BUFFERFLAG_EXTRADATA = 0x00000040;
constexpr OMX_U32 OMX_BUFFERFLAG_CODECCONFIG = 0x00000080;

// The standard header followed by six words of this system: play speed, the
// samples a seek's first frame holds before its target, the vendor error
// carried with the end of stream, and the stream's codec index.
struct OMX_BUFFERHEADERTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U8* pBuffer;
    OMX_U32 nAllocLen;
    OMX_U32 nFilledLen;
    OMX_U32 nOffset;
    OMX_PTR pAppPrivate;
    OMX_PTR pPlatformPrivate;
    OMX_PTR pInputPortPrivate;
    OMX_PTR pOutputPortPrivate;
    OMX_HANDLETYPE hMarkTargetComponent;
    OMX_PTR pMarkData;
    OMX_U32 nTickCount;
    OMX_TICKS nTimeStamp;
    OMX_U32 nFlags;
    OMX_U32 nOutputPortIndex;
    OMX_U32 nInputPortIndex;
    OMX_U32 nReserved0;
    OMX_U32 nReserved1;
    float fPlaySpeed;      // 1.0 for normal speed; copied from source to decoder output to sink
    OMX_U32 nLeadSamples;  // set by the demuxer on the first frame after a seek: the decoder leaves them out
    OMX_U32 nVendorError;  // 0 or an OMX_ErrorVendor* code, set by a decoder with the end of stream
    OMX_S32 nCodecIndex;   // CdkCodecIndex of the stream, set by the decoder on every output
};

struct OMX_PORT_PARAM_TYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPorts;
    OMX_U32 nStartPortNumber;
};

enum OMX_EVENTTYPE : OMX_U32 {
    OMX_EventCmdComplete = 0,
    OMX_EventError = 1,
    OMX_EventMark = 2,
    OMX_EventPortSettingsChanged = 3,
    OMX_EventBufferFlag = 4,
    OMX_EventResourcesAcquired = 5,
    OMX_EventComponentResumed = 6,
    OMX_EventDynamicResourcesAvailable = 7,
    OMX_EventPortFormatDetected = 8,
    OMX_EventKhronosExtensions = 0x6F000000,
    OMX_EventVendorStartUnused = 0x7F000000,
    OMX_EventMax = 0x7FFFFFFF
};

struct OMX_CALLBACKTYPE {
    OMX_ERRORTYPE (*EventHandler)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                                  OMX_U32 nData2, OMX_PTR pEventData);
    OMX_ERRORTYPE (*EmptyBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer);
    OMX_ERRORTYPE (*FillBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer);
};

enum OMX_BUFFERSUPPLIERTYPE : OMX_U32 {
    OMX_BufferSupplyUnspecified = 0,
    OMX_BufferSupplyInput = 1,
    OMX_BufferSupplyOutput = 2,
    OMX_BufferSupplyKhronosExtensions = 0x6F000000,
    OMX_BufferSupplyVendorStartUnused = 0x7F000000,
    OMX_BufferSupplyMax = 0x7FFFFFFF
};

struct OMX_PARAM_BUFFERSUPPLIERTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BUFFERSUPPLIERTYPE eBufferSupplier;
};

constexpr OMX_U32 OMX_PORTTUNNELFLAG_READONLY = 0x00000001;

// Port index meaning every port of a component (Flush, PortDisable, PortEnable).
constexpr OMX_U32 OMX_ALL = 0xFFFFFFFF;

struct OMX_TUNNELSETUPTYPE {
    OMX_U32 nTunnelFlags;
    OMX_BUFFERSUPPLIERTYPE eSupplier;
};

// The one core entry point of this system: components are created by their
// own Init functions, so there is no loader, handle registry or role list.
OMX_ERRORTYPE OMX_SetupTunnel(OMX_HANDLETYPE hOutput, OMX_U32 nPortOutput, OMX_HANDLETYPE hInput, OMX_U32 nPortInput);

static_assert(sizeof(OMX_PORT_PARAM_TYPE) == 16, "port count record");
static_assert(sizeof(OMX_PRIORITYMGMTTYPE) == 16, "priority record");
static_assert(sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE) == 16, "buffer supplier record");
static_assert(sizeof(OMX_PARAM_COMPONENTROLETYPE) == 136, "component role record");
// On the board (32-bit pointers, 8-byte aligned 64-bit fields) the header is 104 bytes.
static_assert(sizeof(void*) != 4 || alignof(OMX_S64) != 8 || sizeof(OMX_BUFFERHEADERTYPE) == 104, "buffer header");
