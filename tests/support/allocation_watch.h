// The largest single allocation a piece of code makes, seen through the
// sanitizers' allocation hooks: a reader that refuses a file should do so
// before it allocates what the file's header asks for.
#pragma once

#include <cstddef>
#include <functional>

// Whether the build can watch allocations (an ASan or TSan build).
bool allocation_watch_available();
// Bytes of the largest malloc or new made on any thread while `run` ran; 0
// when the build cannot watch.
size_t largest_allocation_in(const std::function<void()>& run);
