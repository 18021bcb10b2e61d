// Neighbour modules that are not built yet have interim pieces with the least
// their callers need. Each notes the calls it receives here, so tests can check
// what the built modules asked of it. Nothing else reads this record.
#pragma once

#include <string>
#include <vector>

// Records "function(args)"; fmt formats the arguments (may be null). With
// KQ_INTERIM_TRACE set in the environment it is also printed as
// "[interim] function(args)".
void interim_call(const char* function, const char* fmt = nullptr, ...) __attribute__((format(printf, 2, 3)));
// Every call recorded so far, oldest first.
std::vector<std::string> interim_calls();
// Only the calls of one function, with their argument texts.
std::vector<std::string> interim_calls_of(const char* function);
void interim_calls_clear();
