/*
 * Passes command messages between threads through bounded linked-list queues and keeps six named
 * queues in global atomic pointers. The basic calls work on one queue under its own mutex, with a
 * condition variable and a wake flag for a sleeping consumer. The named calls reach a queue
 * through its slot: posts and reads hold a shared lock, while set-up and destruction hold it
 * exclusively. Waits look the queue up under that lock but sleep without it. A message owns its
 * data, and posting gives both away whatever the outcome.
 */
#include "system/base/message_queue.h"

#include "system/base/diag.h"
#include "system/base/lock_holder.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <shared_mutex>

// The node only points at the message, so a read can delete the node and hand the message on to
// the reader.
struct MessageQueueNode {
    QueueMessage* message;
    MessageQueueNode* next;
};

std::atomic<MessageQueue*> SCN_Message_Queue{nullptr};
std::atomic<MessageQueue*> SCN_Flash_KeyEvent_Queue{nullptr};
std::atomic<MessageQueue*> SCN_Flash_MouseEvent_Queue{nullptr};
std::atomic<MessageQueue*> Audio_Dec_Message_Queue{nullptr};
std::atomic<MessageQueue*> Lyrics_Message_Queue{nullptr};
std::atomic<MessageQueue*> Albumart_Cache_Queue{nullptr};

namespace {

void free_message(QueueMessage* message)
{
    if (message == nullptr)
        return;
    // Posted data must be null or come from malloc, as it is released with free() and no
    // destructor runs.
    std::free(message->data);
    delete message;
}

// A queue object that is never handed out half-built.
MessageQueue* new_queue()
{
    MessageQueue* queue = new (std::nothrow) MessageQueue;
    if (queue != nullptr)
        message_queue_init(queue);
    return queue;
}

// No other thread may be using the queue, since its mutex and condition variable are destroyed.
// Queues in a slot are deleted under the exclusive slots_lock, which keeps posts and reads out.
void delete_queue(MessageQueue* queue)
{
    if (queue == nullptr)
        return;
    message_queue_deinit(queue);
    delete queue;
}

// A named queue is freed only while no post or read is using it: shutdown
// destroys queues that other threads may still be posting to.
kq_shared_mutex slots_lock;

// The slot is read after the shared lock is taken, so the pointer stays valid until `use` returns.
// `use` must accept a null queue, as the slot may be empty. The lock order is slots_lock first,
// then the queue's own mutex.
template <typename Use>
auto with_queue(std::atomic<MessageQueue*>& slot, Use use)
{
    std::shared_lock<kq_shared_mutex> hold(slots_lock);
    return use(slot.load());
}

int queue_init(std::atomic<MessageQueue*>& slot)
{
    // Building the queue before taking the lock keeps posters from waiting on the allocation. If
    // it fails, the old queue is still removed, the slot stays empty and later posts are refused.
    MessageQueue* queue = new_queue();
    std::unique_lock<kq_shared_mutex> hold(slots_lock);
    // Messages still pending in the old queue are freed with it.
    delete_queue(slot.exchange(nullptr));
    if (queue == nullptr)
        return -1;
    slot.store(queue);
    return 0;
}

// Returns 1 when the message was queued and 0 when it was not. On failure `data` has been freed,
// and on success the consumer may free it at any moment, so the caller must not touch it after the
// call.
int queue_add(std::atomic<MessageQueue*>& slot, int command, void* data, QueueMessageHandler handler)
{
    QueueMessage* message = message_queue_create_message();
    if (message == nullptr) {
        std::free(data);
        return 0;
    }
    message->command = command;
    message->data = data;
    message->handler = handler;
    // The put returns the new length, so a fourth message gives 4, which is reduced to 1 here.
    return with_queue(slot, [&](MessageQueue* queue) { return message_queue_put_message(queue, message) > 0 ? 1 : 0; });
}

// Ownership moves to the reader, who releases the message with message_queue_destroy_message. An
// empty queue or an empty slot gives null.
QueueMessage* queue_get(std::atomic<MessageQueue*>& slot)
{
    return with_queue(slot, [](MessageQueue* queue) { return message_queue_get_message(queue); });
}

int queue_count(std::atomic<MessageQueue*>& slot)
{
    return with_queue(slot, [](MessageQueue* queue) { return message_queue_get_message_count(queue); });
}

void queue_destroy(std::atomic<MessageQueue*>& slot)
{
    std::unique_lock<kq_shared_mutex> hold(slots_lock);
    delete_queue(slot.exchange(nullptr));
}

}  // namespace

// Must run before another thread can see the queue: it takes no lock and overwrites the list
// pointers without freeing nodes.
void message_queue_init(MessageQueue* queue)
{
    if (queue == nullptr)
        return;
    pthread_mutex_init(&queue->mutex, nullptr);
    // Deadlines are on the monotonic clock, so that a change of the wall clock
    // (the user's clock setting) neither hurries nor stalls the consumer.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&queue->ready, &attr);
    pthread_condattr_destroy(&attr);
    queue->wake = false;
    queue->head = nullptr;
    queue->tail = nullptr;
    // A count of 0 or more marks the queue as usable; message_queue_deinit stores -1, which
    // message_queue_put_message refuses.
    queue->count.store(0, std::memory_order_relaxed);
}

QueueMessage* message_queue_create_message()
{
    QueueMessage* message = new (std::nothrow) QueueMessage;
    if (message == nullptr) {
        std::printf("%s - failed to allocate memory!!", __func__);
        std::fflush(stdout);
        return nullptr;
    }
    // With these values the message can be destroyed before it is filled in, as free() accepts
    // null.
    message->command = -1;
    message->data = nullptr;
    message->handler = nullptr;
    return message;
}

// Takes the message over in every case and returns the new length, or 0 when it was not queued.
// The first message in an empty queue gives 1, so 0 is never a success.
int message_queue_put_message(MessageQueue* queue, QueueMessage* message)
{
    if (queue == nullptr) {
        free_message(message);
        return 0;
    }
    kq_pthread_lock(&queue->mutex);
    // The mutex already orders this load, so relaxed is enough. The count is atomic for readers
    // that look at it without the mutex, such as message_queue_get_message_count.
    int count = queue->count.load(std::memory_order_relaxed);
    int result = 0;
    if (count < 0) {
        SCN_NOTE("------------- Message Queue is not initialized -------------- \n");
    } else if (count >= MESSAGE_QUEUE_MAX) {
        // At the limit the new message is dropped and the older ones stay.
        SCN_NOTE("------------- Message Overflow -------------- \n");
    } else {
        MessageQueueNode* node = new (std::nothrow) MessageQueueNode{message, nullptr};
        if (node != nullptr) {
            // An empty queue has no tail node to link from, so the head is set instead.
            if (count == 0)
                queue->head = node;
            else
                queue->tail->next = node;
            queue->tail = node;
            result = count + 1;
            queue->count.store(result, std::memory_order_relaxed);
        }
    }
    kq_pthread_unlock(&queue->mutex);
    // A result of 0 covers a closed queue, a full one and a failed node allocation, so the message
    // is released in one place, after the unlock.
    if (result == 0)
        free_message(message);
    else
        pthread_cond_signal(&queue->ready);  // after the unlock: the woken consumer need not wait for the mutex
    return result;
}

QueueMessage* message_queue_get_message(MessageQueue* queue)
{
    if (queue == nullptr)
        return nullptr;
    kq_pthread_lock(&queue->mutex);
    QueueMessage* message = nullptr;
    MessageQueueNode* node = queue->head;
    if (node != nullptr && queue->count.load(std::memory_order_relaxed) > 0) {
        message = node->message;
        queue->head = node->next;
        // Taking the last node must clear the tail too, or it would keep pointing at the node
        // deleted below.
        if (queue->head == nullptr)
            queue->tail = nullptr;
        queue->count.fetch_sub(1, std::memory_order_relaxed);
        delete node;
    }
    kq_pthread_unlock(&queue->mutex);
    return message;
}

int message_queue_get_message_count(MessageQueue* queue)
{
    if (queue == nullptr)
        return 0;
    // Read without the mutex, so the number may be out of date by the time the caller acts on it.
    return queue->count.load(std::memory_order_relaxed);
}

void message_queue_flush(MessageQueue* queue)
{
    if (queue == nullptr)
        return;
    kq_pthread_lock(&queue->mutex);
    MessageQueueNode* node = queue->head;
    while (node != nullptr) {
        // The link is saved first because the node is gone after the delete.
        MessageQueueNode* next = node->next;
        free_message(node->message);
        delete node;
        node = next;
    }
    queue->head = nullptr;
    queue->tail = nullptr;
    // A negative count is left alone, so that a flush does not mark such a queue as usable.
    if (queue->count.load(std::memory_order_relaxed) > 0)
        queue->count.store(0, std::memory_order_relaxed);
    kq_pthread_unlock(&queue->mutex);
}

void message_queue_deinit(MessageQueue* queue)
{
    if (queue == nullptr)
        return;
    // The flush has to come before the destroy calls, as it locks the queue's mutex.
    if (queue->count.load(std::memory_order_relaxed) > 0)
        message_queue_flush(queue);
    queue->count.store(-1, std::memory_order_relaxed);
    pthread_cond_destroy(&queue->ready);
    pthread_mutex_destroy(&queue->mutex);
}

void message_queue_destroy_message(QueueMessage* message)
{
    free_message(message);
}

// Returns once a message is there, a wake was requested or the deadline has passed, without
// telling which and without taking a message, so the caller has to look in the queue afterwards.
// The deadline is an absolute CLOCK_MONOTONIC time, not a duration; null waits without a limit.
void message_queue_wait(MessageQueue* queue, const struct timespec* deadline)
{
    if (queue == nullptr)
        return;
    kq_pthread_lock(&queue->mutex);
    int waited = 0;
    // Condition waits may return without a signal, so the state is tested again each time round.
    // Testing it before the first sleep also catches a message or a wake that came before this
    // call.
    while (!queue->wake && queue->count.load(std::memory_order_relaxed) < 1 && waited != ETIMEDOUT) {
        if (deadline == nullptr)
            waited = kq_pthread_cond_wait(&queue->ready, &queue->mutex);
        else
            waited = kq_pthread_cond_timedwait(&queue->ready, &queue->mutex, deadline);
    }
    // The wake is used up here even if a message ended the wait, and two wakes before one wait
    // count as one.
    queue->wake = false;
    kq_pthread_unlock(&queue->mutex);
}

void message_queue_wake(MessageQueue* queue)
{
    if (queue == nullptr)
        return;
    kq_pthread_lock(&queue->mutex);
    // Set under the mutex, so it cannot fall between the consumer's test and its sleep and be
    // missed. The flag also keeps a wake sent while nobody waits, and the next wait then returns
    // at once.
    queue->wake = true;
    kq_pthread_unlock(&queue->mutex);
    pthread_cond_signal(&queue->ready);
}

int SCN_Message_Queue_Init() { return queue_init(SCN_Message_Queue); }
int SCN_Message_Queue_Add_Command(int command, void* data, QueueMessageHandler handler)
{
    return queue_add(SCN_Message_Queue, command, data, handler);
}
QueueMessage* SCN_Message_Queue_Get_Message() { return queue_get(SCN_Message_Queue); }
int SCN_Message_Queue_Get_Count() { return queue_count(SCN_Message_Queue); }
void SCN_Message_Queue_Destroy() { queue_destroy(SCN_Message_Queue); }
int SCN_Message_Queue_Wait(const struct timespec* deadline)
{
    // The wait is outside the slots' lock, which every post and every queue's
    // set-up takes; the queue outlives it, as only the scenario thread's own
    // init and destroy replace it, with the thread joined.
    MessageQueue* queue = with_queue(SCN_Message_Queue, [](MessageQueue* q) { return q; });
    if (queue == nullptr)
        return 0;
    message_queue_wait(queue, deadline);
    // 1 says that the wait ended, possibly by a timeout, not that a message is there.
    return 1;
}
void SCN_Message_Queue_Wake()
{
    // Unlike the wait, the wake runs inside the slots' lock: it does not sleep, and the queue
    // cannot be freed during it.
    with_queue(SCN_Message_Queue, [](MessageQueue* queue) { message_queue_wake(queue); });
}

// The value travels as a heap copy that is freed with the message. The result is 1 when queued, 0
// when the post was refused and -1 when the copy could not be allocated.
int SCN_Message_Queue_Add_Int(int command, int value, QueueMessageHandler handler)
{
    int* data = message_queue_int_data(value);
    if (data == nullptr)
        return -1;
    return SCN_Message_Queue_Add_Command(command, data, handler);
}

// The caller owns the returned memory until it is posted as a message's data.
int* message_queue_int_data(int value)
{
    int* data = static_cast<int*>(std::malloc(sizeof(int)));
    if (data != nullptr)
        *data = value;
    return data;
}

int SCN_Flash_KeyEvent_Queue_Init() { return queue_init(SCN_Flash_KeyEvent_Queue); }
int SCN_Flash_KeyEvent_Queue_Add_Command(int command, void* data, QueueMessageHandler handler)
{
    return queue_add(SCN_Flash_KeyEvent_Queue, command, data, handler);
}
QueueMessage* SCN_Flash_KeyEvent_Queue_Get_Message() { return queue_get(SCN_Flash_KeyEvent_Queue); }
int SCN_Flash_KeyEvent_Queue_Get_Count() { return queue_count(SCN_Flash_KeyEvent_Queue); }
void SCN_Flash_KeyEvent_Queue_Destroy() { queue_destroy(SCN_Flash_KeyEvent_Queue); }
void SCN_Flash_KeyEvent_Queue_Flush()
{
    with_queue(SCN_Flash_KeyEvent_Queue, [](MessageQueue* queue) {
        // A missing queue counts as 0 and is skipped here too. After a flush the queue stays in
        // its slot and still takes posts, unlike after a destroy.
        if (message_queue_get_message_count(queue) > 0)
            message_queue_flush(queue);
    });
}

int SCN_Flash_MouseEvent_Queue_Init() { return queue_init(SCN_Flash_MouseEvent_Queue); }
int SCN_Flash_MouseEvent_Queue_Add_Command(int command, void* data, QueueMessageHandler handler)
{
    return queue_add(SCN_Flash_MouseEvent_Queue, command, data, handler);
}
QueueMessage* SCN_Flash_MouseEvent_Queue_Get_Message() { return queue_get(SCN_Flash_MouseEvent_Queue); }
int SCN_Flash_MouseEvent_Queue_Get_Count() { return queue_count(SCN_Flash_MouseEvent_Queue); }
void SCN_Flash_MouseEvent_Queue_Destroy() { queue_destroy(SCN_Flash_MouseEvent_Queue); }

int Audio_Dec_Message_Queue_Init() { return queue_init(Audio_Dec_Message_Queue); }
int Audio_Dec_Message_Queue_Add_Command(int command, void* data)
{
    // The handler is null, so the consumer has to act on the command number itself.
    return queue_add(Audio_Dec_Message_Queue, command, data, nullptr);
}
QueueMessage* Audio_Dec_Message_Queue_Get_Message() { return queue_get(Audio_Dec_Message_Queue); }
int Audio_Dec_Message_Queue_Get_Count() { return queue_count(Audio_Dec_Message_Queue); }
void Audio_Dec_Message_Queue_Destroy() { queue_destroy(Audio_Dec_Message_Queue); }

namespace {

// A named queue's consumer waits outside the slots' lock, which every post
// takes: its queue outlives the wait, as the consumer's own init and destroy
// alone replace it, with the consumer thread joined. 0 at once without a queue.
int consumer_wait(std::atomic<MessageQueue*>& slot, const struct timespec* deadline)
{
    MessageQueue* queue = with_queue(slot, [](MessageQueue* q) { return q; });
    if (queue == nullptr)
        return 0;
    message_queue_wait(queue, deadline);
    return 1;
}

}  // namespace

int Lyrics_Message_Queue_Init() { return queue_init(Lyrics_Message_Queue); }
int Lyrics_Message_Queue_Add_Command(int command, void* data)
{
    return queue_add(Lyrics_Message_Queue, command, data, nullptr);
}
QueueMessage* Lyrics_Message_Queue_Get_Message() { return queue_get(Lyrics_Message_Queue); }
int Lyrics_Message_Queue_Get_Count() { return queue_count(Lyrics_Message_Queue); }
void Lyrics_Message_Queue_Destroy() { queue_destroy(Lyrics_Message_Queue); }
int Lyrics_Message_Queue_Wait(const struct timespec* deadline) { return consumer_wait(Lyrics_Message_Queue, deadline); }
void Lyrics_Message_Queue_Wake()
{
    with_queue(Lyrics_Message_Queue, [](MessageQueue* queue) { message_queue_wake(queue); });
}

int Albumart_Cache_Queue_Init() { return queue_init(Albumart_Cache_Queue); }
int Albumart_Cache_Queue_Add_Command(int command, void* data, QueueMessageHandler handler)
{
    return queue_add(Albumart_Cache_Queue, command, data, handler);
}
QueueMessage* Albumart_Cache_Queue_Get_Message() { return queue_get(Albumart_Cache_Queue); }
int Albumart_Cache_Queue_Get_Count() { return queue_count(Albumart_Cache_Queue); }
void Albumart_Cache_Queue_Destroy() { queue_destroy(Albumart_Cache_Queue); }
int Albumart_Cache_Queue_Wait(const struct timespec* deadline) { return consumer_wait(Albumart_Cache_Queue, deadline); }
// The consumer may wake to an empty queue, so it has to allow for a null message.
void Albumart_Cache_Queue_Wake()
{
    with_queue(Albumart_Cache_Queue, [](MessageQueue* queue) { message_queue_wake(queue); });
}
