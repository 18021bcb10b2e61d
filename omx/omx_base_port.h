// Ports of the OpenMAX IL components: the port record and its operations, the
// tunnel negotiation, buffer allocation and release (also across a tunnel),
// sending and returning buffer headers, flushing, enabling and disabling; and
// the audio and clock port kinds.
//
// A component creates its ports in its Init, after its base constructor:
// priv->ports = SOC_calloc(count, sizeof(OmxPort*)), then one constructor per
// port (base_audio_port_Constructor, base_clock_port_Constructor; a component
// with a larger port record allocates it and passes it in). Its destructor
// runs every port's destructor operation and frees the array.
#pragma once

#include "omx/OMX_Component.h"
#include "omx/omx_queue.h"
#include "omx/tsem.h"
#include "system/base/lock_holder.h"

#include <atomic>
#include <pthread.h>

// Tunnel flags.
constexpr OMX_U32 OMX_PORT_FLAG_TUNNELLED = 0x1;
constexpr OMX_U32 OMX_PORT_FLAG_SUPPLIER = 0x2;
// The peer is asked for its tunnel flags (OMX_IndexVendorCompPropTunnelFlags).
constexpr OMX_U32 OMX_PORT_FLAG_PROPRIETARY = 0x4;

// Slot states.
constexpr OMX_U32 OMX_SLOT_FREE = 0x0;
constexpr OMX_U32 OMX_SLOT_DATA_ALLOCATED = 0x1;
constexpr OMX_U32 OMX_SLOT_DATA_GIVEN = 0x2;
constexpr OMX_U32 OMX_SLOT_HEADER_ALLOCATED = 0x4;

constexpr OMX_U32 OMX_PORT_DEFAULT_BUFFERS = 4;
constexpr OMX_U32 OMX_AUDIO_PORT_BUFFER_SIZE = 262144;

struct OmxPort {
    OMX_HANDLETYPE tunneled_component;  // the peer, or null
    OMX_U32 tunnel_flags;
    OMX_U32 tunneled_port;              // the peer's port index
    OMX_BUFFERSUPPLIERTYPE buffer_supplier;
    OMX_U32 tunnel_buffer_count;        // the peer port's nBufferCountActual at tunnel set-up
    tsem* alloc_sem;                    // one unit when fully populated or fully emptied
    bool being_flushed;                 // guarded by the component's flush_mutex
    OmxQueue* buffer_queue;             // headers to process (on a supplier: also idle headers)
    tsem* buffer_sem;                   // one unit per header queued for processing
    OMX_U32 assigned_buffers;
    OMX_PARAM_PORTDEFINITIONTYPE port_def;
    // Guards port_def (and an audio port's audio_format) where another thread
    // may copy it while it changes: GetParameter's copy, the detected coding,
    // the enabled and populated flags.
    pthread_mutex_t def_mutex;
    OMX_BUFFERHEADERTYPE** headers;     // one per slot
    OMX_U32* slot_states;
    OMX_U32 slot_count;                 // entries of headers and slot_states
    OMX_COMPONENTTYPE* component;
    std::atomic<bool> being_enabled;
    std::atomic<bool> being_disabled;
    bool full_of_buffers;
    bool empty_of_buffers;

    OMX_ERRORTYPE (*destructor)(OmxPort* port);
    OMX_ERRORTYPE (*disable)(OmxPort* port);
    OMX_ERRORTYPE (*enable)(OmxPort* port);
    OMX_ERRORTYPE (*send_buffer)(OmxPort* port, OMX_BUFFERHEADERTYPE* header);
    OMX_ERRORTYPE (*allocate_buffer)(OmxPort* port, OMX_BUFFERHEADERTYPE** header, OMX_U32 port_index,
                                     OMX_PTR app_private, OMX_U32 size);
    OMX_ERRORTYPE (*use_buffer)(OmxPort* port, OMX_BUFFERHEADERTYPE** header, OMX_U32 port_index,
                                OMX_PTR app_private, OMX_U32 size, OMX_U8* data);
    OMX_ERRORTYPE (*free_buffer)(OmxPort* port, OMX_U32 port_index, OMX_BUFFERHEADERTYPE* header);
    OMX_ERRORTYPE (*allocate_tunnel_buffers)(OmxPort* port, OMX_U32 port_index, OMX_U32 size);
    OMX_ERRORTYPE (*free_tunnel_buffers)(OmxPort* port, OMX_U32 port_index);
    // The application's EmptyBufferDone (input port) or FillBufferDone (output port).
    OMX_ERRORTYPE (*buffer_returned)(OMX_HANDLETYPE component, OMX_PTR app_data, OMX_BUFFERHEADERTYPE* header);
    OMX_ERRORTYPE (*flush)(OmxPort* port);
    OMX_ERRORTYPE (*return_buffer)(OmxPort* port, OMX_BUFFERHEADERTYPE* header);
    OMX_ERRORTYPE (*tunnel_request)(OmxPort* port, OMX_HANDLETYPE peer, OMX_U32 peer_port, OMX_TUNNELSETUPTYPE* setup);
};

struct OmxAudioPort : OmxPort {
    OMX_AUDIO_PARAM_PORTFORMATTYPE audio_format;
};

struct OmxClockPort : OmxPort {
    OMX_TIME_CONFIG_TIMESTAMPTYPE time_stamp;
    OMX_TIME_MEDIATIMETYPE media_time;
    OMX_TIME_MEDIATIMETYPE media_time_request;
    OMX_OTHER_PARAM_PORTFORMATTYPE other_format;
};

// Each allocates the port record when *port is null (else builds the one given).
OMX_ERRORTYPE base_port_Constructor(OMX_COMPONENTTYPE* component, OmxPort** port, OMX_U32 index, OMX_BOOL is_input);
OMX_ERRORTYPE base_audio_port_Constructor(OMX_COMPONENTTYPE* component, OmxPort** port, OMX_U32 index,
                                          OMX_BOOL is_input);
OMX_ERRORTYPE base_clock_port_Constructor(OMX_COMPONENTTYPE* component, OmxPort** port, OMX_U32 index,
                                          OMX_BOOL is_input);
OMX_ERRORTYPE base_port_Destructor(OmxPort* port);
// The PCM record an audio port starts with: interleaved signed 16-bit
// little-endian stereo at 44.1 kHz.
void base_audio_pcm_defaults(OMX_AUDIO_PARAM_PCMMODETYPE* pcm, OMX_U32 port_index);
OMX_ERRORTYPE base_audio_port_Destructor(OmxPort* port);

OMX_ERRORTYPE base_port_ComponentTunnelRequest(OmxPort* port, OMX_HANDLETYPE peer, OMX_U32 peer_port,
                                               OMX_TUNNELSETUPTYPE* setup);
OMX_ERRORTYPE base_port_AllocateBuffer(OmxPort* port, OMX_BUFFERHEADERTYPE** header, OMX_U32 port_index,
                                       OMX_PTR app_private, OMX_U32 size);
OMX_ERRORTYPE base_port_UseBuffer(OmxPort* port, OMX_BUFFERHEADERTYPE** header, OMX_U32 port_index,
                                  OMX_PTR app_private, OMX_U32 size, OMX_U8* data);
OMX_ERRORTYPE base_port_FreeBuffer(OmxPort* port, OMX_U32 port_index, OMX_BUFFERHEADERTYPE* header);
OMX_ERRORTYPE base_port_AllocateTunnelBuffer(OmxPort* port, OMX_U32 port_index, OMX_U32 size);
OMX_ERRORTYPE base_port_FreeTunnelBuffer(OmxPort* port, OMX_U32 port_index);
OMX_ERRORTYPE base_port_SendBufferFunction(OmxPort* port, OMX_BUFFERHEADERTYPE* header);
OMX_ERRORTYPE base_clock_port_SendBufferFunction(OmxPort* port, OMX_BUFFERHEADERTYPE* header);
OMX_ERRORTYPE base_port_ReturnBufferFunction(OmxPort* port, OMX_BUFFERHEADERTYPE* header);
OMX_ERRORTYPE base_port_FlushProcessingBuffers(OmxPort* port);
OMX_ERRORTYPE base_port_EnablePort(OmxPort* port);
OMX_ERRORTYPE base_port_DisablePort(OmxPort* port);

inline bool port_is_input(const OmxPort* port) { return port->port_def.eDir == OMX_DirInput; }
inline bool port_is_tunnelled(const OmxPort* port) { return (port->tunnel_flags & OMX_PORT_FLAG_TUNNELLED) != 0; }
// Tunnelled and supplier of the tunnel's buffers.
inline bool port_is_supplier(const OmxPort* port)
{
    constexpr OMX_U32 both = OMX_PORT_FLAG_TUNNELLED | OMX_PORT_FLAG_SUPPLIER;
    return (port->tunnel_flags & both) == both;
}
// bEnabled and bPopulated are read by the peer's threads while the message
// thread changes them.
inline bool port_is_enabled(const OmxPort* port)
{
    return __atomic_load_n(reinterpret_cast<const OMX_U32*>(&port->port_def.bEnabled), __ATOMIC_ACQUIRE) != 0;
}
inline void port_set_enabled(OmxPort* port, bool on)
{
    kq_pthread_lock(&port->def_mutex);
    __atomic_store_n(reinterpret_cast<OMX_U32*>(&port->port_def.bEnabled), on ? OMX_TRUE : OMX_FALSE, __ATOMIC_RELEASE);
    kq_pthread_unlock(&port->def_mutex);
}
inline void port_set_populated(OmxPort* port, bool on)
{
    kq_pthread_lock(&port->def_mutex);
    __atomic_store_n(reinterpret_cast<OMX_U32*>(&port->port_def.bPopulated), on ? OMX_TRUE : OMX_FALSE,
                     __ATOMIC_RELEASE);
    kq_pthread_unlock(&port->def_mutex);
}
inline bool port_is_populated(const OmxPort* port)
{
    return __atomic_load_n(reinterpret_cast<const OMX_U32*>(&port->port_def.bPopulated), __ATOMIC_ACQUIRE) != 0;
}
bool port_is_being_flushed(OmxPort* port);

struct OmxComponentPrivate;

// SetParameter of OMX_IndexParamAudioPortFormat on an audio component: the
// noted sanity check (in the caller's name), then a port up to last_port,
// whose format takes the record's.
OMX_ERRORTYPE omx_set_audio_port_format(OMX_HANDLETYPE handle, OmxComponentPrivate* priv, OMX_PTR record,
                                        OMX_U32 last_port, const char* caller);
