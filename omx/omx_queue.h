// Fixed ring of 39 nodes holding pointers: the command queue of a component and
// the buffer-header queue of every port.
#pragma once

#include <pthread.h>

constexpr int OMX_QUEUE_NODES = 39;

struct OmxQueueNode {
    OmxQueueNode* next;
    void* data;  // null: the node is free
};

struct OmxQueue {
    OmxQueueNode* first;  // oldest entry
    OmxQueueNode* last;   // next node to fill
    int nelem;
    pthread_mutex_t mutex;  // guards the nodes, first, last and nelem: every operation takes it
};

// 0, or -1 when the nodes cannot be allocated.
int queue_init(OmxQueue* queue);
// Frees the nodes, not the data still queued.
void queue_deinit(OmxQueue* queue);
// 0 when stored; -1 when all 39 nodes are in use (the entry is not stored).
int queue(OmxQueue* queue, void* data);
// The oldest entry, or null when the queue is empty.
void* dequeue(OmxQueue* queue);
int getquenelem(OmxQueue* queue);
// True when a further entry would not be stored.
bool queue_is_full(OmxQueue* queue);
