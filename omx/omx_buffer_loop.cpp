/*
 * Implements the steps the buffer loops share: taking a header from a port, giving way to a flush
 * and passing on a mark. They work on the loop's own array of held headers, where entry i belongs
 * to ports[i].
 */
#include "omx/omx_buffer_loop.h"

#include "system/base/lock_holder.h"

HeaderTake omx_take_header(OmxPort* port, OMX_BUFFERHEADERTYPE** header)
{
    // The unit is used up even when the queue then proves empty, so surplus units drain away one
    // call at a time.
    if (!omx_sem_try_down(port->buffer_sem))
        return HeaderTake::none;
    // The semaphore may count more units than headers: the queue decides.
    if (getquenelem(port->buffer_queue) <= 0)
        return HeaderTake::none;
    auto* taken = static_cast<OMX_BUFFERHEADERTYPE*>(dequeue(port->buffer_queue));
    if (taken == nullptr)
        return HeaderTake::missing;
    if (checkHeader(taken, sizeof(OMX_BUFFERHEADERTYPE)) != OMX_ErrorNone)
        return HeaderTake::damaged;
    *header = taken;
    return HeaderTake::taken;
}

void omx_flush_handshake(OmxComponentPrivate* priv, OmxPort* const* ports, OMX_BUFFERHEADERTYPE** held, int count)
{
    while (omx_any_port_flushing(priv, ports, count)) {
        for (int i = 0; i < count; i++) {
            if (held[i] != nullptr && port_is_being_flushed(ports[i])) {
                ports[i]->return_buffer(ports[i], held[i]);
                held[i] = nullptr;
            }
        }
        // Posted only after the headers went back, so the flushing side does not go on while this
        // loop still holds one of them.
        tsem_up(priv->flush_all_sem);
        tsem_down(priv->flush_sem);
    }
}

void omx_apply_pending_mark(OmxComponentPrivate* priv, OMX_BUFFERHEADERTYPE* header)
{
    kq_pthread_lock(&priv->mark_mutex);
    // A null target means that no mark waits. Clearing it under the same lock gives each mark to
    // one header only.
    if (priv->pending_mark.hMarkTargetComponent != nullptr) {
        header->hMarkTargetComponent = priv->pending_mark.hMarkTargetComponent;
        header->pMarkData = priv->pending_mark.pMarkData;
        priv->pending_mark.hMarkTargetComponent = nullptr;
        priv->pending_mark.pMarkData = nullptr;
    }
    kq_pthread_unlock(&priv->mark_mutex);
}
