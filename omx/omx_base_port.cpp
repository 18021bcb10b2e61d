/*
 * Implements the life of a component's port: construction, tunnel set-up, buffer slots, header
 * queue, flush, enable and disable. A header arrives through send_buffer, is checked, queued under
 * the component's flush mutex and counted on two semaphores, the port's and the buffer thread's;
 * it leaves through return_buffer, to the tunnel peer or to the application's callback. In a
 * tunnel the supplier allocates the data, lets the peer wrap it and keeps the idle headers in its
 * own queue, while the other side only hands headers back. alloc_sem tells a waiting enable or
 * disable that the slots are all full or all empty. Derived ports run the base constructor first
 * and then replace the operations that differ.
 */
#include "omx/omx_base_port.h"

#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "omx/OMX_Vendor.h"
#include "omx/omx_base_component.h"
#include "system/base/diag.h"
#include "system/base/lock_holder.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>

namespace {

// Room for the MIME string of an audio port. The constructor copies "raw/audio" into it with
// strcpy, 10 bytes with the terminator, so a longer default must still fit here.
constexpr OMX_U32 kMimeSize = 128;
// A peer that has not yet begun its own change to Idle (or its port enable)
// is asked again after this pause, at most this many times per port.
constexpr auto kPeerRetryPause = std::chrono::milliseconds(50);
// The count runs over one whole call, not per buffer. The allocating side sleeps at most 19 times
// (0.95 s) before it gives up, the freeing side 20 times (1 s).
constexpr int kPeerRetries = 20;

OmxComponentPrivate* owner(const OmxPort* port) { return omx_private(port->component); }

OMX_U32 own_index(const OmxPort* port) { return port->port_def.nPortIndex; }

// Slots may be filled in two windows only: on the way from Loaded to Idle and while the port is
// being enabled. Outside them the callers answer OMX_ErrorIncorrectStateTransition, which a
// supplier at the other end takes as a reason to pause and ask again.
bool may_receive_buffers(const OmxPort* port)
{
    return owner(port)->transient_state == OMX_TransStateLoadedToIdle || port->being_enabled;
}

// Makes the port untunnelled. This also drops the proprietary bit, which
// base_port_ComponentTunnelRequest reads from the earlier flags, so that bit has to be set again
// before the next request if it is wanted.
void clear_tunnel(OmxPort* port)
{
    port->tunneled_component = nullptr;
    port->tunneled_port = 0;
    port->tunnel_flags = 0;
    port->buffer_supplier = OMX_BufferSupplyUnspecified;
}

// Fills the slot's bookkeeping once a buffer is in it.
void slot_filled(OmxPort* port)
{
    port->assigned_buffers++;
    port->empty_of_buffers = false;
    // Only the fill that completes the set populates the port and posts alloc_sem, so a full set
    // gives one unit. With 4 buffers the first three fills post nothing and the fourth releases
    // the enable that waits for them.
    if (port->assigned_buffers == port->port_def.nBufferCountActual) {
        port->full_of_buffers = true;
        port_set_populated(port, true);
        tsem_up(port->alloc_sem);
    }
}

// Finds the lowest slot that is in use, or free, as asked. It answers -1 when there is none and
// also while the slot arrays do not exist, so callers need no test of their own for a port without
// slots.
int first_slot(const OmxPort* port, bool in_use)
{
    if (port->headers == nullptr || port->slot_states == nullptr)
        return -1;
    // The configured count and the size of the arrays can differ, so the smaller one bounds the
    // scan. With 8 buffers configured and slot_count 4, only slots 0 to 3 are looked at.
    OMX_U32 slots = port->port_def.nBufferCountActual < port->slot_count ? port->port_def.nBufferCountActual
                                                                         : port->slot_count;
    for (OMX_U32 i = 0; i < slots; i++)
        if ((port->slot_states[i] != OMX_SLOT_FREE) == in_use)
            return static_cast<int>(i);
    return -1;
}

// Wraps data in a zeroed header without taking it over: on failure the result is null and data is
// still the caller's to free. The two port index words stay 0 until the caller sets them.
OMX_BUFFERHEADERTYPE* new_header(OmxPort* port, OMX_U8* data, OMX_U32 size, OMX_PTR app_private)
{
    auto* header = static_cast<OMX_BUFFERHEADERTYPE*>(SOC_calloc(1, sizeof(OMX_BUFFERHEADERTYPE)));
    if (header == nullptr)
        return nullptr;
    setHeader(header, sizeof(OMX_BUFFERHEADERTYPE));
    header->pBuffer = data;
    header->nAllocLen = size;
    header->pAppPrivate = app_private;
    header->pPlatformPrivate = port;
    header->fPlaySpeed = 1.0f;
    return header;
}

// Sets the header's port words for the peer and hands it over: FillThisBuffer
// from an input port, EmptyThisBuffer from an output port.
OMX_ERRORTYPE pass_to_peer(OmxPort* port, OMX_BUFFERHEADERTYPE* header)
{
    // Both index words are written on every pass, because the receiving port compares the one for
    // its direction with its own index (see check_arrival) and turns the header away if they
    // differ.
    if (port_is_input(port)) {
        header->nOutputPortIndex = port->tunneled_port;
        header->nInputPortIndex = own_index(port);
        return OMX_FillThisBuffer(port->tunneled_component, header);
    }
    header->nInputPortIndex = port->tunneled_port;
    header->nOutputPortIndex = own_index(port);
    return OMX_EmptyThisBuffer(port->tunneled_component, header);
}

// A refusal is noted under the calling function's name and goes no further. Nothing is queued
// here, so the callers carry on as if the header had left.
void return_to_supplier(OmxPort* port, OMX_BUFFERHEADERTYPE* header, const char* func)
{
    OMX_ERRORTYPE err = pass_to_peer(port, header);
    if (err == OMX_ErrorNone)
        return;
    if (port_is_input(port))
        kq_media_note(func, __LINE__, "In %s eError %08x in FillThis Buffer from Component %s Non-Supplier\n", func,
                      (unsigned)err, owner(port)->name);
    else
        kq_media_note(func, __LINE__, "In %s eError %08x in EmptyThis Buffer from Component %s Non-Supplier\n", func,
                      (unsigned)err, owner(port)->name);
}

// Asks for the vendor record only to learn whether the peer knows the index; the values that come
// back are not used. An error makes the tunnel an ordinary one and does not fail the request.
bool proprietary_peer_answers(OmxPort* port, OMX_HANDLETYPE peer, OMX_U32 peer_port)
{
    OmxTunnelFlagsRecord record;
    record.nPortIndex = peer_port;
    record.nTunnelFlags = 0;
    record.eBufferSupplier = 0;
    OMX_ERRORTYPE err = OMX_GetParameter(peer, OMX_IndexVendorCompPropTunnelFlags, &record);
    if (err != OMX_ErrorNone) {
        MEDIA_NOTE("In %s Proprietary Tunneled Buffer Supplier nTunneledPort=%d error=0x%08x Line=%d \n", __func__,
                   (int)peer_port, (unsigned)err, __LINE__);
        return false;
    }
    return true;
}

// The Max value closes each enum and is no coding, so a peer that reports it is refused. The
// Unused value that a new audio port starts with passes, and domains without a case of their own
// are not judged.
bool coding_usable(const OMX_PARAM_PORTDEFINITIONTYPE& def)
{
    switch (def.eDomain) {
    case OMX_PortDomainAudio:
        return def.format.audio.eEncoding != OMX_AUDIO_CodingMax;
    case OMX_PortDomainVideo:
        return def.format.video.eCompressionFormat != OMX_VIDEO_CodingMax;
    case OMX_PortDomainOther:
        return def.format.other.eFormat != OMX_OTHER_FormatMax;
    default:
        return true;
    }
}

// Why a header is turned away after it has passed check_arrival, in the order in which refusal_of
// tests. The reason changes only the note; the sender gets the same error for each.
enum class Refusal { none, disabled, being_disabled, executing_to_idle };

// The tests every arriving header passes, for the base and the clock port.
OMX_ERRORTYPE check_arrival(OmxPort* port, OMX_BUFFERHEADERTYPE* header, const char* func)
{
    OmxComponentPrivate* priv = owner(port);
    // Only the index word for this port's own direction is tested. The other one names the peer's
    // port and says nothing about whether the header was meant for this one.
    OMX_U32 index = port_is_input(port) ? header->nInputPortIndex : header->nOutputPortIndex;
    if (index != own_index(port)) {
        kq_media_note(func, __LINE__, "In %s: wrong port for this operation portIndex=%d port->portIndex=%d\n", func,
                      (int)index, (int)own_index(port));
        return OMX_ErrorBadPortIndex;
    }
    OMX_STATETYPE state = priv->state;
    if (state == OMX_StateInvalid) {
        kq_media_note(func, __LINE__, "In %s: we are in OMX_StateInvalid\n", func);
        return OMX_ErrorInvalidState;
    }
    // Idle is let through along with Executing and Pause, so a peer can still hand back a
    // supplier's header after the component has stopped executing. Whether the port takes it is
    // then up to refusal_of.
    if (state != OMX_StateIdle && state != OMX_StateExecuting && state != OMX_StatePause) {
        kq_media_note(func, __LINE__, "In %s: we are not in executing/paused/idle state, but in %d\n", func, (int)state);
        return OMX_ErrorIncorrectStateOperation;
    }
    return OMX_ErrorNone;
}

// Run under the flush mutex, so that a header either lands before a flush
// drains the queue or meets the state that the flush's command has set.
Refusal refusal_of(const OmxPort* port)
{
    if (!port_is_enabled(port))
        return Refusal::disabled;
    // A supplier is exempt from this test and the next one: it must collect its own headers while
    // it is being disabled or goes to Idle. A non-supplier would only take in headers that it has
    // to give back at once.
    if (port->being_disabled && !port_is_supplier(port))
        return Refusal::being_disabled;
    if (owner(port)->transient_state == OMX_TransStateExecutingToIdle && port_is_tunnelled(port) &&
        !port_is_supplier(port))
        return Refusal::executing_to_idle;
    return Refusal::none;
}

// Runs without the flush mutex, so the transient state it prints may already be newer than the one
// that led to the refusal.
void note_refusal(const OmxPort* port, Refusal refusal, bool clock, const char* func)
{
    OmxComponentPrivate* priv = owner(port);
    int index = static_cast<int>(own_index(port));
    int transient = static_cast<int>(priv->transient_state.load());
    // The clock port reports each reason with the same text, so its note does not prove that the
    // port was disabled; it may have been on its way to Idle.
    if (clock) {
        kq_media_note(func, __LINE__, "In %s: Port %d is disabled comp = %s \n", func, index, priv->name);
        return;
    }
    switch (refusal) {
    case Refusal::disabled:
        kq_media_note(func, __LINE__, "In %s: Port %d is disabled comp = %s, transientState : %d \n", func, index,
                      priv->name, transient);
        break;
    case Refusal::being_disabled:
        kq_media_note(func, __LINE__, "In %s: Port %d is being disabled comp = %s, transientState : %d \n", func,
                      index, priv->name, transient);
        break;
    case Refusal::executing_to_idle:
        kq_media_note(func, __LINE__,
                      "In %s: Port %d is in OMX_TransStateExecutingToIdle - comp = %s, transientState : %d \n", func,
                      index, priv->name, transient);
        break;
    case Refusal::none:
        break;
    }
}

// A supplier's buffer thread asleep for its headers is woken once two have
// come home, or when none is left with the peer: it then fills two per
// wake-up instead of one. The peer hands the rest back without it (a
// decoder holds an input only while it waits for an output; a sink consumes
// on its own), so the second return comes; the first one's unit is counted
// and taken by a thread that is awake. Flushes and commands wake it as ever.
constexpr unsigned int kReturnsPerWake = 2;

// Tells whether the wake-up for a returned header can wait for the next one. It must be asked
// after the header has been queued and counted, as both numbers include it.
bool return_may_wait(OmxPort* port, unsigned int units)
{
    if (!port_is_supplier(port) || units >= kReturnsPerWake)
        return false;
    // Assigned headers that are not in the queue count as still out. Starting from an empty queue
    // with 4 assigned, the first return has 1 unit and 3 out; 3 >= 1, so the wake-up waits, and
    // the second return has 2 units and wakes. With 1 assigned, the first return leaves 0 out; 0
    // >= 1 fails and the thread is woken at once.
    int with_peer = static_cast<int>(port->assigned_buffers) - getquenelem(port->buffer_queue);
    return with_peer >= static_cast<int>(kReturnsPerWake - units);
}

// Queues an arrived header: with a unit for the buffer thread, or, on a
// supplier whose headers are coming home, with a unit on the port only. The
// units are counted under the flush mutex (a flush's reset then finds them)
// and the sleepers are woken after it is released: a buffer thread woken
// under it would at once block on it in its own flush tests.
OMX_ERRORTYPE queue_arrival(OmxPort* port, OMX_BUFFERHEADERTYPE* header, bool clock, const char* func)
{
    OmxComponentPrivate* priv = owner(port);
    kq_pthread_lock(&priv->flush_mutex);
    // The send functions have asked this already, but without the mutex, and a flush or command
    // may have begun since. The answer obtained here is the one that counts.
    Refusal refusal = refusal_of(port);
    if (refusal != Refusal::none) {
        kq_pthread_unlock(&priv->flush_mutex);
        note_refusal(port, refusal, clock, func);
        return OMX_ErrorIncorrectStateOperation;
    }
    bool supplier = port_is_supplier(port);
    // During a flush, or while a supplier is being disabled, an arriving header must not become
    // work for the buffer thread. A supplier takes it home with a unit on the port only, which is
    // where a flush waits for it. A non-supplier does not take it at all.
    bool homecoming = port->being_flushed || (supplier && port->being_disabled);
    enum class Wake { none, port, port_and_loop, port_and_loop_quiet } wake = Wake::none;
    if (!homecoming) {
        queue(port->buffer_queue, header);
        tsem_raise(port->buffer_sem);
        tsem_raise(priv->buffer_mgmt_sem);
        OmxPort* awaited = priv->awaited_port.load();
        // The unit is counted in either case; only the kind of wake-up differs. It is quiet when
        // awaited_port names another port, or when a supplier's return can wait for a second one.
        bool quiet = (awaited != nullptr && awaited != port) || return_may_wait(port, omx_sem_count(port->buffer_sem));
        wake = quiet ? Wake::port_and_loop_quiet : Wake::port_and_loop;
    } else if (supplier) {
        queue(port->buffer_queue, header);
        tsem_raise(port->buffer_sem);
        wake = Wake::port;
    }
    kq_pthread_unlock(&priv->flush_mutex);
    // Only a non-supplier in the middle of a flush ends up here. The header was not queued and
    // stays with the sender, which learns so from the error; a supplier that gets it in
    // base_port_ReturnBufferFunction queues the header again.
    if (wake == Wake::none)
        return OMX_ErrorIncorrectStateOperation;
    tsem_wake(port->buffer_sem);
    if (wake == Wake::port_and_loop)
        tsem_wake(priv->buffer_mgmt_sem);
    else if (wake == Wake::port_and_loop_quiet)
        tsem_wake_quiet(priv->buffer_mgmt_sem);
    return OMX_ErrorNone;
}

// The table that the rest of the component calls through. It overwrites whatever the record held,
// so a derived constructor must put in its own operations after the base constructor has returned.
void install_base_operations(OmxPort* port)
{
    port->destructor = base_port_Destructor;
    port->disable = base_port_DisablePort;
    port->enable = base_port_EnablePort;
    port->send_buffer = base_port_SendBufferFunction;
    port->allocate_buffer = base_port_AllocateBuffer;
    port->use_buffer = base_port_UseBuffer;
    port->free_buffer = base_port_FreeBuffer;
    port->allocate_tunnel_buffers = base_port_AllocateTunnelBuffer;
    port->free_tunnel_buffers = base_port_FreeTunnelBuffer;
    // Stays null until somebody outside this table sets it. The flush and the return function both
    // test it before the call.
    port->buffer_returned = nullptr;
    port->flush = base_port_FlushProcessingBuffers;
    port->return_buffer = base_port_ReturnBufferFunction;
    port->tunnel_request = base_port_ComponentTunnelRequest;
}

// Leaves an existing record alone. The audio and clock constructors can thus allocate their larger
// struct first, and the base constructor, which asks only for sizeof(OmxPort), keeps it. The
// caller's pointer must be null or point to a record that is large enough.
OMX_ERRORTYPE allocate_port_record(OmxPort** port, size_t size)
{
    if (*port != nullptr)
        return OMX_ErrorNone;
    *port = static_cast<OmxPort*>(SOC_calloc(1, size));
    return *port != nullptr ? OMX_ErrorNone : OMX_ErrorInsufficientResources;
}

}  // namespace

// Takes the mutex so that the answer fits a flush that is starting or ending. It holds only for
// that moment: a flush may begin as soon as the mutex is released.
bool port_is_being_flushed(OmxPort* port)
{
    OmxComponentPrivate* priv = owner(port);
    kq_pthread_lock(&priv->flush_mutex);
    bool flushed = port->being_flushed;
    kq_pthread_unlock(&priv->flush_mutex);
    return flushed;
}

// Builds the part common to all ports, in a new record or in the one a derived constructor has
// made. On failure it returns at once and leaves *port_out set with what exists so far, so the
// clean-up is the caller's.
OMX_ERRORTYPE base_port_Constructor(OMX_COMPONENTTYPE* component, OmxPort** port_out, OMX_U32 index, OMX_BOOL is_input)
{
    if (allocate_port_record(port_out, sizeof(OmxPort)) != OMX_ErrorNone)
        return OMX_ErrorInsufficientResources;
    OmxPort* port = *port_out;
    pthread_mutex_init(&port->def_mutex, nullptr);
    port->component = component;
    install_base_operations(port);
    clear_tunnel(port);
    port->tunnel_buffer_count = 0;
    if (!omx_sem_create(&port->alloc_sem) || !omx_sem_create(&port->buffer_sem))
        return OMX_ErrorInsufficientResources;
    // A queue already in the record is used again. One that cannot be initialised is freed and its
    // pointer cleared, because the destructor goes by the pointer and would otherwise take down a
    // queue that was never set up.
    if (port->buffer_queue == nullptr) {
        port->buffer_queue = static_cast<OmxQueue*>(SOC_calloc(1, sizeof(OmxQueue)));
        if (port->buffer_queue == nullptr)
            return OMX_ErrorInsufficientResources;
        if (queue_init(port->buffer_queue) != 0) {
            SOC_free(port->buffer_queue);
            port->buffer_queue = nullptr;
            return OMX_ErrorInsufficientResources;
        }
    }
    port->being_flushed = false;
    port->assigned_buffers = 0;
    std::memset(&port->port_def, 0, sizeof port->port_def);
    setHeader(&port->port_def, sizeof port->port_def);
    port->port_def.nPortIndex = index;
    port->port_def.eDir = is_input == OMX_TRUE ? OMX_DirInput : OMX_DirOutput;
    port->port_def.nBufferCountActual = OMX_PORT_DEFAULT_BUFFERS;
    port->port_def.nBufferCountMin = OMX_PORT_DEFAULT_BUFFERS;
    port->port_def.bEnabled = OMX_TRUE;
    port->port_def.bPopulated = OMX_FALSE;
    // Stands for no domain chosen yet. The audio and clock constructors set theirs afterwards; it
    // matters because a tunnel is refused unless both ends have the same domain.
    port->port_def.eDomain = OMX_PortDomainMax;
    // The slot arrays are not made here. Until they exist first_slot answers -1, and a request for
    // a buffer fails for want of a free slot.
    port->headers = nullptr;
    port->slot_states = nullptr;
    port->slot_count = 0;
    port->being_enabled = false;
    port->being_disabled = false;
    port->full_of_buffers = false;
    port->empty_of_buffers = false;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE base_audio_port_Constructor(OMX_COMPONENTTYPE* component, OmxPort** port_out, OMX_U32 index,
                                          OMX_BOOL is_input)
{
    // This must come before the base constructor, which would otherwise allocate a plain OmxPort
    // with no room for audio_format.
    if (allocate_port_record(port_out, sizeof(OmxAudioPort)) != OMX_ErrorNone)
        return OMX_ErrorInsufficientResources;
    OMX_ERRORTYPE err = base_port_Constructor(component, port_out, index, is_input);
    if (err != OMX_ErrorNone)
        return err;
    auto* port = static_cast<OmxAudioPort*>(*port_out);
    // Put in only now because the base constructor installs its whole table. The MIME string
    // allocated below depends on it: the base destructor does not free that string.
    port->destructor = base_audio_port_Destructor;
    setHeader(&port->audio_format, sizeof port->audio_format);
    port->audio_format.nPortIndex = index;
    port->audio_format.nIndex = 0;
    port->audio_format.eEncoding = OMX_AUDIO_CodingUnused;
    OMX_PARAM_PORTDEFINITIONTYPE& def = port->port_def;
    def.eDomain = OMX_PortDomainAudio;
    def.format.audio.cMIMEType = static_cast<OMX_STRING>(SOC_calloc(1, kMimeSize));
    if (def.format.audio.cMIMEType == nullptr)
        return OMX_ErrorInsufficientResources;
    std::strcpy(def.format.audio.cMIMEType, "raw/audio");
    def.format.audio.pNativeRender = nullptr;
    def.format.audio.bFlagErrorConcealment = OMX_FALSE;
    def.format.audio.eEncoding = OMX_AUDIO_CodingUnused;
    def.nBufferSize = OMX_AUDIO_PORT_BUFFER_SIZE;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE base_clock_port_Constructor(OMX_COMPONENTTYPE* component, OmxPort** port_out, OMX_U32 index,
                                          OMX_BOOL is_input)
{
    if (allocate_port_record(port_out, sizeof(OmxClockPort)) != OMX_ErrorNone)
        return OMX_ErrorInsufficientResources;
    OMX_ERRORTYPE err = base_port_Constructor(component, port_out, index, is_input);
    if (err != OMX_ErrorNone)
        return err;
    auto* port = static_cast<OmxClockPort*>(*port_out);
    // The one operation in which a clock port differs. It has to follow the base constructor,
    // which would set it back.
    port->send_buffer = base_clock_port_SendBufferFunction;
    OMX_PARAM_PORTDEFINITIONTYPE& def = port->port_def;
    def.eDomain = OMX_PortDomainOther;
    def.format.other.eFormat = OMX_OTHER_FormatTime;
    // Replaces the default count: the clock port works with a single header, whose buffer has room
    // for exactly one OMX_TIME_MEDIATIMETYPE.
    def.nBufferCountActual = 1;
    def.nBufferCountMin = 1;
    def.nBufferSize = sizeof(OMX_TIME_MEDIATIMETYPE);

    setHeader(&port->time_stamp, sizeof port->time_stamp);
    port->time_stamp.nPortIndex = index;
    port->time_stamp.nTimestamp = 0;
    setHeader(&port->media_time, sizeof port->media_time);
    port->media_time.nClientPrivate = 0;
    port->media_time.xScale = 1;
    setHeader(&port->media_time_request, sizeof port->media_time_request);
    port->media_time_request.nClientPrivate = index;
    setHeader(&port->other_format, sizeof port->other_format);
    port->other_format.nPortIndex = index;
    port->other_format.nIndex = 0;
    port->other_format.eFormat = OMX_OTHER_FormatTime;
    return OMX_ErrorNone;
}

// Frees the record itself, so the pointer is dead afterwards and a derived destructor must release
// its own parts first. Of the slots only the two arrays go; headers and data are released by the
// free functions before this.
OMX_ERRORTYPE base_port_Destructor(OmxPort* port)
{
    if (port == nullptr)
        return OMX_ErrorNone;
    omx_sem_destroy(&port->alloc_sem);
    if (port->buffer_queue != nullptr) {
        queue_deinit(port->buffer_queue);
        SOC_free(port->buffer_queue);
    }
    omx_sem_destroy(&port->buffer_sem);
    // Left over when the component goes away without returning to Loaded.
    SOC_free(port->headers);
    SOC_free(port->slot_states);
    pthread_mutex_destroy(&port->def_mutex);
    SOC_free(port);
    return OMX_ErrorNone;
}

// Clears the record first, so the channel map entries after the second stay 0; whoever raises
// nChannels must extend the map too. The defaults give frames of 4 bytes (2 channels of 16 bits),
// which is 176400 bytes a second at 44100 Hz.
void base_audio_pcm_defaults(OMX_AUDIO_PARAM_PCMMODETYPE* pcm, OMX_U32 port_index)
{
    std::memset(pcm, 0, sizeof *pcm);
    setHeader(pcm, sizeof *pcm);
    pcm->nPortIndex = port_index;
    pcm->nChannels = 2;
    pcm->eNumData = OMX_NumericalDataSigned;
    pcm->eEndian = OMX_EndianLittle;
    pcm->bInterleaved = OMX_TRUE;
    pcm->nBitPerSample = 16;
    pcm->nSamplingRate = 44100;
    pcm->ePCMMode = OMX_AUDIO_PCMModeLinear;
    pcm->eChannelMapping[0] = OMX_AUDIO_ChannelLF;
    pcm->eChannelMapping[1] = OMX_AUDIO_ChannelRF;
}

// The string goes first, because the base destructor frees the record that holds the pointer to
// it.
OMX_ERRORTYPE base_audio_port_Destructor(OmxPort* port)
{
    if (port == nullptr)
        return OMX_ErrorNone;
    SOC_free(port->port_def.format.audio.cMIMEType);
    port->port_def.format.audio.cMIMEType = nullptr;
    return base_port_Destructor(port);
}

// Sets up this port's end of a tunnel. The output end names itself supplier in setup; the input
// end then reads that record, makes the final choice and tells the peer. A null peer or setup
// undoes the tunnel and counts as success.
OMX_ERRORTYPE base_port_ComponentTunnelRequest(OmxPort* port, OMX_HANDLETYPE peer, OMX_U32 peer_port,
                                               OMX_TUNNELSETUPTYPE* setup)
{
    if (peer == nullptr || setup == nullptr) {
        clear_tunnel(port);
        return OMX_ErrorNone;
    }
    OMX_PARAM_PORTDEFINITIONTYPE peer_def;
    std::memset(&peer_def, 0, sizeof peer_def);
    setHeader(&peer_def, sizeof peer_def);
    peer_def.nPortIndex = peer_port;
    OMX_ERRORTYPE err = OMX_GetParameter(peer, OMX_IndexParamPortDefinition, &peer_def);
    if (err != OMX_ErrorNone) {
        MEDIA_NOTE("In %s Tunneled Port Definition error=0x%08x Line=%d\n", __func__, (unsigned)err, __LINE__);
        return OMX_ErrorPortsNotCompatible;
    }
    if (peer_def.eDomain != port->port_def.eDomain || !coding_usable(peer_def))
        return OMX_ErrorPortsNotCompatible;

    // Read before the flags are rewritten below. The bit is a request made beforehand and survives
    // only if the peer answers to the vendor index.
    bool proprietary = (port->tunnel_flags & OMX_PORT_FLAG_PROPRIETARY) != 0;
    if (!port_is_input(port)) {
        // The output side is asked first and claims the supplier role.
        if (proprietary)
            proprietary = proprietary_peer_answers(port, peer, peer_port);
        port->tunnel_flags = OMX_PORT_FLAG_TUNNELLED | OMX_PORT_FLAG_SUPPLIER | (proprietary ? OMX_PORT_FLAG_PROPRIETARY : 0);
        port->buffer_supplier = OMX_BufferSupplyOutput;
        port->tunneled_component = peer;
        port->tunneled_port = peer_port;
        // This only records the peer's count. The port's own nBufferCountActual, by which slots
        // are filled and counted, is not touched.
        port->tunnel_buffer_count = peer_def.nBufferCountActual;
        setup->eSupplier = OMX_BufferSupplyOutput;
        return OMX_ErrorNone;
    }

    port->tunnel_buffer_count = peer_def.nBufferCountActual;
    OMX_PARAM_BUFFERSUPPLIERTYPE peer_supplier;
    std::memset(&peer_supplier, 0, sizeof peer_supplier);
    setHeader(&peer_supplier, sizeof peer_supplier);
    peer_supplier.nPortIndex = peer_port;
    // Shows whether the peer supports the supplier index at all. The supplier it names is not used
    // and is overwritten before the record is sent back.
    err = OMX_GetParameter(peer, OMX_IndexParamCompBufferSupplier, &peer_supplier);
    if (err != OMX_ErrorNone) {
        MEDIA_NOTE("In %s Tunneled Buffer Supplier error=0x%08x Line=%d\n", __func__, (unsigned)err, __LINE__);
        return OMX_ErrorPortsNotCompatible;
    }
    port->tunneled_component = peer;
    port->tunneled_port = peer_port;
    if (proprietary)
        proprietary = proprietary_peer_answers(port, peer, peer_port);
    OMX_U32 keep = proprietary ? OMX_PORT_FLAG_PROPRIETARY : 0;
    bool read_only = (setup->nTunnelFlags & OMX_PORTTUNNELFLAG_READONLY) != 0;
    // The input end supplies when the tunnel is read-only, when setup leaves the choice open or
    // when it already names the input. After an output port built on this code, setup names the
    // output, so the input becomes the non-supplier unless the read-only flag is set.
    if (read_only || setup->eSupplier == OMX_BufferSupplyUnspecified || setup->eSupplier == OMX_BufferSupplyInput) {
        port->tunnel_flags = OMX_PORT_FLAG_TUNNELLED | OMX_PORT_FLAG_SUPPLIER | keep;
        port->buffer_supplier = OMX_BufferSupplyInput;
        setup->eSupplier = OMX_BufferSupplyInput;
    } else {
        port->tunnel_flags = OMX_PORT_FLAG_TUNNELLED | keep;
        port->buffer_supplier = OMX_BufferSupplyOutput;
    }
    peer_supplier.nPortIndex = peer_port;
    peer_supplier.eBufferSupplier = port->buffer_supplier;
    // The output end has already taken the supplier role for itself. This call gives it the final
    // decision, so that both ends agree on which of them allocates the buffers.
    err = OMX_SetParameter(peer, OMX_IndexParamCompBufferSupplier, &peer_supplier);
    if (err != OMX_ErrorNone) {
        MEDIA_NOTE("In %s Tunneled Buffer Supplier error=0x%08x Line=%d\n", __func__, (unsigned)err, __LINE__);
        port->tunnel_flags = 0;
        return OMX_ErrorPortsNotCompatible;
    }
    return OMX_ErrorNone;
}

// Serves ports that do not supply a tunnel: the port allocates both data and header and lends them
// to the caller. A supplier is refused, as its slots are filled by base_port_AllocateTunnelBuffer.
OMX_ERRORTYPE base_port_AllocateBuffer(OmxPort* port, OMX_BUFFERHEADERTYPE** header, OMX_U32 port_index,
                                       OMX_PTR app_private, OMX_U32 size)
{
    if (port_index != own_index(port) || port_is_supplier(port))
        return OMX_ErrorBadPortIndex;
    if (!may_receive_buffers(port)) {
        MEDIA_NOTE("In %s: The port is not allowed to receive buffers\n", __func__);
        return OMX_ErrorIncorrectStateTransition;
    }
    if (size < port->port_def.nBufferSize) {
        MEDIA_NOTE("In %s: Requested Buffer Size %lu is less than Minimum Buffer Size %lu\n", __func__,
                   (unsigned long)size, (unsigned long)port->port_def.nBufferSize);
        return OMX_ErrorIncorrectStateTransition;
    }
    int slot = first_slot(port, false);
    if (slot < 0) {
        MEDIA_NOTE("In %s Error: no available buffers\n", __func__);
        return OMX_ErrorInsufficientResources;
    }
    // A size of 0 passes the test above when nBufferSize is 0. An allocator may answer null for 0
    // bytes, which would look like a lack of memory, so at least one byte is asked for.
    auto* data = static_cast<OMX_U8*>(SOC_calloc(1, size > 0 ? size : 1));
    if (data == nullptr)
        return OMX_ErrorInsufficientResources;
    OMX_BUFFERHEADERTYPE* made = new_header(port, data, size, app_private);
    if (made == nullptr) {
        SOC_free(data);
        return OMX_ErrorInsufficientResources;
    }
    if (port_is_input(port))
        made->nInputPortIndex = own_index(port);
    else
        made->nOutputPortIndex = own_index(port);
    // The slot and the caller's pointer are set before slot_filled, because the last fill posts
    // alloc_sem and the thread released by it may use the port at once.
    port->headers[slot] = made;
    // Both flags are set because the port made both parts; base_port_FreeBuffer reads them to know
    // what it has to free.
    port->slot_states[slot] = OMX_SLOT_DATA_ALLOCATED | OMX_SLOT_HEADER_ALLOCATED;
    *header = made;
    slot_filled(port);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE base_port_UseBuffer(OmxPort* port, OMX_BUFFERHEADERTYPE** header, OMX_U32 port_index,
                                  OMX_PTR app_private, OMX_U32 size, OMX_U8* data)
{
    if (port_index != own_index(port) || port_is_supplier(port))
        return OMX_ErrorBadPortIndex;
    // A supplier at the other end retries on this error, so it is returned before a slot is taken
    // or anything is allocated, and each new try starts afresh.
    if (!may_receive_buffers(port))
        return OMX_ErrorIncorrectStateTransition;
    if (size < port->port_def.nBufferSize) {
        MEDIA_NOTE("In %s: Port %d Given Buffer Size %lu is less than Minimum Buffer Size %lu\n", __func__,
                   (int)port_index, (unsigned long)size, (unsigned long)port->port_def.nBufferSize);
        return OMX_ErrorIncorrectStateTransition;
    }
    int slot = first_slot(port, false);
    if (slot < 0) {
        MEDIA_NOTE("In %s Error: no available buffers CompName=%s\n", __func__, owner(port)->name);
        return OMX_ErrorInsufficientResources;
    }
    // The port keeps one header, the caller gets the other: in a tunnel only
    // the supplier's header travels; both wrap the caller's data.
    OMX_BUFFERHEADERTYPE* kept = new_header(port, data, size, app_private);
    OMX_BUFFERHEADERTYPE* given = new_header(port, data, size, app_private);
    // Both headers are released if either is missing. The data is left alone, since it belongs to
    // the caller, who frees it on an error.
    if (kept == nullptr || given == nullptr) {
        SOC_free(kept);
        SOC_free(given);
        return OMX_ErrorInsufficientResources;
    }
    for (OMX_BUFFERHEADERTYPE* made : {kept, given}) {
        if (port_is_input(port)) {
            made->nInputPortIndex = own_index(port);
            made->nOutputPortIndex = port->tunneled_port;
        } else {
            made->nOutputPortIndex = own_index(port);
            made->nInputPortIndex = port->tunneled_port;
        }
    }
    port->headers[slot] = kept;
    // Marks the data as the caller's: when the slot is released only the headers are freed and
    // pBuffer is left to its owner.
    port->slot_states[slot] = OMX_SLOT_DATA_GIVEN | OMX_SLOT_HEADER_ALLOCATED;
    *header = given;
    slot_filled(port);
    return OMX_ErrorNone;
}

// Releases one buffer of an application port or of a tunnel's non-supplier. The slot is chosen by
// position and not by the header passed in, so the port is empty after as many calls as it has
// buffers.
OMX_ERRORTYPE base_port_FreeBuffer(OmxPort* port, OMX_U32 port_index, OMX_BUFFERHEADERTYPE* header)
{
    OmxComponentPrivate* priv = owner(port);
    if (port_index != own_index(port) || port_is_supplier(port))
        return OMX_ErrorBadPortIndex;
    // A release outside a change to Loaded or a port disable is still carried out, but the
    // application is told that the port has lost a buffer.
    if (priv->transient_state != OMX_TransStateIdleToLoaded && !port->being_disabled)
        omx_send_event(priv, OMX_EventError, OMX_ErrorPortUnpopulated, port_index, nullptr);
    if (port->port_def.nBufferCountActual == 0)
        return OMX_ErrorInsufficientResources;
    int slot = first_slot(port, true);
    if (slot < 0)
        return OMX_ErrorBadParameter;
    OMX_U32 state = port->slot_states[slot];
    OMX_BUFFERHEADERTYPE* mine = port->headers[slot];
    if ((state & OMX_SLOT_DATA_ALLOCATED) != 0 && mine != nullptr) {
        MEDIA_NOTE("In %s freeing %i pBuffer=%p\n", __func__, slot, static_cast<void*>(mine->pBuffer));
        SOC_free(mine->pBuffer);
        mine->pBuffer = nullptr;
    }
    // The caller's header of a given buffer (in a tunnel, the supplier's one).
    if ((state & OMX_SLOT_DATA_GIVEN) != 0 && header != mine)
        SOC_free(header);
    // This is the port's own header. For a given buffer the caller's copy has just been freed
    // above, which accounts for the two headers that base_port_UseBuffer made.
    if ((state & OMX_SLOT_HEADER_ALLOCATED) != 0)
        SOC_free(mine);
    port->headers[slot] = nullptr;
    port->slot_states[slot] = OMX_SLOT_FREE;
    port->full_of_buffers = false;
    port->assigned_buffers--;
    // The counterpart of slot_filled: only the release that empties the port posts alloc_sem, and
    // a disable waiting in base_port_DisablePort goes on from there.
    if (port->assigned_buffers == 0) {
        port_set_populated(port, false);
        port->empty_of_buffers = true;
        tsem_up(port->alloc_sem);
    }
    return OMX_ErrorNone;
}

// Fills each free slot of a supplier: the data is allocated here, the peer wraps it through
// OMX_UseBuffer and the header it hands back lands in the slot. An error ends the call, and slots
// filled before it stay filled.
OMX_ERRORTYPE base_port_AllocateTunnelBuffer(OmxPort* port, OMX_U32 port_index, OMX_U32 size)
{
    if (port_index != own_index(port)) {
        MEDIA_NOTE("In %s: Bad Port Index\n", __func__);
        return OMX_ErrorBadPortIndex;
    }
    if (!port_is_supplier(port)) {
        MEDIA_NOTE("In %s: Port is not tunneled Flag=%x\n", __func__, (unsigned)port->tunnel_flags);
        return OMX_ErrorBadPortIndex;
    }
    if (!may_receive_buffers(port)) {
        MEDIA_NOTE("In %s: The port is not allowed to receive buffers\n", __func__);
        return OMX_ErrorIncorrectStateTransition;
    }
    int retries = 0;
    for (int slot = first_slot(port, false); slot >= 0; slot = first_slot(port, false)) {
        auto* data = static_cast<OMX_U8*>(SOC_calloc(1, size > 0 ? size : 1));
        if (data == nullptr)
            return OMX_ErrorInsufficientResources;
        for (;;) {
            OMX_ERRORTYPE err =
                OMX_UseBuffer(port->tunneled_component, &port->headers[slot], port->tunneled_port, nullptr, size, data);
            if (err == OMX_ErrorNone)
                break;
            if (err == OMX_ErrorIncorrectStateTransition && ++retries < kPeerRetries) {
                std::this_thread::sleep_for(kPeerRetryPause);
                continue;
            }
            // No slot refers to this data yet, so it would be lost if it were not freed here.
            SOC_free(data);
            if (err == OMX_ErrorIncorrectStateTransition)
                MEDIA_NOTE("In %s Tunneled Component Couldn't Use Buffer %x \n", __func__, (unsigned)err);
            return err;
        }
        // The header flag is left out because the peer allocated the header. It is given back
        // through OMX_FreeBuffer and must not be freed on this side.
        port->slot_states[slot] = OMX_SLOT_DATA_ALLOCATED;
        slot_filled(port);
        // Idle headers wait without units until the component starts executing.
        queue(port->buffer_queue, port->headers[slot]);
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE base_port_FreeTunnelBuffer(OmxPort* port, OMX_U32 port_index)
{
    OmxComponentPrivate* priv = owner(port);
    if (port_index != own_index(port)) {
        MEDIA_NOTE("In %s: Bad Port Index\n", __func__);
        return OMX_ErrorBadPortIndex;
    }
    if (!port_is_supplier(port)) {
        MEDIA_NOTE("In %s: Port is not tunneled\n", __func__);
        return OMX_ErrorBadPortIndex;
    }
    if (priv->transient_state != OMX_TransStateIdleToLoaded && !port->being_disabled)
        omx_send_event(priv, OMX_EventError, OMX_ErrorPortUnpopulated, port_index, nullptr);
    // One budget serves the whole call. If the peer refuses 20 times over slot 0, the slots after
    // it skip the peer at once and do not wait another second each.
    int retries = 0;
    for (int slot = first_slot(port, true); slot >= 0; slot = first_slot(port, true)) {
        port->full_of_buffers = false;
        OMX_BUFFERHEADERTYPE* header = port->headers[slot];
        if ((port->slot_states[slot] & OMX_SLOT_DATA_ALLOCATED) != 0 && header != nullptr) {
            // The data was allocated on this side, so it is freed here, and the pointer is cleared
            // before the peer sees the header again.
            SOC_free(header->pBuffer);
            header->pBuffer = nullptr;
        }
        // After the retries are spent the slots are released on this side only.
        while (retries < kPeerRetries) {
            // The peer frees the header in this call, so nothing may read it after a success;
            // below, only the slot that held it is cleared.
            OMX_ERRORTYPE err = OMX_FreeBuffer(port->tunneled_component, port->tunneled_port, header);
            if (err == OMX_ErrorNone)
                break;
            MEDIA_NOTE("Tunneled Component Couldn't free buffer %i \n", slot);
            if (err != OMX_ErrorIncorrectStateTransition)
                return err;
            retries++;
            MEDIA_NOTE("Waiting for next try %i \n", retries);
            std::this_thread::sleep_for(kPeerRetryPause);
        }
        port->headers[slot] = nullptr;
        port->slot_states[slot] = OMX_SLOT_FREE;
        port->assigned_buffers--;
        // Unlike base_port_FreeBuffer this posts no alloc_sem: a supplier empties its own port
        // within the call, and the supplier's branch of the disable does not wait for a unit.
        if (port->assigned_buffers == 0) {
            port_set_populated(port, false);
            port->empty_of_buffers = true;
        }
    }
    return OMX_ErrorNone;
}

// Takes a header from the application or from the peer. The tests here reject early and without
// the flush mutex; queue_arrival repeats the one that can change in the meantime.
OMX_ERRORTYPE base_port_SendBufferFunction(OmxPort* port, OMX_BUFFERHEADERTYPE* header)
{
    OMX_ERRORTYPE err = check_arrival(port, header, __func__);
    if (err != OMX_ErrorNone)
        return err;
    Refusal refusal = refusal_of(port);
    if (refusal != Refusal::none) {
        note_refusal(port, refusal, false, __func__);
        return OMX_ErrorIncorrectStateOperation;
    }
    err = checkHeader(header, sizeof(OMX_BUFFERHEADERTYPE));
    if (err != OMX_ErrorNone) {
        MEDIA_NOTE("In %s: received wrong buffer header on input port\n", __func__);
        return err;
    }
    return queue_arrival(port, header, false, __func__);
}

OMX_ERRORTYPE base_clock_port_SendBufferFunction(OmxPort* port, OMX_BUFFERHEADERTYPE* header)
{
    OmxComponentPrivate* priv = owner(port);
    OMX_ERRORTYPE err = check_arrival(port, header, __func__);
    if (err != OMX_ErrorNone)
        return err;
    Refusal refusal = refusal_of(port);
    if (refusal != Refusal::none) {
        note_refusal(port, refusal, true, __func__);
        return OMX_ErrorIncorrectStateOperation;
    }
    err = checkHeader(header, sizeof(OMX_BUFFERHEADERTYPE));
    if (err != OMX_ErrorNone) {
        MEDIA_NOTE("In %s: received wrong buffer header on input port\n", __func__);
        return err;
    }
    // Without a tunnel a clock header is handed straight back and never becomes a unit for the
    // buffer thread. In Pause it is queued instead, as it is in a tunnel.
    if (!port_is_tunnelled(port) && priv->state != OMX_StatePause) {
        port->return_buffer(port, header);
        return OMX_ErrorNone;
    }
    return queue_arrival(port, header, true, __func__);
}

// Sends a header on by the port's role: a non-supplier gives it back to the supplier, a supplier
// passes it to the peer, and a port without a tunnel calls the application back. The result is
// always OMX_ErrorNone; a peer's refusal is dealt with here.
OMX_ERRORTYPE base_port_ReturnBufferFunction(OmxPort* port, OMX_BUFFERHEADERTYPE* header)
{
    OmxComponentPrivate* priv = owner(port);
    if (port_is_tunnelled(port) && !port_is_supplier(port)) {
        return_to_supplier(port, header, __func__);
        return OMX_ErrorNone;
    }
    if (port_is_supplier(port)) {
        // Never call the peer under the flush mutex: the peer takes its own.
        if (port_is_being_flushed(port)) {
            // No unit goes with it. The flush judges by the length of the queue, which now
            // includes this header, and clears the port's units at its end.
            queue(port->buffer_queue, header);
        } else if (pass_to_peer(port, header) != OMX_ErrorNone) {
            // The peer did not take the header, so it is still the supplier's. It is counted on
            // the port alone; buffer_mgmt_sem is not raised, so this by itself wakes no thread
            // that waits there.
            queue(port->buffer_queue, header);
            tsem_up(port->buffer_sem);
        }
        return OMX_ErrorNone;
    }
    if (port->buffer_returned != nullptr)
        port->buffer_returned(port->component, priv->callback_data, header);
    return OMX_ErrorNone;
}

// Works in stages: raise being_flushed and, if there is a buffer thread, wait for its unit on
// flush_all_sem; give the queued headers back by role; on a supplier, wait until all assigned
// headers are home. flush_sem is posted last, so a thread that waits on it goes on only after the
// flag is down.
OMX_ERRORTYPE base_port_FlushProcessingBuffers(OmxPort* port)
{
    OmxComponentPrivate* priv = owner(port);
    // The clock port is no port of the buffer loops; without a buffer thread
    // (Loaded) nobody holds headers to hand back.
    bool handshake = port->port_def.eDomain != OMX_PortDomainOther && priv->buffer_thread_result == 0;
    kq_pthread_lock(&priv->flush_mutex);
    port->being_flushed = true;
    // Wakes a buffer thread that sleeps for want of work, with a unit that has no header behind
    // it. One is added only if there is none, and the reset after the handshake removes what is
    // left over.
    if (handshake)
        omx_sem_up_if_empty(priv->buffer_mgmt_sem);
    kq_pthread_unlock(&priv->flush_mutex);
    if (handshake) {
        tsem_signal(priv->state_sem);  // a paused buffer thread takes part too
        tsem_down(priv->flush_all_sem);
    }
    tsem_reset(priv->buffer_mgmt_sem);

    // The loop is bounded by the units and not by the queue. A supplier puts each header back at
    // the end of the same queue, so a loop that ran until the queue was empty would never end
    // there.
    while (omx_sem_try_down(port->buffer_sem)) {
        auto* header = static_cast<OMX_BUFFERHEADERTYPE*>(dequeue(port->buffer_queue));
        if (header == nullptr)
            continue;
        if (port_is_tunnelled(port) && !port_is_supplier(port))
            return_to_supplier(port, header, __func__);
        else if (port_is_supplier(port))
            queue(port->buffer_queue, header);
        else if (port->buffer_returned != nullptr)
            port->buffer_returned(port->component, priv->callback_data, header);
    }
    // Until every header the peer holds has come home.
    if (port_is_supplier(port))
        while (getquenelem(port->buffer_queue) < static_cast<int>(port->assigned_buffers))
            tsem_down(port->buffer_sem);
    // Under the flush mutex: a header that came home has posted its unit by
    // then (it queues and posts under this mutex), so none outlives the reset.
    kq_pthread_lock(&priv->flush_mutex);
    // The supplier's headers now lie in the queue without units, the same condition in which
    // base_port_AllocateTunnelBuffer leaves them.
    if (port_is_supplier(port))
        tsem_reset(port->buffer_sem);
    port->being_flushed = false;
    kq_pthread_unlock(&priv->flush_mutex);
    if (handshake)
        tsem_up(priv->flush_sem);
    return OMX_ErrorNone;
}

// Enables the port and, outside Loaded, returns only when it has its buffers: a supplier allocates
// them itself, a non-supplier waits for the peer or the application to bring them.
OMX_ERRORTYPE base_port_EnablePort(OmxPort* port)
{
    OmxComponentPrivate* priv = owner(port);
    if (port_is_enabled(port)) {
        port->being_enabled = false;
        return OMX_ErrorNone;
    }
    // The flag goes up before there are buffers, since refusal_of turns away whatever reaches a
    // disabled port and the peer may send as soon as the buffers exist.
    port_set_enabled(port, true);
    OMX_STATETYPE state = priv->state;
    // In Loaded the buffers come with the change to Idle.
    bool loaded = state == OMX_StateLoaded || state == OMX_StateWaitForResources;
    if (!loaded && port_is_supplier(port)) {
        // being_enabled must still be set at this point: away from the change from Loaded to Idle
        // it is the only thing that lets may_receive_buffers agree.
        OMX_ERRORTYPE err = port->allocate_tunnel_buffers(port, own_index(port), port->port_def.nBufferSize);
        if (err != OMX_ErrorNone) {
            MEDIA_NOTE("In %s Allocating Tunnel Buffer Error=%x\n", __func__, (unsigned)err);
            port->being_enabled = false;
            return err;
        }
        port_set_populated(port, true);
        // In Executing the new headers are work at once, so each gets a unit on both semaphores:
        // with 4 buffers, 4 on the port and 4 for the buffer thread. In Idle and Pause they stay
        // in the queue uncounted.
        if (state == OMX_StateExecuting) {
            for (OMX_U32 k = 0; k < port->port_def.nBufferCountActual; k++) {
                tsem_up(port->buffer_sem);
                tsem_up(priv->buffer_mgmt_sem);
            }
            MEDIA_NOTE("In %s Qelem=%d BSem=%d\n", __func__, getquenelem(port->buffer_queue),
                       (int)omx_sem_count(port->buffer_sem));
        }
    } else if (!loaded) {
        // Waits for the unit that slot_filled posts with the last buffer. With a count of 0 no
        // fill ever comes, and the wait would not end.
        if (port->port_def.nBufferCountActual > 0)
            tsem_down(port->alloc_sem);
        port_set_populated(port, true);
    }
    port->being_enabled = false;
    return OMX_ErrorNone;
}

// Releases the port's buffers, unless the component is in Loaded or waiting for resources, and
// then marks it disabled. A supplier frees them itself; a non-supplier waits until the other side
// has done so.
OMX_ERRORTYPE base_port_DisablePort(OmxPort* port)
{
    OmxComponentPrivate* priv = owner(port);
    if (!port_is_enabled(port)) {
        port->being_disabled = false;
        return OMX_ErrorNone;
    }
    OMX_STATETYPE state = priv->state;
    if (state != OMX_StateLoaded && state != OMX_StateWaitForResources) {
        if (port_is_supplier(port)) {
            // Only the queue's references are dropped here; the slots still hold the headers, and
            // free_tunnel_buffers works from those. The queue and its units must go first, or they
            // would outlast the headers they stand for.
            while (dequeue(port->buffer_queue) != nullptr) {
            }
            tsem_reset(port->buffer_sem);
            OMX_ERRORTYPE err = port->free_tunnel_buffers(port, own_index(port));
            MEDIA_NOTE("In %s Qelem=%d\n", __func__, getquenelem(port->buffer_queue));
            if (err != OMX_ErrorNone) {
                MEDIA_NOTE("In %s Freeing Tunnel Buffer Error=%x\n", __func__, (unsigned)err);
                // The port ends up disabled even if the release failed; the error tells the caller
                // that some slots may still be filled.
                port_set_enabled(port, false);
                port->being_disabled = false;
                return err;
            }
        } else {
            // A buffer thread asleep on this semaphore is woken without a header, as in a flush.
            // The reset after the wait takes back the unit if it was not used.
            omx_sem_up_if_empty(priv->buffer_mgmt_sem);
            // Until the supplier or the application has freed every buffer.
            if (port->port_def.nBufferCountActual > 0)
                tsem_down(port->alloc_sem);
            tsem_reset(priv->buffer_mgmt_sem);
        }
    }
    // The enabled flag falls only after the release. Until then being_disabled is what allows
    // buffers to be freed without an error event, and a supplier's headers can still come home,
    // which refusal_of denies to a disabled port.
    port_set_enabled(port, false);
    port->being_disabled = false;
    return OMX_ErrorNone;
}

// Stores an audio port format for a component whose ports 0 to last_port are all audio ports. The
// range matters because the index picks the port and the record is then treated as an
// OmxAudioPort.
OMX_ERRORTYPE omx_set_audio_port_format(OMX_HANDLETYPE handle, OmxComponentPrivate* priv, OMX_PTR record,
                                        OMX_U32 last_port, const char* caller)
{
    auto* format = static_cast<OMX_AUDIO_PARAM_PORTFORMATTYPE*>(record);
    OMX_ERRORTYPE err =
        omx_base_component_ParameterSanityCheckNoted(handle, record, format->nPortIndex, sizeof *format, caller);
    if (err != OMX_ErrorNone)
        return err;
    if (format->nPortIndex > last_port)
        return OMX_ErrorBadPortIndex;
    // The record is copied whole into audio_format. The encoding in port_def, which a tunnel peer
    // reads, is not changed along with it.
    std::memcpy(&static_cast<OmxAudioPort*>(priv->ports[format->nPortIndex])->audio_format, format, sizeof *format);
    return OMX_ErrorNone;
}
