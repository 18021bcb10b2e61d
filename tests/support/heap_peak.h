// The most heap a piece of code holds at once, as the sanitizer's allocator
// sees every allocation and release: for tests that a reader keeps its
// buffers bounded on a damaged file, whatever the file holds.
#pragma once

#include <cstddef>
#include <functional>

// False in a build without AddressSanitizer: there is nothing to count with.
bool heap_peak_supported();
// Runs `body` and returns the most bytes it held allocated at once beyond
// what was allocated when it started (releases of older blocks count against
// it). One thread's body at a time.
size_t heap_peak_during(const std::function<void()>& body);
