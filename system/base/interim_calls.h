// Neighbour modules that are not built yet have interim pieces with the least
// their callers need. Each notes the calls it receives here, so tests can check
// what the built modules asked of it. Nothing else reads this record.
#pragma once

#include <string>
#include <vector>

// Notes "function(args)"; fmt formats the arguments (may be null). Only the
// newest 65536 calls are kept, so that a running player does not grow with
// every call. With KQ_INTERIM_TRACE set in the environment each call is also
// printed as "[interim] function(args)".
void interim_call(const char* function, const char* fmt = nullptr, ...) __attribute__((format(printf, 2, 3)));
// Every call kept so far, oldest first.
std::vector<std::string> interim_calls();
// Only the calls of one function, with their argument texts.
std::vector<std::string> interim_calls_of(const char* function);
void interim_calls_clear();
