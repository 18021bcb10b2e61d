// The base of every OpenMAX IL component of the audio pipeline: the handle's
// operations, the private record, the command queue with its message thread,
// the state machine and its transient states, and the scheduling of the
// component threads by component name.
//
// Components are layered: this base, then a buffer-management base (filter,
// source or sink: omx_base_filter.h, omx_base_source.h, omx_base_sink.h),
// then the component. A component's Init function, given a zero-filled
// handle, allocates its whole private record (SOC_calloc, the most derived
// record), attaches it as pComponentPrivate and runs its base's constructor;
// then it creates its ports, sets the port counts in port_types and replaces
// the operations it needs (handle slots, message_handler, destructor, the
// buffer callback). ComponentDeInit runs priv->destructor (each layer's ends by
// calling the one below; the component destroys its ports and frees the port
// array first) and frees the private record; the caller frees the handle.
#pragma once

#include "omx/OMX_Component.h"
#include "omx/omx_queue.h"
#include "omx/tsem.h"

#include <atomic>
#include <cstring>
#include <pthread.h>

struct OmxPort;

// The transition in progress. Set when a state command is queued; it returns
// to none only when the component enters Executing from Idle.
enum OmxTransientState : OMX_U32 {
    OMX_TransStateLoadedToIdle = 1,
    OMX_TransStateIdleToPause = 2,
    OMX_TransStatePauseToExecuting = 3,
    OMX_TransStateIdleToExecuting = 4,
    OMX_TransStateExecutingToIdle = 5,
    OMX_TransStateExecutingToPause = 6,
    OMX_TransStatePauseToIdle = 7,
    OMX_TransStateIdleToLoaded = 8,
    OMX_TransStateNone = 0x7FFFFFFF
};

// One queued command; allocated by SendCommand, freed by the message thread.
struct OmxMessage {
    OMX_COMMANDTYPE command;
    OMX_U32 param;  // target state, or port index (OMX_ALL for every port)
    OMX_PTR data;   // the OMX_MARKTYPE of MarkBuffer
};

struct OmxComponentPrivate {
    OMX_COMPONENTTYPE* handle;
    OmxPort** ports;                    // indexed by port index; allocated by the component
    OMX_PORT_PARAM_TYPE port_types[4];  // ports per domain, indexed by OMX_PORTDOMAINTYPE
    char* name;                         // 128-byte heap text
    std::atomic<OMX_STATETYPE> state;
    std::atomic<OmxTransientState> transient_state;
    OMX_CALLBACKTYPE* callbacks;        // null until SetCallbacks
    OMX_PTR callback_data;
    OmxQueue* message_queue;
    tsem* message_sem;                  // one unit per queued message
    OMX_U32 group_priority;
    OMX_U32 group_id;
    std::atomic<bool> eos_reported;     // the buffer-flag event for the end of stream was sent
    OMX_MARKTYPE pending_mark;          // guarded by mark_mutex
    pthread_mutex_t flush_mutex;        // guards the ports' being_flushed flags, and a header's arrival against a flush
    tsem* flush_all_sem;                // buffer thread -> flush: held headers handed back
    tsem* flush_sem;                    // flush -> buffer thread: go on
    tsem* buffer_mgmt_sem;              // wakes the buffer thread
    tsem* state_sem;                    // the paused buffer thread waits on it
    int message_thread_result;          // what pthread_create answered; -1 before
    pthread_t message_thread;
    int buffer_thread_result;           // -1 while there is no buffer thread
    pthread_t buffer_thread;
    void* (*buffer_mgmt_function)(void* handle);
    OMX_ERRORTYPE (*message_handler)(OMX_COMPONENTTYPE* handle, OmxMessage* message);
    OMX_ERRORTYPE (*do_state_set)(OMX_COMPONENTTYPE* handle, OMX_U32 state);
    OMX_ERRORTYPE (*destructor)(OMX_COMPONENTTYPE* handle);
    pthread_mutex_t command_mutex;      // SendCommand: the queue-full test and the queueing are one step
    pthread_mutex_t mark_mutex;         // guards pending_mark: set by a MarkBuffer command or a passed-on mark, applied to the next output
    // Loaded was commanded while the change to Idle was under way: that
    // change gives up its wait for buffers. Cleared when the Loaded command runs.
    std::atomic<bool> idle_cancelled;
    // Non-null while the buffer thread waits for a header of this port only:
    // arrivals on the other ports post their unit without waking it.
    std::atomic<OmxPort*> awaited_port;
};

// Scheduling of a component's threads by its name; the first row is the
// default, a row with a null name ends the table.
struct OmxThreadTableRow {
    const char* name;
    int policy;
    int priority;
};
extern const OmxThreadTableRow ThreadTable[];

inline OmxComponentPrivate* omx_private(OMX_HANDLETYPE handle)
{
    return static_cast<OmxComponentPrivate*>(omx_handle(handle)->pComponentPrivate);
}

OMX_ERRORTYPE omx_base_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
OMX_ERRORTYPE omx_base_component_Destructor(OMX_COMPONENTTYPE* handle);
OMX_ERRORTYPE omx_base_component_MessageHandler(OMX_COMPONENTTYPE* handle, OmxMessage* message);
OMX_ERRORTYPE omx_base_component_DoStateSet(OMX_COMPONENTTYPE* handle, OMX_U32 state);
void* compMessageHandlerFunction(void* handle);
// 1 with explicit attributes (policy and priority of the name's row), 0 when
// the row's policy is SCHED_OTHER and the thread takes default attributes.
int get_thread_attr(const char* name, pthread_attr_t* attributes);

OMX_ERRORTYPE checkHeader(OMX_PTR header, OMX_U32 size);
void setHeader(OMX_PTR header, OMX_U32 size);
OMX_ERRORTYPE omx_base_component_ParameterSanityCheck(OMX_HANDLETYPE handle, OMX_U32 port_index, OMX_PTR record,
                                                      OMX_U32 size);
// The same check, with a note naming the caller when it fails.
OMX_ERRORTYPE omx_base_component_ParameterSanityCheckNoted(OMX_HANDLETYPE handle, OMX_PTR record, OMX_U32 port_index,
                                                           OMX_U32 size, const char* func);

// How a component's GetParameter treats an asked record whose header does not fit.
enum class OmxHeaderRule {
    checked,    // checkHeader's error (a wrong size, then a later version)
    size_only,  // a wrong nSize: OMX_ErrorNone with nothing written; the version is not read
};

// Whether the record's nSize is size.
bool omx_record_size_is(const void* record, OMX_U32 size);

// A GetParameter answered from a record the component keeps: the asked
// record's header tested by rule, then kept(asked) is the record copied over
// it, or nullptr when the asked port index is not one the component answers
// for (port_error).
template <typename Record, typename Kept>
OMX_ERRORTYPE omx_answer_kept(OMX_PTR record, OmxHeaderRule rule, OMX_ERRORTYPE port_error, Kept kept)
{
    if (rule == OmxHeaderRule::checked) {
        const OMX_ERRORTYPE err = checkHeader(record, sizeof(Record));
        if (err != OMX_ErrorNone)
            return err;
    } else if (!omx_record_size_is(record, sizeof(Record))) {
        return OMX_ErrorNone;
    }
    auto* asked = static_cast<Record*>(record);
    const Record* from = kept(*asked);
    if (from == nullptr)
        return port_error;
    std::memcpy(asked, from, sizeof *asked);
    return OMX_ErrorNone;
}

// The same for a record without a port index: kept is the answer.
template <typename Record>
OMX_ERRORTYPE omx_answer_kept(OMX_PTR record, OmxHeaderRule rule, const Record& kept)
{
    return omx_answer_kept<Record>(record, rule, OMX_ErrorNone, [&kept](const Record&) { return &kept; });
}

// Handle operations of the base; components call them for what they do not handle.
OMX_ERRORTYPE omx_base_component_GetComponentVersion(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                                     OMX_VERSIONTYPE* pComponentVersion, OMX_VERSIONTYPE* pSpecVersion,
                                                     OMX_UUIDTYPE* pComponentUUID);
OMX_ERRORTYPE omx_base_component_SendCommand(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                             OMX_PTR pCmdData);
OMX_ERRORTYPE omx_base_component_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParam);
OMX_ERRORTYPE omx_base_component_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParam);
OMX_ERRORTYPE omx_base_component_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE omx_base_component_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE omx_base_component_GetExtensionIndex(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                                   OMX_INDEXTYPE* pIndexType);
OMX_ERRORTYPE omx_base_component_GetState(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState);
OMX_ERRORTYPE omx_base_component_ComponentTunnelRequest(OMX_HANDLETYPE hComponent, OMX_U32 nPort,
                                                        OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
                                                        OMX_TUNNELSETUPTYPE* pTunnelSetup);
OMX_ERRORTYPE omx_base_component_UseBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr,
                                           OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes,
                                           OMX_U8* pBuffer);
OMX_ERRORTYPE omx_base_component_AllocateBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBuffer,
                                                OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes);
OMX_ERRORTYPE omx_base_component_FreeBuffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                            OMX_BUFFERHEADERTYPE* pBuffer);
OMX_ERRORTYPE omx_base_component_EmptyThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
OMX_ERRORTYPE omx_base_component_FillThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
OMX_ERRORTYPE omx_base_component_SetCallbacks(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE* pCallbacks,
                                              OMX_PTR pAppData);
OMX_ERRORTYPE omx_base_component_ComponentDeInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE omx_base_component_UseEGLImage(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr,
                                             OMX_U32 nPortIndex, OMX_PTR pAppPrivate, void* eglImage);
OMX_ERRORTYPE omx_base_component_ComponentRoleEnum(OMX_HANDLETYPE hComponent, OMX_U8* cRole, OMX_U32 nIndex);

// Helpers shared by the framework and the components.
OMX_U32 omx_port_count(const OmxComponentPrivate* priv);
// What a component's destructor does with its ports before its base's runs:
// each port's destructor operation, then the port array is freed.
void omx_destroy_ports(OmxComponentPrivate* priv);
// The first 32-bit word of a configuration record.
OMX_U32 omx_first_word(const void* record);
// The pause of a buffer callback that has nothing to do this round.
void omx_sleep_ms(int ms);
// Sends an event through the application's EventHandler (nothing before SetCallbacks).
void omx_send_event(OmxComponentPrivate* priv, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR data);
// The pause of a buffer loop: returns once the component is no longer paused
// or one of the given ports is being flushed. The test runs under the state
// semaphore's own mutex, so a resume signalled just before the wait is not lost.
void omx_wait_while_paused(OmxComponentPrivate* priv, OmxPort* const* ports, int count);
bool omx_any_port_flushing(OmxComponentPrivate* priv, OmxPort* const* ports, int count);

// A semaphore on the heap with count 0 (kept when *sem already holds one), and its release.
bool omx_sem_create(tsem** sem);
void omx_sem_destroy(tsem** sem);
// Semaphore tests the framework makes under the semaphore's mutex.
bool omx_sem_try_down(tsem* sem);       // takes a unit when there is one
void omx_sem_up_if_empty(tsem* sem);    // gives a unit when there is none
unsigned int omx_sem_count(tsem* sem);
