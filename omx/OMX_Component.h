// OpenMAX IL 1.1 component handle and port definition, and the standard's
// calling shorthands (OMX_SendCommand and its kin) as inline functions.
#pragma once

#include "omx/OMX_Audio.h"
#include "omx/OMX_Core.h"
#include "omx/OMX_Image.h"
#include "omx/OMX_Other.h"
#include "omx/OMX_Video.h"

// The fixed underlying type keeps the value at 32 bits whatever its members are, so eDomain has a
// known place and width in the port definition.
enum OMX_PORTDOMAINTYPE : OMX_U32 {
    OMX_PortDomainAudio = 0,
    OMX_PortDomainVideo = 1,
    OMX_PortDomainImage = 2,
    OMX_PortDomainOther = 3,
    OMX_PortDomainKhronosExtensions = 0x6F000000,
    OMX_PortDomainVendorStartUnused = 0x7F000000,
    OMX_PortDomainMax = 0x7FFFFFFF
};

// The standard port definition followed by seven words this system leaves zero.
struct OMX_PARAM_PORTDEFINITIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_DIRTYPE eDir;
    OMX_U32 nBufferCountActual;
    OMX_U32 nBufferCountMin;
    OMX_U32 nBufferSize;
    OMX_BOOL bEnabled;
    OMX_BOOL bPopulated;
    OMX_PORTDOMAINTYPE eDomain;
    // The members share storage and eDomain tells which one is valid; reading another one misreads
    // the same bytes.
    union {
        OMX_AUDIO_PORTDEFINITIONTYPE audio;
        OMX_VIDEO_PORTDEFINITIONTYPE video;
        OMX_IMAGE_PORTDEFINITIONTYPE image;
        OMX_OTHER_PORTDEFINITIONTYPE other;
    } format;
    OMX_BOOL bBuffersContiguous;
    OMX_U32 nBufferAlignment;
    // These words count in sizeof, and so in any nSize check made against it; on the board they
    // are 28 of the 124 bytes.
    OMX_U32 nVendorReserved[7];
};

// A component handle points to this record, and callers reach the component through its function
// pointers. Reordering or inserting a slot changes the layout for every user, so all of them must
// be rebuilt together. On the board four words and eighteen pointers give 16 plus 72, the 88 bytes
// asserted below.
struct OMX_COMPONENTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_PTR pComponentPrivate;
    OMX_PTR pApplicationPrivate;
    OMX_ERRORTYPE (*GetComponentVersion)(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                         OMX_VERSIONTYPE* pComponentVersion, OMX_VERSIONTYPE* pSpecVersion,
                                         OMX_UUIDTYPE* pComponentUUID);
    OMX_ERRORTYPE (*SendCommand)(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1, OMX_PTR pCmdData);
    OMX_ERRORTYPE (*GetParameter)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pComponentParameterStructure);
    OMX_ERRORTYPE (*SetParameter)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentParameterStructure);
    OMX_ERRORTYPE (*GetConfig)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentConfigStructure);
    OMX_ERRORTYPE (*SetConfig)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentConfigStructure);
    OMX_ERRORTYPE (*GetExtensionIndex)(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName, OMX_INDEXTYPE* pIndexType);
    OMX_ERRORTYPE (*GetState)(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState);
    OMX_ERRORTYPE (*ComponentTunnelRequest)(OMX_HANDLETYPE hComp, OMX_U32 nPort, OMX_HANDLETYPE hTunneledComp,
                                            OMX_U32 nTunneledPort, OMX_TUNNELSETUPTYPE* pTunnelSetup);
    OMX_ERRORTYPE (*UseBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex,
                               OMX_PTR pAppPrivate, OMX_U32 nSizeBytes, OMX_U8* pBuffer);
    OMX_ERRORTYPE (*AllocateBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBuffer, OMX_U32 nPortIndex,
                                    OMX_PTR pAppPrivate, OMX_U32 nSizeBytes);
    OMX_ERRORTYPE (*FreeBuffer)(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_BUFFERHEADERTYPE* pBuffer);
    OMX_ERRORTYPE (*EmptyThisBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
    OMX_ERRORTYPE (*FillThisBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
    // This slot, like ComponentDeInit, ComponentTunnelRequest, UseEGLImage and ComponentRoleEnum,
    // has no shorthand below and is called through omx_handle.
    OMX_ERRORTYPE (*SetCallbacks)(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE* pCallbacks, OMX_PTR pAppData);
    OMX_ERRORTYPE (*ComponentDeInit)(OMX_HANDLETYPE hComponent);
    OMX_ERRORTYPE (*UseEGLImage)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex,
                                 OMX_PTR pAppPrivate, void* eglImage);
    OMX_ERRORTYPE (*ComponentRoleEnum)(OMX_HANDLETYPE hComponent, OMX_U8* cRole, OMX_U32 nIndex);
};

// On the board (32-bit pointers, 8-byte aligned 64-bit fields) these are 88 and 124 bytes.
static_assert(sizeof(void*) != 4 || alignof(OMX_S64) != 8 || sizeof(OMX_COMPONENTTYPE) == 88, "component handle");
static_assert(sizeof(void*) != 4 || alignof(OMX_S64) != 8 || sizeof(OMX_PARAM_PORTDEFINITIONTYPE) == 124,
              "port definition");

// Only a cast, with no test: h must be non-null and point to an OMX_COMPONENTTYPE. The shorthands
// below also need the slot they call to be filled in.
inline OMX_COMPONENTTYPE* omx_handle(OMX_HANDLETYPE h) { return static_cast<OMX_COMPONENTTYPE*>(h); }

inline OMX_ERRORTYPE OMX_GetComponentVersion(OMX_HANDLETYPE h, OMX_STRING name, OMX_VERSIONTYPE* version,
                                             OMX_VERSIONTYPE* spec_version, OMX_UUIDTYPE* uuid)
{
    return omx_handle(h)->GetComponentVersion(h, name, version, spec_version, uuid);
}
// The meaning of param depends on cmd: the target state for OMX_CommandStateSet, a port index or
// OMX_ALL for a flush or a port enable or disable. By the standard the return value covers only
// the acceptance of the command; completion arrives later as OMX_EventCmdComplete through the
// EventHandler callback.
inline OMX_ERRORTYPE OMX_SendCommand(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data)
{
    return omx_handle(h)->SendCommand(h, cmd, param, data);
}
// index selects the record type, and record is untyped, so the compiler cannot catch a mismatch
// between them. By the standard the caller sets nSize and nVersion before the call, and nPortIndex
// for a port record, even when it only reads.
inline OMX_ERRORTYPE OMX_GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR record)
{
    return omx_handle(h)->GetParameter(h, index, record);
}
inline OMX_ERRORTYPE OMX_SetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR record)
{
    return omx_handle(h)->SetParameter(h, index, record);
}
// Takes the same kind of index and record as OMX_GetParameter but goes to a separate slot, so an
// index served by one need not be served by the other.
inline OMX_ERRORTYPE OMX_GetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR record)
{
    return omx_handle(h)->GetConfig(h, index, record);
}
inline OMX_ERRORTYPE OMX_SetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR record)
{
    return omx_handle(h)->SetConfig(h, index, record);
}
// Extension names are text constants; the handle slot takes them unqualified as the standard does.
inline OMX_ERRORTYPE OMX_GetExtensionIndex(OMX_HANDLETYPE h, const char* name, OMX_INDEXTYPE* index)
{
    // The cast only fits the slot's type. The component must not write through the name, since
    // changing a string literal is undefined behaviour.
    return omx_handle(h)->GetExtensionIndex(h, const_cast<OMX_STRING>(name), index);
}
inline OMX_ERRORTYPE OMX_GetState(OMX_HANDLETYPE h, OMX_STATETYPE* state) { return omx_handle(h)->GetState(h, state); }
// The caller supplies the memory at data and keeps owning it; the component supplies the header,
// returned through header. The memory must outlive the header's use.
inline OMX_ERRORTYPE OMX_UseBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** header, OMX_U32 port, OMX_PTR app,
                                   OMX_U32 size, OMX_U8* data)
{
    return omx_handle(h)->UseBuffer(h, header, port, app, size, data);
}
// Here the component provides both the header and the memory behind it, so there is no data
// argument. The caller returns them with OMX_FreeBuffer, not with free().
inline OMX_ERRORTYPE OMX_AllocateBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** header, OMX_U32 port, OMX_PTR app,
                                        OMX_U32 size)
{
    return omx_handle(h)->AllocateBuffer(h, header, port, app, size);
}
// Pairs with both OMX_UseBuffer and OMX_AllocateBuffer; port must be the one the header was made
// for.
inline OMX_ERRORTYPE OMX_FreeBuffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE* header)
{
    return omx_handle(h)->FreeBuffer(h, port, header);
}
// Hands a filled buffer to an input port. By the standard the caller leaves header and data alone
// until EmptyBufferDone returns them.
inline OMX_ERRORTYPE OMX_EmptyThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* header)
{
    return omx_handle(h)->EmptyThisBuffer(h, header);
}
// The output counterpart: the component fills the buffer and returns it through FillBufferDone,
// with the valid data given by nOffset and nFilledLen.
inline OMX_ERRORTYPE OMX_FillThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* header)
{
    return omx_handle(h)->FillThisBuffer(h, header);
}
