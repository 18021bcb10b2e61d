// Message queues. Every request that crosses threads travels as a
// QueueMessage through one of six named FIFO queues; the threads that drain
// them belong to their consumers (the scenario thread: system/scenario/scn_thread.h).
#pragma once

#include <atomic>
#include <ctime>
#include <pthread.h>

// Handler carried by a message; called with the message's data.
typedef void (*QueueMessageHandler)(void* data);

// One request. The data is a malloc() block (or NULL); once the message is
// posted it belongs to the queue and is freed with the message.
struct QueueMessage {
    int command;                  // -1 until labelled
    void* data;
    QueueMessageHandler handler;  // NULL on the decoder and lyrics queues
};

struct MessageQueueNode;

struct MessageQueue {
    std::atomic<int> count;       // negative: not initialised; read without the mutex
    pthread_mutex_t mutex;        // guards the list, its count's changes and wake; taken only inside this module
    pthread_cond_t ready;         // under the mutex: a post or a wake-up for the waiting consumer
    bool wake;                    // under the mutex: a wake-up not yet seen by the consumer
    MessageQueueNode* head;
    MessageQueueNode* tail;
};

// A queue holds at most this many messages.
constexpr int MESSAGE_QUEUE_MAX = 70000;

// Generic operations; a NULL queue makes each do nothing (a put still frees).
void message_queue_init(MessageQueue* queue);
QueueMessage* message_queue_create_message();
// The new count, or 0 when refused; a refused message is freed with its data.
int message_queue_put_message(MessageQueue* queue, QueueMessage* message);
// The oldest message (now the caller's), or NULL; never waits.
QueueMessage* message_queue_get_message(MessageQueue* queue);
int message_queue_get_message_count(MessageQueue* queue);
void message_queue_flush(MessageQueue* queue);
void message_queue_deinit(MessageQueue* queue);
void message_queue_destroy_message(QueueMessage* message);
// The consumer's wait: returns once the queue holds a message or a wake-up was
// asked for (that wake-up is then spent), or once `deadline` (CLOCK_MONOTONIC;
// NULL for none) has passed. Only the queue's one consumer waits, and the queue
// is destroyed only after that consumer has stopped.
void message_queue_wait(MessageQueue* queue, const struct timespec* deadline);
// Wakes the consumer's wait, or makes its next one return at once; like a
// post it takes only the mutex and never waits for the consumer.
void message_queue_wake(MessageQueue* queue);

// The six named queues (NULL while a queue does not exist).
extern std::atomic<MessageQueue*> SCN_Message_Queue;
extern std::atomic<MessageQueue*> SCN_Flash_KeyEvent_Queue;
extern std::atomic<MessageQueue*> SCN_Flash_MouseEvent_Queue;
extern std::atomic<MessageQueue*> Audio_Dec_Message_Queue;
extern std::atomic<MessageQueue*> Lyrics_Message_Queue;
extern std::atomic<MessageQueue*> Albumart_Cache_Queue;

// Per queue: Init 0 or -1; Add_Command 1 queued, 0 not; Destroy frees it.
int SCN_Message_Queue_Init();
int SCN_Message_Queue_Add_Command(int command, void* data, QueueMessageHandler handler);
QueueMessage* SCN_Message_Queue_Get_Message();
int SCN_Message_Queue_Get_Count();
void SCN_Message_Queue_Destroy();
// The scenario thread's wait and its wake-up (see message_queue_wait); the wait
// returns 0 at once when the queue does not exist, else 1.
int SCN_Message_Queue_Wait(const struct timespec* deadline);
void SCN_Message_Queue_Wake();
// Posts `command` with `value` in a malloc() block of its own: 1 queued, 0
// refused (the block freed), -1 without memory (nothing posted).
int SCN_Message_Queue_Add_Int(int command, int value, QueueMessageHandler handler);
// The block such a message carries, for an int handed on another way (to
// another queue, or to a handler called at once); NULL without memory.
int* message_queue_int_data(int value);

int SCN_Flash_KeyEvent_Queue_Init();
int SCN_Flash_KeyEvent_Queue_Add_Command(int command, void* data, QueueMessageHandler handler);
QueueMessage* SCN_Flash_KeyEvent_Queue_Get_Message();
int SCN_Flash_KeyEvent_Queue_Get_Count();
void SCN_Flash_KeyEvent_Queue_Destroy();
void SCN_Flash_KeyEvent_Queue_Flush();

int SCN_Flash_MouseEvent_Queue_Init();
int SCN_Flash_MouseEvent_Queue_Add_Command(int command, void* data, QueueMessageHandler handler);
QueueMessage* SCN_Flash_MouseEvent_Queue_Get_Message();
int SCN_Flash_MouseEvent_Queue_Get_Count();
void SCN_Flash_MouseEvent_Queue_Destroy();

int Audio_Dec_Message_Queue_Init();
int Audio_Dec_Message_Queue_Add_Command(int command, void* data);
QueueMessage* Audio_Dec_Message_Queue_Get_Message();
int Audio_Dec_Message_Queue_Get_Count();
void Audio_Dec_Message_Queue_Destroy();

int Lyrics_Message_Queue_Init();
int Lyrics_Message_Queue_Add_Command(int command, void* data);
QueueMessage* Lyrics_Message_Queue_Get_Message();
int Lyrics_Message_Queue_Get_Count();
void Lyrics_Message_Queue_Destroy();
// The lyrics thread's wait and its wake-up (see message_queue_wait); the wait
// returns 0 at once when the queue does not exist, else 1.
int Lyrics_Message_Queue_Wait(const struct timespec* deadline);
void Lyrics_Message_Queue_Wake();

int Albumart_Cache_Queue_Init();
int Albumart_Cache_Queue_Add_Command(int command, void* data, QueueMessageHandler handler);
QueueMessage* Albumart_Cache_Queue_Get_Message();
int Albumart_Cache_Queue_Get_Count();
void Albumart_Cache_Queue_Destroy();
// The album-art cache thread's wait and its wake-up, as for the lyrics queue.
int Albumart_Cache_Queue_Wait(const struct timespec* deadline);
void Albumart_Cache_Queue_Wake();
