// The scenario thread: runs the scenario queue one message at a time, in
// posting order, and advances the scenario timers whenever the queue is empty.
// It waits on its queue until a post, a timer started by another thread, its
// destroy, or the next expiry, never longer.
#pragma once

#include <atomic>

// Scenario thread: 1 while it runs.
extern std::atomic<int> SCN_message_thread_running;
// (Re)creates the key-event, pointer-event and scenario queues and the thread; 0 or -1.
int SCN_Message_Thread_Init();
void SCN_Message_Thread_Destroy();
void* SCN_Message_Thread_Loop(void* unused);
// Called when a timer starts: another thread's start wakes the waiting scenario
// thread, which then waits for the new expiry if it comes first.
void scn_thread_wake_for_timers();
// Waits for the scenario message handler or timer step that runs, at most
// SCN_THREAD_HOLD_WAIT_S seconds, and lets none start afterwards, for the rest
// of the process (an exit signal's tear-down). Does nothing on the scenario thread.
constexpr int SCN_THREAD_HOLD_WAIT_S = 5;
void scn_thread_hold_handlers();
