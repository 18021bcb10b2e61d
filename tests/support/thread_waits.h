// How often a named thread of the test program began a wait: its voluntary
// context switches, from /proc. A thread that blocks on its queue shows one
// more once it has found nothing to do and waits.
#pragma once

#include <string>

// The count of this process's thread of that name (its comm), -1 when none runs.
long thread_waits(const std::string& name);

// The same for this process's thread of that id (a thread without a name of
// its own shares the process's); -1 when none runs.
long task_waits(long tid);

// The state letter of this process's thread of that name (its comm) as
// /proc shows it ('R' running, 'S' asleep, ...), 0 when none runs.
char thread_state(const std::string& name);
