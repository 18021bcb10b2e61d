/*
 * Runs the buffer thread of a component with one input and one output port, pairing a header from
 * each for the component's buffer_callback. The constructor places the loop in the private record.
 * The loop keeps at most one header per port across rounds, so one input can feed several outputs
 * and an output left empty waits for more input. A round serves flushes first, then waits for
 * headers, carries marks, timestamp and flags across, and returns whichever header is finished.
 */
#include "omx/omx_base_filter.h"

#include "omx/omx_buffer_loop.h"
#include "system/base/diag.h"
#include "system/base/lock_holder.h"

// Overwrites the loop and destructor slots, so a component sets its own after this call.
OMX_ERRORTYPE omx_base_filter_Constructor(OMX_COMPONENTTYPE* handle, const char* name)
{
    OMX_ERRORTYPE err = omx_base_component_Constructor(handle, name);
    if (err != OMX_ErrorNone)
        return err;
    auto* priv = static_cast<OmxBaseFilterPrivate*>(omx_private(handle));
    priv->buffer_mgmt_function = omx_base_filter_BufferMgmtFunction;
    priv->destructor = omx_base_component_Destructor;
    return OMX_ErrorNone;
}

void* omx_base_filter_BufferMgmtFunction(void* arg)
{
    auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
    auto* priv = static_cast<OmxBaseFilterPrivate*>(omx_private(handle));
    // The ports are read once, so both must exist before this thread starts and outlive it.
    OmxPort* in = priv->ports[0];
    OmxPort* out = priv->ports[1];
    OmxPort* const ports[2] = {in, out};
    // held[0] the input header, held[1] the output header; null while one is needed.
    OMX_BUFFERHEADERTYPE* held[2] = {nullptr, nullptr};

    while (omx_buffer_loop_runs(priv, true)) {
        omx_flush_handshake(priv, ports, held, 2);

        if (held[0] == nullptr && omx_sem_count(in->buffer_sem) == 0) {
            // Tested on both sides of the wait, since the state may fall before the thread sleeps
            // or be the very reason it wakes.
            if (omx_state_below_idle(priv))
                break;
            tsem_down(priv->buffer_mgmt_sem);
        }
        if (omx_state_below_idle(priv))
            break;
        // A flush skips this wait, so the loop gets back to the handshake at its top.
        if (held[1] == nullptr && omx_sem_count(out->buffer_sem) == 0 && !omx_any_port_flushing(priv, ports, 2)) {
            // With an input at hand only an output header (or a command)
            // moves the loop on: input arrivals then do not wake it.
            if (held[0] != nullptr || omx_sem_count(in->buffer_sem) > 0)
                priv->awaited_port.store(out);
            tsem_down(priv->buffer_mgmt_sem);
            priv->awaited_port.store(nullptr);
            if (omx_state_below_idle(priv))
                break;
        }

        if (held[0] == nullptr) {
            HeaderTake take = omx_take_header(in, &held[0]);
            if (take == HeaderTake::missing) {
                MEDIA_NOTE("Had NULL input buffer!!\n");
                break;
            }
            if (take == HeaderTake::damaged)
                MEDIA_NOTE("In %s, crashed input buffer!!\n", __func__);
        }
        if (held[1] == nullptr) {
            unsigned int units = omx_sem_count(out->buffer_sem);
            HeaderTake take = omx_take_header(out, &held[1]);
            if (take == HeaderTake::missing) {
                MEDIA_NOTE("Had NULL output buffer!! op is=%d,iq=%d\n", (int)units, getquenelem(out->buffer_queue));
                break;
            }
            if (take == HeaderTake::damaged)
                MEDIA_NOTE("crashed output buffer!!\n");
            if (take == HeaderTake::taken) {
                // A recycled header may come back from a flush with its old data and flags.
                held[1]->nFilledLen = 0;
                held[1]->nOffset = 0;
                held[1]->nFlags = 0;
                held[1]->nVendorError = 0;
            }
        }
        // One wake does not promise a header; one already held stays for the next round.
        if (held[0] == nullptr || held[1] == nullptr)
            continue;
        OMX_BUFFERHEADERTYPE* input = held[0];
        OMX_BUFFERHEADERTYPE* output = held[1];

        if (input->hMarkTargetComponent == handle) {
            omx_send_event(priv, OMX_EventMark, 1, 0, input->pMarkData);
        } else if (input->hMarkTargetComponent != nullptr) {
            kq_pthread_lock(&priv->mark_mutex);
            priv->pending_mark.hMarkTargetComponent = input->hMarkTargetComponent;
            priv->pending_mark.pMarkData = input->pMarkData;
            kq_pthread_unlock(&priv->mark_mutex);
        }
        // Cleared at once, because an input held over several rounds would otherwise deliver its
        // mark again.
        input->hMarkTargetComponent = nullptr;
        input->pMarkData = nullptr;

        omx_apply_pending_mark(priv, output);
        output->nTimeStamp = input->nTimeStamp;
        LoopTurn turn = omx_loop_turn(priv, ports, 2);
        // The callback lowers nFilledLen as it consumes; without a callback run the data is
        // dropped, except in a paused turn, which keeps it.
        if (turn.executing && priv->buffer_callback != nullptr && input->nFilledLen > 0)
            priv->buffer_callback(handle, input, output);
        else if (!turn.paused)
            input->nFilledLen = 0;

        // The end of stream follows the input's last data: while the input
        // or this output still holds data, it stays on the input.
        OMX_U32 moving = input->nFlags;
        // Example: an end-of-stream input's last 1000 bytes fill an output. The flag stays, that
        // output leaves, and the emptied input is held. The next round skips the callback and
        // moves the flag to an empty output.
        if ((moving & OMX_BUFFERFLAG_EOS) != 0 && (input->nFilledLen != 0 || output->nFilledLen != 0))
            moving &= ~OMX_BUFFERFLAG_EOS;
        output->nFlags |= moving;
        input->nFlags &= ~moving;
        if ((output->nFlags & OMX_BUFFERFLAG_EOS) != 0 && input->nFilledLen == 0 && !priv->eos_reported) {
            output->nFilledLen = 0;
            output->nVendorError = input->nVendorError;
            input->nVendorError = 0;
            omx_send_event(priv, OMX_EventBufferFlag, 1, output->nFlags, nullptr);
            priv->eos_reported = true;
        }
        if (turn.paused)
            omx_wait_while_paused(priv, ports, 2);
        // An empty output is kept for reuse until the end of stream.
        if (output->nFilledLen != 0 || (output->nFlags & OMX_BUFFERFLAG_EOS) != 0 || priv->eos_reported) {
            out->return_buffer(out, output);
            held[1] = nullptr;
        }

        // Catches a pause that began during this turn, before the input goes back.
        omx_wait_while_paused(priv, ports, 2);

        if (input->nFilledLen == 0 && (input->nFlags & OMX_BUFFERFLAG_EOS) == 0) {
            in->return_buffer(in, input);
            held[0] = nullptr;
        }
    }
    return nullptr;
}
