// Pieces shared by the filter, source and sink loops (framework internal).
#pragma once

#include "omx/omx_base_component.h"
#include "omx/omx_base_port.h"

enum class HeaderTake { none, taken, missing, damaged };

// Takes a unit of the port's semaphore, if any, and then the oldest header
// when the queue holds one. "missing": the queue counted a header it did not
// give; "damaged": a header of the wrong size (dropped).
HeaderTake omx_take_header(OmxPort* port, OMX_BUFFERHEADERTYPE** header);

// The flush hand-shake: while one of the ports is being flushed, the headers
// held for a flushing port go back and the loop waits for the flush to end.
void omx_flush_handshake(OmxComponentPrivate* priv, OmxPort* const* ports, OMX_BUFFERHEADERTYPE** held, int count);

// Loaded or Invalid: the loop ends.
inline bool omx_state_below_idle(const OmxComponentPrivate* priv)
{
    OMX_STATETYPE state = priv->state;
    return state == OMX_StateLoaded || state == OMX_StateInvalid;
}

// Whether a buffer loop keeps running; Invalid ends it whatever the transition.
inline bool omx_buffer_loop_runs(const OmxComponentPrivate* priv, bool executing_to_idle_too)
{
    OMX_STATETYPE state = priv->state;
    if (state == OMX_StateIdle || state == OMX_StateExecuting || state == OMX_StatePause)
        return true;
    if (state == OMX_StateInvalid)
        return false;
    OmxTransientState transient = priv->transient_state;
    return transient == OMX_TransStateLoadedToIdle ||
           (executing_to_idle_too && transient == OMX_TransStateExecutingToIdle);
}

// What a loop does with the header it holds, decided on one reading of the
// state: Executing runs the callback; Pause (no flush) keeps the data for
// the resume; any other state drops it.
struct LoopTurn {
    bool executing;
    bool paused;
};
inline LoopTurn omx_loop_turn(OmxComponentPrivate* priv, OmxPort* const* ports, int count)
{
    OMX_STATETYPE state = priv->state;
    bool paused = state == OMX_StatePause && !omx_any_port_flushing(priv, ports, count);
    return {state == OMX_StateExecuting, paused};
}

// Copies the pending mark into a header and clears it.
void omx_apply_pending_mark(OmxComponentPrivate* priv, OMX_BUFFERHEADERTYPE* header);
