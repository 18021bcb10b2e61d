/*
 * Passes pointers between threads through a ring of nodes allocated once, so storing and taking
 * entries never allocates. Writers fill the node at last and readers empty the node at first, each
 * moving on one node under the mutex. When the two meet the ring is either empty or full, and the
 * node's data pointer tells which: null means free. A stored pointer must therefore not be null.
 */
#include "omx/omx_queue.h"

#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "system/base/diag.h"
#include "system/base/lock_holder.h"

int queue_init(OmxQueue* queue)
{
    OmxQueueNode* nodes[OMX_QUEUE_NODES];
    // All nodes are allocated before the queue is touched: on failure its fields and mutex stay
    // uninitialised.
    for (int i = 0; i < OMX_QUEUE_NODES; i++) {
        nodes[i] = static_cast<OmxQueueNode*>(SOC_calloc(1, sizeof(OmxQueueNode)));
        if (nodes[i] == nullptr) {
            for (int j = 0; j < i; j++)
                SOC_free(nodes[j]);
            return -1;
        }
    }
    for (int i = 0; i < OMX_QUEUE_NODES; i++)
        nodes[i]->next = nodes[(i + 1) % OMX_QUEUE_NODES];
    queue->first = nodes[0];
    queue->last = nodes[0];
    queue->nelem = 0;
    pthread_mutex_init(&queue->mutex, nullptr);
    return 0;
}

void queue_deinit(OmxQueue* queue)
{
    OmxQueueNode* node = queue->first;
    // The ring has no null end, so the count stops the walk, wherever first stands.
    for (int i = 0; i < OMX_QUEUE_NODES && node != nullptr; i++) {
        OmxQueueNode* next = node->next;
        SOC_free(node);
        node = next;
    }
    queue->first = nullptr;
    queue->last = nullptr;
    queue->nelem = 0;
    pthread_mutex_destroy(&queue->mutex);
}

int queue(OmxQueue* queue, void* data)
{
    kq_pthread_lock(&queue->mutex);
    if (queue->last->data != nullptr) {
        MEDIA_NOTE("queue error!!\n");
        kq_pthread_unlock(&queue->mutex);
        return -1;
    }
    // Only a warning: with 38 entries held, this one still goes into the 39th node.
    if (queue->nelem > OMX_QUEUE_NODES - 2)
        MEDIA_NOTE("\n---------- queue full!!! ----------\n");
    queue->last->data = data;
    queue->last = queue->last->next;
    queue->nelem++;
    kq_pthread_unlock(&queue->mutex);
    return 0;
}

void* dequeue(OmxQueue* queue)
{
    kq_pthread_lock(&queue->mutex);
    void* data = queue->first->data;
    if (data != nullptr) {
        queue->first->data = nullptr;
        queue->first = queue->first->next;
        queue->nelem--;
    }
    kq_pthread_unlock(&queue->mutex);
    return data;
}

int getquenelem(OmxQueue* queue)
{
    kq_pthread_lock(&queue->mutex);
    int n = queue->nelem;
    kq_pthread_unlock(&queue->mutex);
    return n;
}

bool queue_is_full(OmxQueue* queue)
{
    kq_pthread_lock(&queue->mutex);
    bool full = queue->last->data != nullptr;
    kq_pthread_unlock(&queue->mutex);
    return full;
}
