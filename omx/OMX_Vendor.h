// This system's additions to OpenMAX IL: the vendor indexes exchanged between
// the playback engine and the components, the vendor errors, and the one
// configuration record most vendor indexes carry.
#pragma once

#include "omx/OMX_Core.h"

constexpr OMX_INDEXTYPE omx_vendor_index(OMX_U32 value) { return static_cast<OMX_INDEXTYPE>(value); }

constexpr OMX_INDEXTYPE OMX_IndexVendorParamInputFileName = omx_vendor_index(0x7F000001);
constexpr OMX_INDEXTYPE OMX_IndexVendorParamMediaInfo = omx_vendor_index(0x7F000002);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigPowerSpectrum = omx_vendor_index(0x7F000003);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigEnergyVolume = omx_vendor_index(0x7F000004);
constexpr OMX_INDEXTYPE OMX_IndexVendorParamOutputSet = omx_vendor_index(0x7F000005);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigPcmSetting = omx_vendor_index(0x7F000006);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigNativeDsd = omx_vendor_index(0x7F000007);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigSkimming = omx_vendor_index(0x7F000008);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigDynamicRange = omx_vendor_index(0x7F000009);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigAlsaOpen = omx_vendor_index(0x7F00000A);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfig7F00000B = omx_vendor_index(0x7F00000B);  // stored, no effect
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigAlsaStatus = omx_vendor_index(0x7F00000C);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigExtraMode = omx_vendor_index(0x7F00000D);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigChannelSelect = omx_vendor_index(0x7F00000E);
constexpr OMX_INDEXTYPE OMX_IndexVendorParamErrorDetect = omx_vendor_index(0x7F00000F);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigFastStop = omx_vendor_index(0x7F000010);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigSyncStop = omx_vendor_index(0x7F000011);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigSeekMode = omx_vendor_index(0x7F000012);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigTimeStampScale = omx_vendor_index(0x7F000077);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfig7F00007B = omx_vendor_index(0x7F00007B);  // accepted, no effect
constexpr OMX_INDEXTYPE OMX_IndexVendorParamAudioMediaInfo = omx_vendor_index(0x7F00007E);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigAudioExtraData = omx_vendor_index(0x7F00007F);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigPlaySpeed = omx_vendor_index(0x7F00008A);
constexpr OMX_INDEXTYPE OMX_IndexVendorParamInputHold = omx_vendor_index(0x7F000093);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigSyncFrameWait = omx_vendor_index(0x7F000095);
// Decoder: discard the accumulated input once; sink: skip state of the clock path.
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigResetSkip = omx_vendor_index(0x7F00009D);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfig7F0000AD = omx_vendor_index(0x7F0000AD);  // stored, no effect
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigSampleTimeStamps = omx_vendor_index(0x7F0000B2);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigResumeDelay = omx_vendor_index(0x7F0000B6);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigSyncStartTime = omx_vendor_index(0x7F0000C0);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigClockBookkeepingOff = omx_vendor_index(0x7F000120);
// Indexes of the demuxer's extension names.
constexpr OMX_INDEXTYPE OMX_IndexVendorParamParserInputFileName = omx_vendor_index(0xFF000002);
constexpr OMX_INDEXTYPE OMX_IndexVendorConfigParserExtraData = omx_vendor_index(0xFF000004);
// GetParameter: a port's tunnel flags and supplier, answered in an OmxTunnelFlagsRecord.
constexpr OMX_INDEXTYPE OMX_IndexVendorCompPropTunnelFlags = omx_vendor_index(0xFF000005);

constexpr OMX_ERRORTYPE omx_vendor_error(OMX_U32 value) { return static_cast<OMX_ERRORTYPE>(value); }

constexpr OMX_ERRORTYPE OMX_ErrorVendorFileOpen = omx_vendor_error(0x90000001);
constexpr OMX_ERRORTYPE OMX_ErrorVendorLoadComponent = omx_vendor_error(0x9000000B);
constexpr OMX_ERRORTYPE OMX_ErrorVendorSetupTunnel = omx_vendor_error(0x9000000C);
constexpr OMX_ERRORTYPE OMX_ErrorVendorClockPortDisable = omx_vendor_error(0x90000013);
constexpr OMX_ERRORTYPE OMX_ErrorVendorStateIdle = omx_vendor_error(0x90000017);
constexpr OMX_ERRORTYPE OMX_ErrorVendorInvalidFile = omx_vendor_error(0x9000001A);
constexpr OMX_ERRORTYPE OMX_ErrorVendorNativeDsdOutput = omx_vendor_error(0x9000001B);
constexpr OMX_ERRORTYPE OMX_ErrorVendorExtramodeFailed = omx_vendor_error(0x9000001C);
constexpr OMX_ERRORTYPE OMX_ErrorVendorLibInit = omx_vendor_error(0x9000001D);
constexpr OMX_ERRORTYPE OMX_ErrorVendorDecodeFailed = omx_vendor_error(0x9000001E);
constexpr OMX_ERRORTYPE OMX_ErrorVendorUnsupportedFormat = omx_vendor_error(0x90001000);

// Passed zero-filled, with an OpenMAX IL header, to the vendor Get/SetConfig
// and Get/SetParameter calls; each vendor index reads or writes its own word.
struct OmxVendorConfig {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nSourceWords[27];   // read only by the source components
    OMX_U32 nOutputMode;        // OMX_IndexVendorParamOutputSet: 1 native DSD words
    OMX_U32 nDynamicRange;      // OMX_IndexVendorConfigDynamicRange
    OMX_U32 nAlsaOpen;          // OMX_IndexVendorConfigAlsaOpen
    OMX_U32 nValue7F00000B;     // OMX_IndexVendorConfig7F00000B
    OMX_U32 nContainerType;     // CdkContainerType, OMX_IndexVendorConfigAudioExtraData
    OMX_U32 nAlsaStatus;        // OMX_IndexVendorConfigAlsaStatus (answer)
    OMX_U32 nExtraMode;         // OMX_IndexVendorConfigExtraMode
    OMX_U32 nChannelSelect;     // OMX_IndexVendorConfigChannelSelect
    OMX_U32 nInputHold;         // OMX_IndexVendorParamInputHold
    OMX_U32 nErrorDetect;       // OMX_IndexVendorParamErrorDetect
    OMX_U32 nFastStop;          // OMX_IndexVendorConfigFastStop
    OMX_U32 nResumeDelay;       // OMX_IndexVendorConfigResumeDelay (answer, ms)
};

// OMX_IndexVendorCompPropTunnelFlags: the port index in, flags and supplier out.
struct OmxTunnelFlagsRecord {
    OMX_U32 nPortIndex;
    OMX_U32 nTunnelFlags;
    OMX_U32 eBufferSupplier;
};

static_assert(sizeof(OmxVendorConfig) == 164, "vendor configuration record");
