// The scenario thread: runs the scenario queue one message at a time, in
// posting order, and advances the scenario timers whenever the queue is empty.
// It waits on its queue until a post, a timer started or woken by another
// thread, its destroy, or the next expiry, never longer.
#pragma once

#include <atomic>

// Scenario thread: 1 while it runs.
extern std::atomic<int> SCN_message_thread_running;
// (Re)creates the key-event, pointer-event and scenario queues and the thread; 0 or -1.
int SCN_Message_Thread_Init();
void SCN_Message_Thread_Destroy();
void* SCN_Message_Thread_Loop(void* unused);
// For the process's end: waits up to timeout_ms for the message handler or
// timer step in progress to end, then keeps the scenario thread from starting
// another, for good. False when the wait ran out; true at once on the
// scenario thread itself.
bool SCN_Message_Thread_Hold_For_Exit(int timeout_ms);
// Called when a timer starts or a resting one is woken: another thread's call
// wakes the waiting scenario thread, which then waits for the new expiry if it
// comes first.
void scn_thread_wake_for_timers();
