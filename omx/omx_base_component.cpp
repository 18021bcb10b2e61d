/*
 * Carries the life of a component: its command queue, state machine, threads and the table of
 * entry points behind the handle. SendCommand runs in the caller's thread, checks the command,
 * marks the ports or the coming state change and queues a message; the message thread then runs
 * the messages one at a time and reports by events. State changes go through a rule table whose
 * steps allocate, flush or restart the ports' buffers. Semaphore units stand for buffers ready for
 * use, so a step that frees headers for use must also give units. Teardown joins both threads
 * before anything they use is freed.
 */
#include "omx/omx_base_component.h"

#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "omx/OMX_Vendor.h"
#include "omx/omx_base_port.h"
#include "system/base/diag.h"
#include "system/base/lock_holder.h"
#include "system/base/thread_sched.h"

#include <chrono>
#include <cstring>
#include <sched.h>
#include <thread>
#include <unistd.h>

// The first row serves names not found, and the row with a null name ends the search, so new rows
// go between the two.
const OmxThreadTableRow ThreadTable[] = {
    {.name = "default", .policy = SCHED_RR, .priority = 5},
    {.name = "OMX.soc.fbdev.fbdev_sink", .policy = SCHED_RR, .priority = 8},
    {.name = "OMX.soc.video_decoder.cdk", .policy = SCHED_RR, .priority = 8},
    {.name = "OMX.soc.demuxer.cdk", .policy = SCHED_RR, .priority = 5},
    {.name = "OMX.soc.demuxer.cdk_audio", .policy = SCHED_RR, .priority = 5},
    {.name = "OMX.soc.audio_decoder.cdk", .policy = SCHED_RR, .priority = 5},
    {.name = "OMX.soc.alsa.alsasink", .policy = SCHED_RR, .priority = 5},
    {.name = "OMX.soc.broadcast.tdmb_tuner", .policy = SCHED_RR, .priority = 5},
    {.name = "OMX.soc.broadcast.dab_tuner", .policy = SCHED_RR, .priority = 5},
    {.name = "OMX.soc.broadcast.tdmb_padparser", .policy = SCHED_RR, .priority = 5},
    {.name = "OMX.soc.clocksrc", .policy = SCHED_RR, .priority = 8},
    {.name = "OMX.soc.broadcast.tuner.atsc", .policy = SCHED_OTHER, .priority = 6},
    {.name = "OMX.soc.broadcast.tsdemux", .policy = SCHED_OTHER, .priority = 7},
    {.name = "OMX.soc.broadcast.vdec", .policy = SCHED_OTHER, .priority = 5},
    {.name = "OMX.soc.broadcast.vscale", .policy = SCHED_OTHER, .priority = 9},
    {.name = "OMX.soc.broadcast.vout", .policy = SCHED_OTHER, .priority = 3},
    {.name = "OMX.soc.broadcast.adec", .policy = SCHED_OTHER, .priority = 4},
    {.name = "OMX.soc.broadcast.aout", .policy = SCHED_OTHER, .priority = 8},
    {.name = "OMX.soc.broadcast.sec", .policy = SCHED_OTHER, .priority = 3},
    {.name = "OMX.soc.broadcast.dummy", .policy = SCHED_OTHER, .priority = 3},
    {.name = "OMX.soc.broadcast.dvb_demux", .policy = SCHED_RR, .priority = 5},
    {.name = "OMX.soc.broadcast.dvbt", .policy = SCHED_RR, .priority = 1},
    {.name = nullptr, .policy = 0, .priority = 0},
};

namespace {

// Includes the closing zero, so a name keeps 127 characters at most.
constexpr OMX_U32 kNameSize = 128;

// The two words that open a standard record. They are copied in and out with memcpy, so the code
// need not know the record's real type or rely on its alignment.
struct RecordHeader {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
};

// The table's scheduling is applied right after the start through
// kq_sched_set_rr, so a host that refuses SCHED_RR still gets the thread (at
// normal priority, with one note) instead of a failed start.
int start_component_thread(pthread_t* thread, const char* name, void* (*body)(void*), void* arg)
{
    // Returns the result of pthread_create: 0 when the thread runs. Callers keep it, and teardown
    // joins a thread only if it is 0.
    pthread_attr_t attributes;
    int policy = SCHED_OTHER;
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    // The attributes serve just to read policy and priority back; the thread itself starts with
    // default attributes. A return of 0 means they were not initialised, so they are destroyed
    // only inside this branch.
    if (get_thread_attr(name, &attributes) == 1) {
        pthread_attr_getschedpolicy(&attributes, &policy);
        pthread_attr_getschedparam(&attributes, &param);
        pthread_attr_destroy(&attributes);
    }
    int result = pthread_create(thread, nullptr, body, arg);
    if (result == 0 && policy == SCHED_RR)
        kq_sched_set_rr(*thread, param.sched_priority, name);
    return result;
}

// Callers set the new state first, since the loop must find a reason to leave when it wakes. The
// result is -1 after the join, which makes a second call return at once.
void stop_buffer_thread(OmxComponentPrivate* priv)
{
    if (priv->buffer_thread_result != 0)
        return;
    // Wakes a loop waiting for work; the signal below does the same for one waiting in Pause.
    tsem_up(priv->buffer_mgmt_sem);
    tsem_signal(priv->state_sem);  // a loop waiting in Pause sees the new state
    pthread_join(priv->buffer_thread, nullptr);
    priv->buffer_thread_result = -1;
}

// Wakes a change to Idle waiting for a port's buffers, so that it sees it
// has been given up.
void wake_buffer_waits(OmxComponentPrivate* priv)
{
    // An init that failed early has port counts but no array yet, or an array with empty slots, as
    // tested below.
    if (priv->ports == nullptr)
        return;
    for (OMX_U32 i = 0; i < omx_port_count(priv); i++) {
        OmxPort* port = priv->ports[i];
        if (port == nullptr || port->alloc_sem == nullptr)
            continue;
        // Holding the mutex keeps the broadcast from falling between a waiter's test of the state
        // and its wait, where it would be lost.
        kq_pthread_guard lock(port->alloc_sem->mutex);
        pthread_cond_broadcast(&port->alloc_sem->condition);
    }
}

// Ends both threads: the message thread after the command it is running.
void stop_component_threads(OmxComponentPrivate* priv)
{
    // Comes first because both the message loop and a waiting change to Idle test for Invalid when
    // they are woken.
    priv->state = OMX_StateInvalid;
    // A change to Idle still waiting for buffers (its supplier failed) would
    // keep the message thread from ever ending.
    if (priv->message_thread_result == 0)
        wake_buffer_waits(priv);
    stop_buffer_thread(priv);
    if (priv->message_thread_result != 0)
        return;
    // This unit has no message behind it. The message loop tests the state before it takes a
    // message, so it leaves without looking in the queue.
    tsem_up(priv->message_sem);
    pthread_join(priv->message_thread, nullptr);
    priv->message_thread_result = -1;
}

// Clears the pointers and the count as well, so that the next prepare_slot_arrays allocates
// afresh. The headers pointed at are not freed here.
void free_slot_arrays(OmxPort* port)
{
    SOC_free(port->headers);
    SOC_free(port->slot_states);
    port->headers = nullptr;
    port->slot_states = nullptr;
    port->slot_count = 0;
}

// Header pointers and slot states for nBufferCountActual buffers. A port that
// holds buffers keeps its arrays: they describe those buffers.
bool prepare_slot_arrays(OmxPort* port)
{
    if (port->assigned_buffers != 0)
        return true;
    OMX_U32 count = port->port_def.nBufferCountActual;
    // Arrays of the right size are kept and just cleared below, so going to Idle again with the
    // same count allocates nothing.
    if (port->headers == nullptr || port->slot_states == nullptr || port->slot_count != count) {
        free_slot_arrays(port);
        // One entry at least, so that a count of 0 still has arrays to point at.
        OMX_U32 entries = count > 0 ? count : 1;
        port->headers = static_cast<OMX_BUFFERHEADERTYPE**>(SOC_calloc(entries, sizeof(OMX_BUFFERHEADERTYPE*)));
        port->slot_states = static_cast<OMX_U32*>(SOC_calloc(entries, sizeof(OMX_U32)));
        // Both arrays or neither: a port must not be left with one of them.
        if (port->headers == nullptr || port->slot_states == nullptr) {
            free_slot_arrays(port);
            return false;
        }
        port->slot_count = count;
    }
    // Needed for arrays that are used again, whose entries still describe the former buffers.
    std::memset(port->headers, 0, sizeof(OMX_BUFFERHEADERTYPE*) * (count > 0 ? count : 1));
    std::memset(port->slot_states, 0, sizeof(OMX_U32) * (count > 0 ? count : 1));
    return true;
}

// The end is one past the last port, as the loops expect.
struct PortRange {
    OMX_U32 first;
    OMX_U32 end;
};

// With two ports, OMX_ALL gives 0 to 2 and covers both, while port 1 gives 1 to 2. A single index
// must have been checked before; SendCommand does so.
PortRange ports_of(const OmxComponentPrivate* priv, OMX_U32 param)
{
    if (param == OMX_ALL)
        return {0, omx_port_count(priv)};
    return {param, param + 1};
}

// Names the change under way, so that it can be known before the message thread has carried it
// out. Pairs that are not listed, such as Loaded to WaitForResources, give OMX_TransStateNone and
// leave the stored transient state alone.
OmxTransientState transient_for(OMX_STATETYPE from, OMX_U32 to)
{
    struct Row {
        OMX_STATETYPE from;
        OMX_STATETYPE to;
        OmxTransientState transient;
    };
    static constexpr Row rows[] = {
        {.from = OMX_StateIdle, .to = OMX_StateLoaded, .transient = OMX_TransStateIdleToLoaded},
        {.from = OMX_StateLoaded, .to = OMX_StateIdle, .transient = OMX_TransStateLoadedToIdle},
        {.from = OMX_StateIdle, .to = OMX_StateExecuting, .transient = OMX_TransStateIdleToExecuting},
        {.from = OMX_StateExecuting, .to = OMX_StateIdle, .transient = OMX_TransStateExecutingToIdle},
        {.from = OMX_StateIdle, .to = OMX_StatePause, .transient = OMX_TransStateIdleToPause},
        {.from = OMX_StatePause, .to = OMX_StateIdle, .transient = OMX_TransStatePauseToIdle},
        {.from = OMX_StatePause, .to = OMX_StateExecuting, .transient = OMX_TransStatePauseToExecuting},
        {.from = OMX_StateExecuting, .to = OMX_StatePause, .transient = OMX_TransStateExecutingToPause},
    };
    for (const Row& row : rows)
        if (row.from == from && row.to == to)
            return row.transient;
    return OMX_TransStateNone;
}

// Takes the caller's name so that the note shows where the change was refused.
OMX_ERRORTYPE not_allowed(OmxComponentPrivate* priv, const char* func)
{
    kq_media_note(func, __LINE__, "[%s]In %s: state transition not allowed\n", priv->name, func);
    return OMX_ErrorIncorrectStateTransition;
}

// True after SendCommand has withdrawn the change to Idle, or once teardown has set the state to
// Invalid.
bool idle_given_up(const OmxComponentPrivate* priv)
{
    return priv->idle_cancelled || priv->state == OMX_StateInvalid;
}

// Until the supplier or the application has given every buffer of the port
// (true), or the change to Idle has been given up (false).
bool wait_for_buffers(OmxComponentPrivate* priv, OmxPort* port)
{
    tsem* sem = port->alloc_sem;
    // Held from the test to the wait, and taken by wake_buffer_waits too, so that giving up cannot
    // slip in between unnoticed.
    kq_pthread_guard lock(sem->mutex);
    // A bare waiter: the up that gives the last buffer wakes the condition too.
    sem->bare_waiters.fetch_add(1);
    // The unit may already be there if the last buffer came before this call.
    bool taken = tsem_try_down(sem);
    // Tested again after each wake, because a condition may wake without cause and a broadcast may
    // mean either outcome. A unit taken counts even if the change was given up at the same moment.
    while (!taken && !idle_given_up(priv)) {
        kq_pthread_cond_wait(&sem->condition, &sem->mutex);
        taken = tsem_try_down(sem);
    }
    // Matches the increment above on both ways out of the loop.
    sem->bare_waiters.fetch_sub(1);
    return taken;
}

// Transitions of omx_base_component_DoStateSet, one per allowed (current, target) pair.

OMX_ERRORTYPE loaded_to_idle(OMX_COMPONENTTYPE* handle, OmxComponentPrivate* priv)
{
    // Works through the ports in order, and the state becomes Idle only after the last one is
    // done. On an error it returns with the state still Loaded, and the message handler reports
    // it.
    for (OMX_U32 i = 0; i < omx_port_count(priv); i++) {
        OmxPort* port = priv->ports[i];
        // Asked again for each port, because a supplier port does not wait and would otherwise go
        // on allocating after the change was withdrawn.
        if (idle_given_up(priv)) {
            MEDIA_NOTE("[%s]In %s: change to Idle given up\n", priv->name, __func__);
            return OMX_ErrorPortUnresponsiveDuringAllocation;
        }
        if (!port_is_enabled(port))
            continue;
        // A supplier makes the buffers for both ends of its tunnel; the other ports have to wait
        // until theirs are brought to them.
        if (port_is_supplier(port)) {
            OMX_ERRORTYPE err = port->allocate_tunnel_buffers(port, i, port->port_def.nBufferSize);
            if (err != OMX_ErrorNone) {
                MEDIA_NOTE("[%s]In %s Allocating Tunnel Buffer Error=%x\n", priv->name, __func__, (unsigned)err);
                return err;
            }
        } else {
            // A port with a count of 0 gets no buffers, so waiting for it would not end.
            if (port->port_def.nBufferCountActual > 0 && !wait_for_buffers(priv, port)) {
                MEDIA_NOTE("[%s]In %s: change to Idle given up\n", priv->name, __func__);
                return OMX_ErrorPortUnresponsiveDuringAllocation;
            }
            port_set_populated(port, true);
        }
    }
    // Set before the thread starts, so that its loop does not begin in Loaded.
    priv->state = OMX_StateIdle;
    // A component without such a function has no buffer thread; its result then stays as it was
    // and teardown skips the join.
    if (priv->buffer_mgmt_function != nullptr) {
        priv->buffer_thread_result =
            start_component_thread(&priv->buffer_thread, priv->name, priv->buffer_mgmt_function, handle);
        if (priv->buffer_thread_result != 0) {
            MEDIA_NOTE("[%s]Starting buffer management thread failed\n", priv->name);
            return OMX_ErrorUndefined;
        }
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE idle_to_loaded(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv)
{
    for (OMX_U32 i = 0; i < omx_port_count(priv); i++) {
        OmxPort* port = priv->ports[i];
        if (port_is_supplier(port)) {
            // The queue holds pointers to the headers that are about to be freed, so it has to be
            // emptied first.
            while (dequeue(port->buffer_queue) != nullptr) {
            }
            OMX_ERRORTYPE err = port->free_tunnel_buffers(port, i);
            if (err != OMX_ErrorNone) {
                MEDIA_NOTE("[%s]In %s Freeing Tunnel Buffer Error=%x\n", priv->name, __func__, (unsigned)err);
                return err;
            }
        } else if (port_is_enabled(port) && port->port_def.nBufferCountActual > 0) {
            // Until the supplier or the application has freed every buffer.
            tsem_down(port->alloc_sem);
        }
        port_set_populated(port, false);
        // Done once the port's buffers are gone, as the arrays describe them.
        free_slot_arrays(port);
    }
    // The state changes before the stop, so that the woken buffer loop sees that it has to end.
    priv->state = OMX_StateLoaded;
    stop_buffer_thread(priv);
    return OMX_ErrorNone;
}

// A failed flush does not stop the change of state; the results are not passed on.
OMX_ERRORTYPE flush_enabled_ports(OmxComponentPrivate* priv)
{
    for (OMX_U32 i = 0; i < omx_port_count(priv); i++) {
        OmxPort* port = priv->ports[i];
        if (port_is_enabled(port))
            port->flush(port);
    }
    return OMX_ErrorNone;
}

// Buffers are flushed while the state is still Executing, so the ports are cleared by the time
// Idle can be seen.
OMX_ERRORTYPE executing_to_idle(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv)
{
    flush_enabled_ports(priv);
    priv->state = OMX_StateIdle;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE pause_to_idle(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv)
{
    flush_enabled_ports(priv);
    priv->state = OMX_StateIdle;
    // Sent after the new state is stored: a loop in omx_wait_while_paused tests the state again
    // when it wakes and would go back to sleep if it still read Pause.
    tsem_signal(priv->state_sem);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE idle_to_executing(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv)
{
    priv->state = OMX_StateExecuting;
    // Lets the next run report its own end of stream.
    priv->eos_reported = false;
    // The supplier's headers wait in its queue without units: they start circulating now.
    for (OMX_U32 i = 0; i < omx_port_count(priv); i++) {
        OmxPort* port = priv->ports[i];
        if (!port_is_enabled(port) || !port_is_supplier(port))
            continue;
        // One unit for each tunnel buffer: with 4 buffers the port and the buffer thread get 4
        // units each. The port's unit comes first, so that a thread woken by the second finds the
        // buffer available.
        for (OMX_U32 k = 0; k < port->tunnel_buffer_count; k++) {
            tsem_up(port->buffer_sem);
            tsem_up(priv->buffer_mgmt_sem);
        }
    }
    priv->transient_state = OMX_TransStateNone;
    return OMX_ErrorNone;
}

// Handles two histories. After a pause in mid-stream the units are still in circulation and
// nothing is added. After Idle to Pause no units were given, so the supplier's headers are started
// here.
OMX_ERRORTYPE pause_to_executing(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv)
{
    priv->state = OMX_StateExecuting;
    for (OMX_U32 i = 0; i < omx_port_count(priv); i++) {
        OmxPort* port = priv->ports[i];
        OMX_U32 count = port->port_def.nBufferCountActual;
        if (!port_is_supplier(port) || count == 0)
            continue;
        // Counts queued headers that have no unit. With 4 buffers, 4 queued and 0 units give 4, so
        // all are started; 4 queued and 4 units give 0, and adding more would announce buffers
        // that do not exist.
        long waiting = getquenelem(port->buffer_queue) - static_cast<long>(omx_sem_count(port->buffer_sem));
        if (waiting != static_cast<long>(count))
            continue;
        for (OMX_U32 k = 0; k < count; k++) {
            tsem_up(port->buffer_sem);
            tsem_up(priv->buffer_mgmt_sem);
        }
    }
    // Last, so that the loop released from Pause finds the new state and the units in place.
    tsem_signal(priv->state_sem);
    return OMX_ErrorNone;
}

// Gives no units to supplier ports; pause_to_executing notices that and makes up for it.
OMX_ERRORTYPE idle_to_pause(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv)
{
    priv->eos_reported = false;
    priv->state = OMX_StatePause;
    return OMX_ErrorNone;
}

// The state alone is enough: a buffer loop that calls omx_wait_while_paused stops there by itself.
// Buffers and units stay where they are.
OMX_ERRORTYPE executing_to_pause(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv)
{
    priv->state = OMX_StatePause;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE enter_loaded(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv)
{
    priv->state = OMX_StateLoaded;
    return OMX_ErrorNone;
}

// Used when coming from WaitForResources. Unlike loaded_to_idle it neither asks for buffers nor
// starts the buffer thread.
OMX_ERRORTYPE enter_idle(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv)
{
    priv->state = OMX_StateIdle;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE enter_wait_for_resources(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv)
{
    priv->state = OMX_StateWaitForResources;
    return OMX_ErrorNone;
}

// One row of the table below: the step runs in the message thread and stores the new state itself.
struct StateRule {
    OMX_STATETYPE from;
    OMX_STATETYPE to;
    OMX_ERRORTYPE (*step)(OMX_COMPONENTTYPE* handle, OmxComponentPrivate* priv);
};

// Every allowed transition; any other pair of valid states is not allowed.
constexpr StateRule kStateRules[] = {
    {.from = OMX_StateIdle, .to = OMX_StateLoaded, .step = idle_to_loaded},
    {.from = OMX_StateWaitForResources, .to = OMX_StateLoaded, .step = enter_loaded},
    {.from = OMX_StateLoaded, .to = OMX_StateIdle, .step = loaded_to_idle},
    {.from = OMX_StateExecuting, .to = OMX_StateIdle, .step = executing_to_idle},
    {.from = OMX_StatePause, .to = OMX_StateIdle, .step = pause_to_idle},
    {.from = OMX_StateWaitForResources, .to = OMX_StateIdle, .step = enter_idle},
    {.from = OMX_StateIdle, .to = OMX_StateExecuting, .step = idle_to_executing},
    {.from = OMX_StatePause, .to = OMX_StateExecuting, .step = pause_to_executing},
    {.from = OMX_StateIdle, .to = OMX_StatePause, .step = idle_to_pause},
    {.from = OMX_StateExecuting, .to = OMX_StatePause, .step = executing_to_pause},
    {.from = OMX_StateLoaded, .to = OMX_StateWaitForResources, .step = enter_wait_for_resources},
};

// Relies on WaitForResources being the highest of the standard's states. Invalid is below it too,
// but omx_base_component_DoStateSet has dealt with that value before it asks.
bool is_valid_state(OMX_U32 state) { return state <= OMX_StateWaitForResources; }

// Units for the headers a tunnelled supplier holds, so that they are used again.
void restart_supplier(OmxComponentPrivate* priv, OmxPort* port, OMX_U32 units)
{
    // The port's semaphore is raised before the buffer thread's, so that a woken thread finds the
    // unit it came for.
    for (OMX_U32 k = 0; k < units; k++) {
        tsem_up(port->buffer_sem);
        tsem_up(priv->buffer_mgmt_sem);
    }
}

// Flushes all ports in the range before it reports any of them, then restarts the suppliers. The
// order matters: units given earlier would set buffers moving while another port is still being
// flushed.
OMX_ERRORTYPE run_flush(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv, OMX_U32 param)
{
    PortRange range = ports_of(priv, param);
    if (param == OMX_ALL) {
        // All ports are marked under one lock, so that omx_any_port_flushing sees the whole set at
        // once and not just the port whose turn it is.
        kq_pthread_guard lock(priv->flush_mutex);
        for (OMX_U32 i = range.first; i < range.end; i++)
            priv->ports[i]->being_flushed = true;
    }
    for (OMX_U32 i = range.first; i < range.end; i++) {
        OmxPort* port = priv->ports[i];
        OMX_ERRORTYPE err = port->flush(port);
        // The first failure ends the command with a single error event; no port is then reported
        // as complete and no supplier is restarted.
        if (err != OMX_ErrorNone) {
            omx_send_event(priv, OMX_EventError, err, 0, nullptr);
            return err;
        }
    }
    // One event for each port, carrying its index: OMX_ALL on a component with two ports gives two
    // events, so a caller must count them.
    for (OMX_U32 i = range.first; i < range.end; i++)
        omx_send_event(priv, OMX_EventCmdComplete, OMX_CommandFlush, i, nullptr);
    for (OMX_U32 i = range.first; i < range.end; i++) {
        OmxPort* port = priv->ports[i];
        // After the flush the supplier's headers are back in its own queue without units, and this
        // sets them going again.
        if (port_is_supplier(port))
            restart_supplier(priv, port, port->tunnel_buffer_count);
    }
    return OMX_ErrorNone;
}

// Flushes first and disables in a second loop, so that no port in the range gives up its buffers
// while another one still has data on the way.
OMX_ERRORTYPE run_port_disable(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv, OMX_U32 param)
{
    PortRange range = ports_of(priv, param);
    // In Loaded the ports have no buffers to flush.
    if (priv->state != OMX_StateLoaded) {
        for (OMX_U32 i = range.first; i < range.end; i++) {
            OmxPort* port = priv->ports[i];
            if (port_is_enabled(port))
                port->flush(port);
        }
    }
    for (OMX_U32 i = range.first; i < range.end; i++) {
        OmxPort* port = priv->ports[i];
        // A failure leaves the ports before this one disabled and the rest untouched, and one
        // error event replaces the completions.
        OMX_ERRORTYPE err = port->disable(port);
        if (err != OMX_ErrorNone) {
            omx_send_event(priv, OMX_EventError, err, 0, nullptr);
            return err;
        }
    }
    for (OMX_U32 i = range.first; i < range.end; i++)
        omx_send_event(priv, OMX_EventCmdComplete, OMX_CommandPortDisable, i, nullptr);
    return OMX_ErrorNone;
}

// Enables the ports, reports them and then, in Executing, starts the suppliers' buffers. In Idle
// or Pause that last part is left to the change to Executing.
OMX_ERRORTYPE run_port_enable(OMX_COMPONENTTYPE*, OmxComponentPrivate* priv, OMX_U32 param)
{
    PortRange range = ports_of(priv, param);
    for (OMX_U32 i = range.first; i < range.end; i++) {
        OmxPort* port = priv->ports[i];
        OMX_ERRORTYPE err = port->enable(port);
        if (err != OMX_ErrorNone) {
            omx_send_event(priv, OMX_EventError, err, 0, nullptr);
            return err;
        }
    }
    for (OMX_U32 i = range.first; i < range.end; i++)
        omx_send_event(priv, OMX_EventCmdComplete, OMX_CommandPortEnable, i, nullptr);
    if (priv->state == OMX_StateExecuting) {
        for (OMX_U32 i = range.first; i < range.end; i++) {
            OmxPort* port = priv->ports[i];
            // Tests the supplier flag itself, together with the actual count, which is also the
            // number of units given: a count of 4 starts 4 buffers.
            if ((port->tunnel_flags & OMX_PORT_FLAG_SUPPLIER) != 0 && port->port_def.nBufferCountActual != 0)
                restart_supplier(priv, port, port->port_def.nBufferCountActual);
        }
    }
    return OMX_ErrorNone;
}

// Turns the port's own flag into the standard's answer, which names the supplying side. An output
// port that does not supply answers OMX_BufferSupplyInput, as the input port at the other end must
// be the one.
OMX_BUFFERSUPPLIERTYPE supplier_answer(const OmxPort* port)
{
    if (!port_is_tunnelled(port))
        return OMX_BufferSupplyUnspecified;
    bool supplies = (port->tunnel_flags & OMX_PORT_FLAG_SUPPLIER) != 0;
    if (port_is_input(port))
        return supplies ? OMX_BufferSupplyInput : OMX_BufferSupplyOutput;
    return supplies ? OMX_BufferSupplyOutput : OMX_BufferSupplyInput;
}

// Passes a supplier choice on to the tunnelled peer's port.
OMX_ERRORTYPE tell_peer_supplier(OmxPort* port, OMX_BUFFERSUPPLIERTYPE supplier)
{
    // Cleared and stamped first because the peer checks the header. The index is the peer's port,
    // not ours.
    OMX_PARAM_BUFFERSUPPLIERTYPE request;
    std::memset(&request, 0, sizeof request);
    setHeader(&request, sizeof request);
    request.nPortIndex = port->tunneled_port;
    request.eBufferSupplier = supplier;
    // The exchange ends after one step when the peer uses this same base: input ports pass a
    // choice on, while an output port just changes its flag.
    return OMX_SetParameter(port->tunneled_component, OMX_IndexParamCompBufferSupplier, &request);
}

// The states in which ports can be reconfigured while enabled; in others the port must be
// disabled.
bool port_may_be_changed(OMX_STATETYPE state) { return state == OMX_StateLoaded || state == OMX_StateWaitForResources; }

// Takes over the buffer count and the format fields; other fields, such as the minimum count and
// the buffer size, stay the port's own. All checks come before the first write, so a refused
// definition leaves the port unchanged.
OMX_ERRORTYPE set_port_definition(OmxComponentPrivate* priv, OMX_HANDLETYPE handle,
                                  const OMX_PARAM_PORTDEFINITIONTYPE* def)
{
    // Also makes sure that the port index can be used on the array below.
    OMX_ERRORTYPE err = omx_base_component_ParameterSanityCheck(handle, def->nPortIndex,
                                                                const_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(def),
                                                                sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
    if (err != OMX_ErrorNone) {
        MEDIA_NOTE("In %s Parameter Check Error=%x\n", __func__, (unsigned)err);
        return err;
    }
    OmxPort* port = priv->ports[def->nPortIndex];
    OMX_PARAM_PORTDEFINITIONTYPE& mine = port->port_def;
    // A count equal to the minimum is accepted; with a minimum of 2, a count of 1 is refused.
    if (def->nBufferCountActual < mine.nBufferCountMin) {
        MEDIA_NOTE("In %s nBufferCountActual of param (%i) is < of nBufferCountMin of port(%i)\n", __func__,
                   (int)def->nBufferCountActual, (int)mine.nBufferCountMin);
        return OMX_ErrorBadParameter;
    }
    if (def->eDomain > OMX_PortDomainOther) {
        MEDIA_NOTE("In %s wrong port domain. Out of OpenMAX scope\n", __func__);
        return OMX_ErrorBadParameter;
    }
    // Kept for the test after the copy, which has to know whether the count grew.
    OMX_U32 old_count = mine.nBufferCountActual;
    // Pairs with the lock in GetParameter, so that a reader does not get half of an old definition
    // and half of a new one.
    kq_pthread_lock(&port->def_mutex);
    mine.nBufferCountActual = def->nBufferCountActual;
    // Chosen by the port's domain, not the caller's, because that decides which member of the
    // format is in use.
    switch (mine.eDomain) {
    case OMX_PortDomainAudio:
        // The port keeps its own MIME text.
        mine.format.audio.pNativeRender = def->format.audio.pNativeRender;
        mine.format.audio.bFlagErrorConcealment = def->format.audio.bFlagErrorConcealment;
        mine.format.audio.eEncoding = def->format.audio.eEncoding;
        break;
    case OMX_PortDomainVideo: {
        // The record is copied whole, which would overwrite the text pointer with the caller's, so
        // the port's pointer is saved and put back.
        OMX_STRING mime = mine.format.video.cMIMEType;
        mine.format.video = def->format.video;
        mine.format.video.cMIMEType = mime;
        break;
    }
    case OMX_PortDomainImage: {
        OMX_STRING mime = mine.format.image.cMIMEType;
        mine.format.image = def->format.image;
        mine.format.image.cMIMEType = mime;
        break;
    }
    case OMX_PortDomainOther:
        mine.format.other.eFormat = def->format.other.eFormat;
        break;
    default:
        break;
    }
    kq_pthread_unlock(&port->def_mutex);
    OMX_STATETYPE state = priv->state;
    // In these states the port must have been disabled to get here. Going from 4 to 6 buffers
    // needs larger arrays now, since the change to Idle that normally prepares them is already
    // past. A port that still has buffers keeps its arrays.
    bool running = state == OMX_StateIdle || state == OMX_StateExecuting || state == OMX_StatePause;
    if (running && mine.nBufferCountActual > old_count && !prepare_slot_arrays(port))
        return OMX_ErrorInsufficientResources;
    return OMX_ErrorNone;
}

// Settles which end of a tunnel provides the buffers. The input port leads: it passes a choice on
// to its peer, whereas an output port records what it is told. That keeps two ports from telling
// each other for ever.
OMX_ERRORTYPE set_buffer_supplier(OmxComponentPrivate* priv, OMX_HANDLETYPE handle,
                                  OMX_PARAM_BUFFERSUPPLIERTYPE* request)
{
    OMX_ERRORTYPE err = omx_base_component_ParameterSanityCheck(handle, request->nPortIndex, request,
                                                                sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE));
    if (err == OMX_ErrorIncorrectStateOperation)
        MEDIA_NOTE("In %s Incorrect State=%x\n", __func__, (unsigned)priv->state.load());
    if (err != OMX_ErrorNone)
        return err;
    OmxPort* port = priv->ports[request->nPortIndex];
    // Without a tunnel there is no peer to agree with, and an unspecified choice changes nothing;
    // both count as success.
    if (request->eBufferSupplier == OMX_BufferSupplyUnspecified || !port_is_tunnelled(port))
        return OMX_ErrorNone;
    OMX_ERRORTYPE result = OMX_ErrorNone;
    if (request->eBufferSupplier == OMX_BufferSupplyInput) {
        // Becoming supplier at this end means that the peer must give the role up, so it is told
        // at once.
        if (port_is_input(port)) {
            port->tunnel_flags |= OMX_PORT_FLAG_SUPPLIER;
            port->buffer_supplier = OMX_BufferSupplyInput;
            result = tell_peer_supplier(port, OMX_BufferSupplyInput);
        } else {
            port->tunnel_flags &= ~OMX_PORT_FLAG_SUPPLIER;
            port->buffer_supplier = OMX_BufferSupplyInput;
        }
    } else if (request->eBufferSupplier == OMX_BufferSupplyOutput) {
        // An output port takes the role without telling its peer, as the request normally comes
        // from there.
        if (!port_is_input(port)) {
            port->tunnel_flags |= OMX_PORT_FLAG_SUPPLIER;
            port->buffer_supplier = OMX_BufferSupplyOutput;
        } else if ((port->tunnel_flags & OMX_PORT_FLAG_SUPPLIER) != 0) {
            // Reached when this input port has been the supplier. If it was not, there is nothing
            // to give up and the peer is not called.
            port->tunnel_flags &= ~OMX_PORT_FLAG_SUPPLIER;
            port->buffer_supplier = OMX_BufferSupplyOutput;
            result = tell_peer_supplier(port, OMX_BufferSupplyOutput);
        }
    }
    MEDIA_NOTE("In %s port %d Tunnel flag=%x \n", __func__, (int)request->nPortIndex, (unsigned)port->tunnel_flags);
    return result;
}

// Turns an index from outside into a port, or null with a note in the caller's name. Callers
// answer null with OMX_ErrorBadPortIndex.
OmxPort* port_for_call(OmxComponentPrivate* priv, OMX_U32 index, const char* func)
{
    if (index >= omx_port_count(priv)) {
        kq_media_note(func, __LINE__, "In %s: wrong port index\n", func);
        return nullptr;
    }
    return priv->ports[index];
}

// Common path of EmptyThisBuffer and FillThisBuffer. The direction picks which of the header's two
// port indexes applies, as a tunnelled header names a port at both ends.
OMX_ERRORTYPE deliver(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* header, bool to_input, const char* func)
{
    if (header == nullptr)
        return OMX_ErrorBadParameter;
    OmxComponentPrivate* priv = omx_private(hComponent);
    OmxPort* port = port_for_call(priv, to_input ? header->nInputPortIndex : header->nOutputPortIndex, func);
    if (port == nullptr)
        return OMX_ErrorBadPortIndex;
    // A valid index is not enough: EmptyThisBuffer must reach an input port and FillThisBuffer an
    // output port.
    if (port_is_input(port) != to_input) {
        kq_media_note(func, __LINE__, "In %s: wrong port direction in Component %s\n", func, priv->name);
        return OMX_ErrorBadPortIndex;
    }
    return port->send_buffer(port, header);
}

}  // namespace

// Adds up the ports of the domains; a sink with one audio and one clock port gives 2. The result
// bounds the loops over the ports array, so the counts must not exceed the slots allocated.
OMX_U32 omx_port_count(const OmxComponentPrivate* priv)
{
    OMX_U32 count = 0;
    for (const OMX_PORT_PARAM_TYPE& type : priv->port_types)
        count += type.nPorts;
    return count;
}

// Works on a half-built set, since slots may still be null after a failed port constructor. The
// port counts must still be in place, as they bound the loop. A second call finds a null array and
// returns.
void omx_destroy_ports(OmxComponentPrivate* priv)
{
    if (priv->ports == nullptr)
        return;
    for (OMX_U32 i = 0; i < omx_port_count(priv); i++)
        if (priv->ports[i] != nullptr)
            priv->ports[i]->destructor(priv->ports[i]);
    SOC_free(priv->ports);
    priv->ports = nullptr;
}

// Copied rather than read through a cast pointer, so that the record needs no particular type or
// alignment; it must hold four bytes at least.
OMX_U32 omx_first_word(const void* record)
{
    OMX_U32 word;
    std::memcpy(&word, record, sizeof word);
    return word;
}

void omx_sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Calls the application directly in the thread that reports, so a slow handler delays that thread.
// Without callbacks the event is dropped.
void omx_send_event(OmxComponentPrivate* priv, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR data)
{
    OMX_CALLBACKTYPE* callbacks = priv->callbacks;
    if (callbacks != nullptr && callbacks->EventHandler != nullptr)
        callbacks->EventHandler(priv->handle, priv->callback_data, event, data1, data2, data);
}

bool omx_any_port_flushing(OmxComponentPrivate* priv, OmxPort* const* ports, int count)
{
    // The same lock under which run_flush marks all ports, so the answer is not taken halfway
    // through the marking.
    kq_pthread_guard lock(priv->flush_mutex);
    for (int i = 0; i < count; i++)
        if (ports[i]->being_flushed)
            return true;
    return false;
}

// Holds the buffer loop during Pause, yet lets it go when one of the given ports is flushed, so
// that the flush can get at its buffers. The caller may therefore return while the state is still
// Pause.
void omx_wait_while_paused(OmxComponentPrivate* priv, OmxPort* const* ports, int count)
{
    tsem* sem = priv->state_sem;
    kq_pthread_lock(&sem->mutex);
    // Announces a waiter that uses the condition without taking a unit, as wait_for_buffers does.
    sem->bare_waiters.fetch_add(1);
    // Takes the flush mutex while holding the semaphore's. Code that holds the flush mutex must
    // not wait for this one, or the two could block each other.
    while (priv->state == OMX_StatePause && !omx_any_port_flushing(priv, ports, count))
        kq_pthread_cond_wait(&sem->condition, &sem->mutex);
    sem->bare_waiters.fetch_sub(1);
    kq_pthread_unlock(&sem->mutex);
}

// Keeps a semaphore that exists, so a constructor may run over a record that already has one. On
// failure the pointer stays null, which omx_sem_destroy accepts.
bool omx_sem_create(tsem** sem)
{
    if (*sem != nullptr)
        return true;
    *sem = static_cast<tsem*>(SOC_calloc(1, sizeof(tsem)));
    if (*sem == nullptr)
        return false;
    tsem_init(*sem, 0);
    return true;
}

// No thread may still be waiting on it. The pointer is cleared, so destroying it again does
// nothing.
void omx_sem_destroy(tsem** sem)
{
    if (*sem == nullptr)
        return;
    tsem_deinit(*sem);
    SOC_free(*sem);
    *sem = nullptr;
}

bool omx_sem_try_down(tsem* sem)
{
    return tsem_try_down(sem);
}

void omx_sem_up_if_empty(tsem* sem)
{
    tsem_up_if_empty(sem);
}

// A snapshot: other threads may raise or lower the count right after it is read.
unsigned int omx_sem_count(tsem* sem)
{
    return sem->semval.load();
}

// Returns 1 with attributes that the caller must destroy, or 0 with them untouched.
// "OMX.soc.clocksrc" gives SCHED_RR at 8, an unknown or null name takes the first row and gives
// SCHED_RR at 5, and "OMX.soc.broadcast.vout" gives 0.
int get_thread_attr(const char* name, pthread_attr_t* attributes)
{
    const OmxThreadTableRow* row = &ThreadTable[0];
    for (const OmxThreadTableRow* r = &ThreadTable[1]; r->name != nullptr; r++) {
        if (name != nullptr && std::strcmp(r->name, name) == 0) {
            row = r;
            break;
        }
    }
    // Such rows need no special scheduling, so their priority is not used.
    if (row->policy == SCHED_OTHER)
        return 0;
    pthread_attr_init(attributes);
    // Without this a new thread would inherit its creator's scheduling and the values set below
    // would be ignored.
    pthread_attr_setinheritsched(attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setscope(attributes, PTHREAD_SCOPE_SYSTEM);
    pthread_attr_setschedpolicy(attributes, row->policy);
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    param.sched_priority = row->priority;
    pthread_attr_setschedparam(attributes, &param);
    return 1;
}

// Writes the first 8 bytes, size and version, and leaves the rest alone, so it can be called
// before or after the other fields are filled in.
void setHeader(OMX_PTR header, OMX_U32 size)
{
    RecordHeader stamp;
    stamp.nSize = size;
    stamp.nVersion.s.nVersionMajor = OMX_VERSION_MAJOR;
    stamp.nVersion.s.nVersionMinor = OMX_VERSION_MINOR;
    stamp.nVersion.s.nRevision = OMX_VERSION_REVISION;
    stamp.nVersion.s.nStep = OMX_VERSION_STEP;
    std::memcpy(header, &stamp, sizeof stamp);
}

// Looks at the size word alone and writes no note, unlike checkHeader.
bool omx_record_size_is(const void* record, OMX_U32 size)
{
    OMX_U32 found;
    std::memcpy(&found, record, sizeof found);
    return found == size;
}

OMX_ERRORTYPE checkHeader(OMX_PTR header, OMX_U32 size)
{
    if (header == nullptr) {
        MEDIA_NOTE("In %s the header is null\n", __func__);
        return OMX_ErrorBadParameter;
    }
    RecordHeader found;
    std::memcpy(&found, header, sizeof found);
    // The size must match exactly, since it is what shows that the caller means the same record.
    if (found.nSize != size) {
        MEDIA_NOTE("In %s the header has a wrong size %i should be %i\n", __func__, (int)found.nSize, (int)size);
        return OMX_ErrorBadParameter;
    }
    // Major and minor are compared one by one and may not be above 1: 1.0 passes, 1.2 does not.
    // Revision and step are not compared.
    if (found.nVersion.s.nVersionMajor > OMX_VERSION_MAJOR || found.nVersion.s.nVersionMinor > OMX_VERSION_MINOR) {
        MEDIA_NOTE("The version does not match\n");
        return OMX_ErrorVersionMismatch;
    }
    return OMX_ErrorNone;
}

// Guards the setters: first the index, then the state, then the header. The index has to come
// first because the state test looks at that port.
OMX_ERRORTYPE omx_base_component_ParameterSanityCheck(OMX_HANDLETYPE handle, OMX_U32 port_index, OMX_PTR record,
                                                      OMX_U32 size)
{
    OmxComponentPrivate* priv = omx_private(handle);
    OMX_U32 count = omx_port_count(priv);
    if (port_index >= count) {
        MEDIA_NOTE("Bad Port index %i when the component has %i ports\n", (int)port_index, (int)count);
        return OMX_ErrorBadPortIndex;
    }
    OMX_STATETYPE state = priv->state;
    // An enabled port can be changed in Loaded and WaitForResources alone; a disabled one can be
    // changed in any state.
    if (!port_may_be_changed(state) && port_is_enabled(priv->ports[port_index])) {
        MEDIA_NOTE("In %s Incorrect State=%x lineno=%d\n", __func__, (unsigned)state, __LINE__);
        return OMX_ErrorIncorrectStateOperation;
    }
    return checkHeader(record, size);
}

// The same check, with a failure also noted in the caller's name.
OMX_ERRORTYPE omx_base_component_ParameterSanityCheckNoted(OMX_HANDLETYPE handle, OMX_PTR record, OMX_U32 port_index,
                                                           OMX_U32 size, const char* func)
{
    OMX_ERRORTYPE err = omx_base_component_ParameterSanityCheck(handle, port_index, record, size);
    if (err != OMX_ErrorNone)
        kq_media_note(func, __LINE__, "In %s Parameter Check Error=%x\n", func, static_cast<unsigned>(err));
    return err;
}

// Fills a private record that the derived component has already allocated and attached to the
// handle. The derived init calls it first and then replaces entries and port counts.
OMX_ERRORTYPE omx_base_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name)
{
    OmxComponentPrivate* priv = omx_private(handle);
    if (priv == nullptr)
        return OMX_ErrorBadParameter;
    // First what the destructor relies on, so that a failed construction can be undone.
    priv->handle = handle;
    // A result of -1 means that no thread is running, so teardown joins nothing until a start has
    // succeeded.
    priv->message_thread_result = -1;
    priv->buffer_thread_result = -1;
    priv->destructor = omx_base_component_Destructor;
    pthread_mutex_init(&priv->flush_mutex, nullptr);
    pthread_mutex_init(&priv->command_mutex, nullptr);
    pthread_mutex_init(&priv->mark_mutex, nullptr);

    // A queue that is already there is kept.
    if (priv->message_queue == nullptr) {
        priv->message_queue = static_cast<OmxQueue*>(SOC_calloc(1, sizeof(OmxQueue)));
        if (priv->message_queue == nullptr)
            return OMX_ErrorInsufficientResources;
        // The pointer is cleared on failure, because the destructor would otherwise empty and
        // close a queue that was not set up.
        if (queue_init(priv->message_queue) != 0) {
            SOC_free(priv->message_queue);
            priv->message_queue = nullptr;
            return OMX_ErrorInsufficientResources;
        }
    }
    if (!omx_sem_create(&priv->message_sem) || !omx_sem_create(&priv->buffer_mgmt_sem) || !omx_sem_create(&priv->state_sem))
        return OMX_ErrorInsufficientResources;

    handle->nSize = sizeof(OMX_COMPONENTTYPE);
    handle->nVersion.s.nVersionMajor = OMX_VERSION_MAJOR;
    handle->nVersion.s.nVersionMinor = OMX_VERSION_MINOR;
    handle->nVersion.s.nRevision = OMX_VERSION_REVISION;
    handle->nVersion.s.nStep = OMX_VERSION_STEP;
    handle->pApplicationPrivate = nullptr;
    // The default entry points. A derived component overwrites those it handles itself and can
    // still call the functions here for the rest.
    handle->GetComponentVersion = omx_base_component_GetComponentVersion;
    handle->SendCommand = omx_base_component_SendCommand;
    handle->GetParameter = omx_base_component_GetParameter;
    handle->SetParameter = omx_base_component_SetParameter;
    handle->GetConfig = omx_base_component_GetConfig;
    handle->SetConfig = omx_base_component_SetConfig;
    handle->GetExtensionIndex = omx_base_component_GetExtensionIndex;
    handle->GetState = omx_base_component_GetState;
    handle->ComponentTunnelRequest = omx_base_component_ComponentTunnelRequest;
    handle->UseBuffer = omx_base_component_UseBuffer;
    handle->AllocateBuffer = omx_base_component_AllocateBuffer;
    handle->FreeBuffer = omx_base_component_FreeBuffer;
    handle->EmptyThisBuffer = omx_base_component_EmptyThisBuffer;
    handle->FillThisBuffer = omx_base_component_FillThisBuffer;
    handle->SetCallbacks = omx_base_component_SetCallbacks;
    handle->ComponentDeInit = omx_base_component_ComponentDeInit;
    handle->UseEGLImage = omx_base_component_UseEGLImage;
    handle->ComponentRoleEnum = omx_base_component_ComponentRoleEnum;

    priv->name = static_cast<char*>(SOC_calloc(1, kNameSize));
    if (priv->name == nullptr)
        return OMX_ErrorInsufficientResources;
    // The last byte is not written and the memory is zero-filled, so a name that is too long is
    // cut but still ends properly.
    std::strncpy(priv->name, name != nullptr ? name : "", kNameSize - 1);

    priv->callbacks = nullptr;
    priv->callback_data = nullptr;
    priv->group_priority = 0;
    priv->group_id = 0;
    priv->eos_reported = false;
    priv->pending_mark.hMarkTargetComponent = nullptr;
    priv->pending_mark.pMarkData = nullptr;
    priv->transient_state = OMX_TransStateNone;
    // The message loop and handler call through these two pointers, so a derived component can
    // replace either step.
    priv->do_state_set = omx_base_component_DoStateSet;
    priv->message_handler = omx_base_component_MessageHandler;
    priv->idle_cancelled = false;
    // Has to be stored before the message thread starts.
    priv->state = OMX_StateLoaded;

    if (!omx_sem_create(&priv->flush_all_sem) || !omx_sem_create(&priv->flush_sem))
        return OMX_ErrorInsufficientResources;

    // No ports at this level; the derived component puts in its own counts after this constructor
    // returns.
    for (OMX_PORT_PARAM_TYPE& type : priv->port_types) {
        setHeader(&type, sizeof type);
        type.nPorts = 0;
        type.nStartPortNumber = 0;
    }

    // Comes last, since the new thread relies on the queue, semaphore, handler and state set
    // above.
    priv->message_thread_result =
        start_component_thread(&priv->message_thread, priv->name, compMessageHandlerFunction, handle);
    return OMX_ErrorNone;
}

// Runs after the destructors of the derived layers and releases what the constructor made. The
// private record itself is left to ComponentDeInit. Stopping the threads again is harmless when
// ComponentDeInit has already done it.
OMX_ERRORTYPE omx_base_component_Destructor(OMX_COMPONENTTYPE* handle)
{
    OmxComponentPrivate* priv = omx_private(handle);
    // Joined before the queue goes: the thread may be about to take a message.
    stop_component_threads(priv);
    priv->callbacks = nullptr;
    if (priv->message_queue != nullptr) {
        // Commands still queued when the thread ended are freed without being run, and their
        // senders get no event.
        while (void* message = dequeue(priv->message_queue))
            SOC_free(message);
        queue_deinit(priv->message_queue);
        SOC_free(priv->message_queue);
        priv->message_queue = nullptr;
    }
    omx_sem_destroy(&priv->buffer_mgmt_sem);
    omx_sem_destroy(&priv->message_sem);
    omx_sem_destroy(&priv->state_sem);
    SOC_free(priv->name);
    priv->name = nullptr;
    pthread_mutex_destroy(&priv->flush_mutex);
    omx_sem_destroy(&priv->flush_all_sem);
    omx_sem_destroy(&priv->flush_sem);
    pthread_mutex_destroy(&priv->command_mutex);
    pthread_mutex_destroy(&priv->mark_mutex);
    return OMX_ErrorNone;
}

// Body of the message thread. One unit stands for one message, so commands run singly and in the
// order sent. A step that waits for buffers holds up those behind it.
void* compMessageHandlerFunction(void* arg)
{
    auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
    OmxComponentPrivate* priv = omx_private(handle);
    for (;;) {
        tsem_down(priv->message_sem);
        // Tested before the queue is touched, because the unit that ends the thread has no
        // message.
        if (priv->state == OMX_StateInvalid)
            break;
        auto* message = static_cast<OmxMessage*>(dequeue(priv->message_queue));
        if (message == nullptr) {
            MEDIA_NOTE("In %s: ouch!! had null message!\n", __func__);
            break;
        }
        // The handler borrows the message; it is freed here whether or not the command succeeded.
        priv->message_handler(handle, message);
        SOC_free(message);
    }
    return nullptr;
}

// Returns once the command is queued; the outcome comes later as an event. What other threads must
// know at once, such as a port being disabled or the transient state, is set here and not in the
// message thread.
OMX_ERRORTYPE omx_base_component_SendCommand(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                             OMX_PTR pCmdData)
{
    OmxComponentPrivate* priv = omx_private(hComponent);
    if (priv->state == OMX_StateInvalid)
        return OMX_ErrorInvalidState;
    switch (Cmd) {
    case OMX_CommandStateSet:
        break;
    case OMX_CommandFlush:
    case OMX_CommandPortDisable:
    case OMX_CommandPortEnable:
    case OMX_CommandMarkBuffer:
        // Checked here because the message thread uses the index without a further test. The state
        // value of OMX_CommandStateSet is judged later, in omx_base_component_DoStateSet.
        if (nParam != OMX_ALL && nParam >= omx_port_count(priv))
            return OMX_ErrorBadPortIndex;
        break;
    default:
        return OMX_ErrorUnsupportedIndex;
    }

    // A command the queue cannot take is refused before it changes anything:
    // its caller would otherwise wait for a completion that never comes.
    kq_pthread_guard lock(priv->command_mutex);
    if (queue_is_full(priv->message_queue)) {
        MEDIA_NOTE("In %s: command queue full, command %i refused\n", __func__, (int)Cmd);
        return OMX_ErrorInsufficientResources;
    }
    // From here the message must either be queued, after which the message thread frees it, or be
    // freed on the way out.
    auto* message = static_cast<OmxMessage*>(SOC_malloc(sizeof(OmxMessage)));
    if (message == nullptr)
        return OMX_ErrorInsufficientResources;
    // The data pointer is stored, not what it points to, so for a mark the caller must keep the
    // record until the command has run.
    message->command = Cmd;
    message->param = nParam;
    message->data = pCmdData;

    switch (Cmd) {
    case OMX_CommandStateSet: {
        OMX_STATETYPE current = priv->state;
        if (nParam == OMX_StateLoaded && current == OMX_StateLoaded &&
            priv->transient_state == OMX_TransStateLoadedToIdle) {
            // Back to Loaded before Idle was reached (a supplier failed, say):
            // the change to Idle stops waiting for buffers and no more are taken.
            priv->transient_state = OMX_TransStateIdleToLoaded;
            priv->idle_cancelled = true;
            wake_buffer_waits(priv);
            break;
        }
        // Goes by the state at this moment, not the one that commands still in the queue will lead
        // to.
        OmxTransientState transient = transient_for(current, nParam);
        if (transient == OMX_TransStateLoadedToIdle) {
            // The arrays exist before the transient state admits the peers' buffers.
            for (OMX_U32 i = 0; i < omx_port_count(priv); i++) {
                if (!prepare_slot_arrays(priv->ports[i])) {
                    // This message will not be queued, so it has to be freed here.
                    SOC_free(message);
                    return OMX_ErrorInsufficientResources;
                }
            }
        }
        // Pairs without a transient state leave the former value in place.
        if (transient != OMX_TransStateNone)
            priv->transient_state = transient;
        break;
    }
    case OMX_CommandPortDisable:
    case OMX_CommandPortEnable: {
        PortRange range = ports_of(priv, nParam);
        for (OMX_U32 i = range.first; i < range.end; i++) {
            // Raised before the message thread gets to the command, so that the port is already
            // marked while earlier commands are still running.
            if (Cmd == OMX_CommandPortDisable)
                priv->ports[i]->being_disabled = true;
            else
                priv->ports[i]->being_enabled = true;
        }
        break;
    }
    default:
        break;
    }
    queue(priv->message_queue, message);  // cannot fail: tested above under the command lock
    // Comes after the message is in the queue, as the loop takes one as soon as it has the unit.
    tsem_up(priv->message_sem);
    return OMX_ErrorNone;
}

// Runs one command in the message thread. Failures go to the application as events, so the return
// value is always OMX_ErrorNone. Flush, disable and enable send their own events, one for each
// port.
OMX_ERRORTYPE omx_base_component_MessageHandler(OMX_COMPONENTTYPE* handle, OmxMessage* message)
{
    OmxComponentPrivate* priv = omx_private(handle);
    switch (message->command) {
    case OMX_CommandStateSet: {
        // The event on success carries the state actually reached, which is read after the step.
        OMX_ERRORTYPE err = priv->do_state_set(handle, message->param);
        if (err != OMX_ErrorNone)
            omx_send_event(priv, OMX_EventError, err, 0, nullptr);
        else
            omx_send_event(priv, OMX_EventCmdComplete, OMX_CommandStateSet, priv->state, nullptr);
        break;
    }
    case OMX_CommandFlush:
        run_flush(handle, priv, message->param);
        break;
    case OMX_CommandPortDisable:
        run_port_disable(handle, priv, message->param);
        break;
    case OMX_CommandPortEnable:
        run_port_enable(handle, priv, message->param);
        break;
    case OMX_CommandMarkBuffer:
        if (message->data != nullptr) {
            // Copied under the lock, as the mark is picked up elsewhere. A later mark replaces one
            // still pending, and no completion event is sent.
            kq_pthread_guard lock(priv->mark_mutex);
            priv->pending_mark = *static_cast<OMX_MARKTYPE*>(message->data);
        }
        break;
    default:
        MEDIA_NOTE("In %s: Unrecognized command %i\n", __func__, (int)message->command);
        break;
    }
    return OMX_ErrorNone;
}

// Deals with the special cases first and then looks the pair up in the rule table. The order
// matters: Invalid is reachable from anywhere, and a withdrawn change to Idle would otherwise be
// answered with OMX_ErrorSameState.
OMX_ERRORTYPE omx_base_component_DoStateSet(OMX_COMPONENTTYPE* handle, OMX_U32 target)
{
    OmxComponentPrivate* priv = omx_private(handle);
    // Reports OMX_ErrorInvalidState even though the change has taken place, so the application
    // hears of it through an error event.
    if (target == OMX_StateInvalid) {
        priv->state = OMX_StateInvalid;
        stop_buffer_thread(priv);
        return OMX_ErrorInvalidState;
    }
    OMX_STATETYPE current = priv->state;
    if (current == OMX_StateInvalid)
        return OMX_ErrorInvalidState;
    // The Loaded that gave up a change to Idle completes where that change left the component.
    if (target == OMX_StateLoaded && priv->idle_cancelled.exchange(false) && current == OMX_StateLoaded)
        return OMX_ErrorNone;
    if (target == current)
        return OMX_ErrorSameState;
    // A value beyond the standard's states is accepted without effect: the state stays and the
    // handler reports completion with the current one.
    if (!is_valid_state(target))
        return OMX_ErrorNone;
    // A pair has one row at most, so the first match decides.
    for (const StateRule& rule : kStateRules)
        if (rule.from == current && rule.to == target)
            return rule.step(handle, priv);
    return not_allowed(priv, __func__);
}

OMX_ERRORTYPE omx_base_component_GetComponentVersion(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                                     OMX_VERSIONTYPE* pComponentVersion, OMX_VERSIONTYPE* pSpecVersion,
                                                     OMX_UUIDTYPE* pComponentUUID)
{
    OMX_COMPONENTTYPE* handle = omx_handle(hComponent);
    OmxComponentPrivate* priv = omx_private(hComponent);
    if (pComponentName != nullptr) {
        // The caller's name buffer must hold 128 bytes: strncpy fills the unused part with zeros,
        // and the last byte is set below.
        std::strncpy(pComponentName, priv->name, kNameSize - 1);
        pComponentName[kNameSize - 1] = '\0';
    }
    if (pComponentVersion != nullptr) {
        pComponentVersion->s.nVersionMajor = OMX_VERSION_MAJOR;
        pComponentVersion->s.nVersionMinor = OMX_VERSION_MINOR;
        pComponentVersion->s.nRevision = OMX_VERSION_REVISION;
        pComponentVersion->s.nStep = OMX_VERSION_STEP;
    }
    if (pSpecVersion != nullptr)
        pSpecVersion->nVersion = handle->nVersion.nVersion;
    if (pComponentUUID != nullptr) {
        // Handle address, process and user: unique among the live components.
        // The fourth word holds the upper half of a 64-bit address.
        uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
        // These words take 16 of the identifier's 128 bytes; the others stay zero.
        OMX_U32 words[4] = {static_cast<OMX_U32>(address), static_cast<OMX_U32>(getpid()),
                            static_cast<OMX_U32>(getuid()), static_cast<OMX_U32>(address >> 32)};
        std::memset(*pComponentUUID, 0, sizeof(OMX_UUIDTYPE));
        std::memcpy(*pComponentUUID, words, sizeof words);
    }
    return OMX_ErrorNone;
}

// Answers what all components have in common. The standard records must come in with a valid
// header, and where a port is asked for, with its index, which is checked before the array is
// used.
OMX_ERRORTYPE omx_base_component_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParam)
{
    OmxComponentPrivate* priv = omx_private(hComponent);
    if (pParam == nullptr)
        return OMX_ErrorBadParameter;
    OMX_U32 count = omx_port_count(priv);
    switch (nParamIndex) {
    case OMX_IndexParamAudioInit:
    case OMX_IndexParamImageInit:
    case OMX_IndexParamVideoInit:
    case OMX_IndexParamOtherInit: {
        // The base has no ports of its own to report, so it answers 0 for each domain; derived
        // components answer for the domains they use.
        OMX_ERRORTYPE err = checkHeader(pParam, sizeof(OMX_PORT_PARAM_TYPE));
        if (err != OMX_ErrorNone)
            return err;
        auto* ports = static_cast<OMX_PORT_PARAM_TYPE*>(pParam);
        ports->nPorts = 0;
        ports->nStartPortNumber = 0;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamPriorityMgmt: {
        OMX_ERRORTYPE err = checkHeader(pParam, sizeof(OMX_PRIORITYMGMTTYPE));
        if (err != OMX_ErrorNone)
            return err;
        auto* priority = static_cast<OMX_PRIORITYMGMTTYPE*>(pParam);
        priority->nGroupPriority = priv->group_priority;
        priority->nGroupID = priv->group_id;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamPortDefinition: {
        OMX_ERRORTYPE err = checkHeader(pParam, sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
        if (err != OMX_ErrorNone)
            return err;
        auto* def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParam);
        if (def->nPortIndex >= count)
            return OMX_ErrorBadPortIndex;
        OmxPort* port = priv->ports[def->nPortIndex];
        // Keeps set_port_definition from changing the definition during the copy.
        kq_pthread_guard lock(port->def_mutex);
        std::memcpy(def, &port->port_def, sizeof *def);
        return OMX_ErrorNone;
    }
    case OMX_IndexParamCompBufferSupplier: {
        OMX_ERRORTYPE err = checkHeader(pParam, sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE));
        if (err != OMX_ErrorNone)
            return err;
        auto* supplier = static_cast<OMX_PARAM_BUFFERSUPPLIERTYPE*>(pParam);
        if (supplier->nPortIndex >= count)
            return OMX_ErrorBadPortIndex;
        supplier->eBufferSupplier = supplier_answer(priv->ports[supplier->nPortIndex]);
        return OMX_ErrorNone;
    }
    default:
        break;
    }
    // This record has no size or version words, so checkHeader cannot be applied; its first word
    // is the port index.
    if (nParamIndex == OMX_IndexVendorCompPropTunnelFlags) {
        auto* record = static_cast<OmxTunnelFlagsRecord*>(pParam);
        if (record->nPortIndex >= count) {
            MEDIA_NOTE("In %s OMX_IndexVendorCompPropTunnelFlags nPortIndex=%d Line=%d \n", __func__,
                       (int)record->nPortIndex, __LINE__);
            return OMX_ErrorBadPortIndex;
        }
        OmxPort* port = priv->ports[record->nPortIndex];
        // Gives the flags as they are stored, while supplier_answer derives its reply from them.
        record->nTunnelFlags = port->tunnel_flags;
        record->eBufferSupplier = port->buffer_supplier;
        return OMX_ErrorNone;
    }
    MEDIA_NOTE("OMX_ErrorUnsupportedIndex\n");
    return OMX_ErrorUnsupportedIndex;
}

// Changes what all components have in common. The group priority can be set in Loaded or
// WaitForResources; the two port settings also work on a disabled port in other states.
OMX_ERRORTYPE omx_base_component_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParam)
{
    OmxComponentPrivate* priv = omx_private(hComponent);
    if (pParam == nullptr) {
        MEDIA_NOTE("In %s parameter provided is null! err = %x\n", __func__, (unsigned)OMX_ErrorBadParameter);
        return OMX_ErrorBadParameter;
    }
    switch (nParamIndex) {
    case OMX_IndexParamAudioInit:
    case OMX_IndexParamImageInit:
    case OMX_IndexParamVideoInit:
    case OMX_IndexParamOtherInit: {
        if (!port_may_be_changed(priv->state))
            return OMX_ErrorIncorrectStateOperation;
        // A faulty header is reported as such; a good one still ends in OMX_ErrorUndefined.
        OMX_ERRORTYPE err = checkHeader(pParam, sizeof(OMX_PORT_PARAM_TYPE));
        // The port counts are the component's own: they cannot be set.
        return err != OMX_ErrorNone ? err : OMX_ErrorUndefined;
    }
    case OMX_IndexParamPriorityMgmt: {
        if (!port_may_be_changed(priv->state))
            return OMX_ErrorIncorrectStateOperation;
        OMX_ERRORTYPE err = checkHeader(pParam, sizeof(OMX_PRIORITYMGMTTYPE));
        if (err != OMX_ErrorNone)
            return err;
        auto* priority = static_cast<OMX_PRIORITYMGMTTYPE*>(pParam);
        // Stored for GetParameter to return.
        priv->group_priority = priority->nGroupPriority;
        priv->group_id = priority->nGroupID;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamPortDefinition:
        return set_port_definition(priv, hComponent, static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParam));
    case OMX_IndexParamCompBufferSupplier:
        return set_buffer_supplier(priv, hComponent, static_cast<OMX_PARAM_BUFFERSUPPLIERTYPE*>(pParam));
    default:
        return OMX_ErrorUnsupportedIndex;
    }
}

// Succeeds without touching the record. A derived component with settings of its own puts its
// function in the handle instead.
OMX_ERRORTYPE omx_base_component_GetConfig(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) { return OMX_ErrorNone; }

OMX_ERRORTYPE omx_base_component_SetConfig(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) { return OMX_ErrorNone; }

// The base knows no extension names, so any name is refused.
OMX_ERRORTYPE omx_base_component_GetExtensionIndex(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE*)
{
    return OMX_ErrorBadParameter;
}

OMX_ERRORTYPE omx_base_component_GetState(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState)
{
    if (pState == nullptr)
        return OMX_ErrorBadParameter;
    *pState = omx_private(hComponent)->state;
    return OMX_ErrorNone;
}

// The port decides about the tunnel; a null peer is passed on like any other value.
OMX_ERRORTYPE omx_base_component_ComponentTunnelRequest(OMX_HANDLETYPE hComponent, OMX_U32 nPort,
                                                        OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
                                                        OMX_TUNNELSETUPTYPE* pTunnelSetup)
{
    OmxComponentPrivate* priv = omx_private(hComponent);
    if (nPort >= omx_port_count(priv))
        return OMX_ErrorBadPortIndex;
    OmxPort* port = priv->ports[nPort];
    return port->tunnel_request(port, hTunneledComp, nTunneledPort, pTunnelSetup);
}

OMX_ERRORTYPE omx_base_component_UseBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr,
                                           OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes,
                                           OMX_U8* pBuffer)
{
    OmxPort* port = port_for_call(omx_private(hComponent), nPortIndex, __func__);
    if (port == nullptr)
        return OMX_ErrorBadPortIndex;
    // The port does the work in this and the next two calls; here the index is checked and the
    // port found.
    return port->use_buffer(port, ppBufferHdr, nPortIndex, pAppPrivate, nSizeBytes, pBuffer);
}

OMX_ERRORTYPE omx_base_component_AllocateBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBuffer,
                                                OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes)
{
    OmxPort* port = port_for_call(omx_private(hComponent), nPortIndex, __func__);
    if (port == nullptr)
        return OMX_ErrorBadPortIndex;
    return port->allocate_buffer(port, ppBuffer, nPortIndex, pAppPrivate, nSizeBytes);
}

OMX_ERRORTYPE omx_base_component_FreeBuffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                            OMX_BUFFERHEADERTYPE* pBuffer)
{
    OmxPort* port = port_for_call(omx_private(hComponent), nPortIndex, __func__);
    if (port == nullptr)
        return OMX_ErrorBadPortIndex;
    return port->free_buffer(port, nPortIndex, pBuffer);
}

OMX_ERRORTYPE omx_base_component_EmptyThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer)
{
    return deliver(hComponent, pBuffer, true, __func__);
}

OMX_ERRORTYPE omx_base_component_FillThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer)
{
    return deliver(hComponent, pBuffer, false, __func__);
}

// Keeps the pointer to the caller's table, so the table must live as long as it is set here. The
// ports must exist already, because each gets its own return function: EmptyBufferDone for input,
// FillBufferDone for output.
OMX_ERRORTYPE omx_base_component_SetCallbacks(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE* pCallbacks,
                                              OMX_PTR pAppData)
{
    OmxComponentPrivate* priv = omx_private(hComponent);
    priv->callbacks = pCallbacks;
    priv->callback_data = pAppData;
    for (OMX_U32 i = 0; i < omx_port_count(priv); i++) {
        OmxPort* port = priv->ports[i];
        // Without callbacks the ports' functions are cleared too, so none is left pointing into
        // the old table.
        if (pCallbacks == nullptr)
            port->buffer_returned = nullptr;
        else
            port->buffer_returned = port_is_input(port) ? pCallbacks->EmptyBufferDone : pCallbacks->FillBufferDone;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_base_component_ComponentDeInit(OMX_HANDLETYPE hComponent)
{
    OMX_COMPONENTTYPE* handle = omx_handle(hComponent);
    OmxComponentPrivate* priv = omx_private(hComponent);
    // The pointer is cleared at the end of this call, so releasing the handle twice is harmless.
    if (priv == nullptr)
        return OMX_ErrorNone;
    // The threads end before any layer frees what they use (ports, the
    // component's own records), also when a command is still running.
    stop_component_threads(priv);
    // This is the most derived destructor, which calls down to the base. It is null if the init
    // failed before any layer had set it.
    if (priv->destructor != nullptr)
        priv->destructor(handle);
    // Freed last, since the destructors work on it; the handle itself stays with its owner.
    SOC_free(priv);
    handle->pComponentPrivate = nullptr;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_base_component_UseEGLImage(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR, void*)
{
    return OMX_ErrorNotImplemented;
}

// No roles are listed, so asking for the first one already ends the enumeration.
OMX_ERRORTYPE omx_base_component_ComponentRoleEnum(OMX_HANDLETYPE, OMX_U8*, OMX_U32) { return OMX_ErrorNoMore; }
