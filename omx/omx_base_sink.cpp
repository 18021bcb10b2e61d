/*
 * Runs the buffer thread of a component that consumes data on port 0. Each turn serves a pending
 * flush, takes a header if none is held, reports its end-of-stream flag and mark, and offers its
 * data to buffer_callback. The held header stays across turns until its nFilledLen is 0, then goes
 * back through the port.
 */
#include "omx/omx_base_sink.h"

#include "omx/omx_buffer_loop.h"
#include "system/base/diag.h"

OMX_ERRORTYPE omx_base_sink_Constructor(OMX_COMPONENTTYPE* handle, const char* name)
{
    OMX_ERRORTYPE err = omx_base_component_Constructor(handle, name);
    if (err != OMX_ErrorNone)
        return err;
    auto* priv = static_cast<OmxBaseSinkPrivate*>(omx_private(handle));
    // Set after the base constructor, so nothing it stores can replace them.
    priv->buffer_mgmt_function = omx_base_sink_BufferMgmtFunction;
    priv->destructor = omx_base_component_Destructor;
    return OMX_ErrorNone;
}

void* omx_base_sink_BufferMgmtFunction(void* arg)
{
    auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
    auto* priv = static_cast<OmxBaseSinkPrivate*>(omx_private(handle));
    OmxPort* in = priv->ports[0];
    OmxPort* const ports[1] = {in};
    OMX_BUFFERHEADERTYPE* held[1] = {nullptr};

    while (omx_buffer_loop_runs(priv, false)) {
        omx_flush_handshake(priv, ports, held, 1);

        if (held[0] == nullptr) {
            // The state is tested before the wait so that a stopping component does not go to
            // sleep, and again after it because it may have changed meanwhile.
            if (omx_sem_count(in->buffer_sem) == 0) {
                if (omx_state_below_idle(priv))
                    break;
                tsem_down(priv->buffer_mgmt_sem);
                if (omx_state_below_idle(priv))
                    break;
            }
            if (omx_take_header(in, &held[0]) == HeaderTake::missing) {
                MEDIA_NOTE("Had NULL input buffer!!\n");
                break;
            }
            if (held[0] == nullptr)
                continue;
        }
        OMX_BUFFERHEADERTYPE* input = held[0];

        if ((input->nFlags & OMX_BUFFERFLAG_EOS) != 0) {
            omx_send_event(priv, OMX_EventBufferFlag, input->nVendorError, input->nFlags, nullptr);
            // A header left with data passes here again, so clearing the flags keeps the event
            // from repeating. The callback therefore sees nFlags as 0.
            input->nFlags = 0;
        }
        if (input->hMarkTargetComponent == handle)
            omx_send_event(priv, OMX_EventMark, 1, 0, input->pMarkData);
        // The graph ends here: a mark goes no further, and a header that
        // came back with it would repeat its event.
        input->hMarkTargetComponent = nullptr;
        input->pMarkData = nullptr;

        LoopTurn turn = omx_loop_turn(priv, ports, 1);
        if (turn.executing && priv->buffer_callback != nullptr && input->nFilledLen > 0)
            priv->buffer_callback(handle, input);
        else if (!turn.paused)
            input->nFilledLen = 0;
        if (turn.paused)
            omx_wait_while_paused(priv, ports, 1);

        // If the callback leaves 1000 of 4000 bytes, the header stays held and the next turn
        // offers it again.
        if (input->nFilledLen == 0) {
            in->return_buffer(in, input);
            held[0] = nullptr;
        }
    }
    return nullptr;
}
