/*
 * Runs the buffer thread of a component that produces data on port 0. Each turn serves a pending
 * flush, takes an output header if none is held, attaches a waiting mark and has buffer_callback
 * fill the header. A header that stays empty is kept and tried again, until data or the end of
 * stream lets it go back through the port.
 */
#include "omx/omx_base_source.h"

#include "omx/omx_buffer_loop.h"
#include "system/base/diag.h"

OMX_ERRORTYPE omx_base_source_Constructor(OMX_COMPONENTTYPE* handle, const char* name)
{
    OMX_ERRORTYPE err = omx_base_component_Constructor(handle, name);
    if (err != OMX_ErrorNone)
        return err;
    auto* priv = static_cast<OmxBaseSourcePrivate*>(omx_private(handle));
    priv->buffer_mgmt_function = omx_base_source_BufferMgmtFunction;
    priv->destructor = omx_base_component_Destructor;
    return OMX_ErrorNone;
}

void* omx_base_source_BufferMgmtFunction(void* arg)
{
    auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
    auto* priv = static_cast<OmxBaseSourcePrivate*>(omx_private(handle));
    OmxPort* out = priv->ports[0];
    OmxPort* const ports[1] = {out};
    OMX_BUFFERHEADERTYPE* held[1] = {nullptr};

    while (omx_buffer_loop_runs(priv, false)) {
        omx_flush_handshake(priv, ports, held, 1);

        if (held[0] == nullptr) {
            if (omx_sem_count(out->buffer_sem) == 0) {
                if (omx_state_below_idle(priv))
                    break;
                tsem_down(priv->buffer_mgmt_sem);
                if (omx_state_below_idle(priv))
                    break;
            }
            // A header that was damaged, or not there, leaves held[0] null. The loop then starts
            // over, which checks the state and any flush again before the next try.
            if (omx_take_header(out, &held[0]) == HeaderTake::missing) {
                MEDIA_NOTE("In %s Had NULL output buffer!!\n", __func__);
                break;
            }
            if (held[0] == nullptr)
                continue;
        }
        OMX_BUFFERHEADERTYPE* output = held[0];

        if (output->nFlags == OMX_BUFFERFLAG_EOS)
            output->nFlags = 0;  // a header reused after the end of stream

        omx_apply_pending_mark(priv, output);
        if (output->hMarkTargetComponent == handle) {
            omx_send_event(priv, OMX_EventMark, 1, 0, output->pMarkData);
            output->hMarkTargetComponent = nullptr;  // the mark has reached its target
            output->pMarkData = nullptr;
        }

        LoopTurn turn = omx_loop_turn(priv, ports, 1);
        // A header that arrives with 512 old bytes is only emptied in this turn; it stays held and
        // the callback fills it in the next one.
        if (priv->buffer_callback != nullptr && output->nFilledLen == 0) {
            if (turn.executing)
                priv->buffer_callback(handle, output);
        } else {
            output->nFilledLen = 0;  // data left from before a flush
        }
        if (turn.paused)
            omx_wait_while_paused(priv, ports, 1);

        if (output->nFlags == OMX_BUFFERFLAG_EOS) {
            omx_send_event(priv, OMX_EventBufferFlag, 0, output->nFlags, nullptr);
            priv->eos_reported = true;
        }
        // Once eos_reported is set, empty headers go back too, because the callback may have
        // nothing more to put in them and they would otherwise stay held.
        if (output->nFilledLen != 0 || (output->nFlags & OMX_BUFFERFLAG_EOS) != 0 || priv->eos_reported) {
            out->return_buffer(out, output);
            held[0] = nullptr;
        }
    }
    return nullptr;
}
