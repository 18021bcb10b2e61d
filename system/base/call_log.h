// A log of calls for tests: a few functions that the engine calls back
// (SCN_LIST_reset_curr_resume_info, SCN_LYRICS_start and the seek and A-B
// answers) note each call here, so the engine's tests can check what it asked
// and when. Nothing else reads this log.
#pragma once

#include <string>
#include <vector>

// Notes "function(args)"; fmt formats the arguments (may be null). Only the
// newest 65536 calls are kept, so that a running player does not grow with
// every call. With KQ_CALL_TRACE set in the environment each call is also
// printed as "[call] function(args)".
void call_log_note(const char* function, const char* fmt = nullptr, ...) __attribute__((format(printf, 2, 3)));
// Every call kept so far, oldest first.
std::vector<std::string> call_log();
// Only the calls of one function, with their argument texts.
std::vector<std::string> call_log_of(const char* function);
void call_log_clear();
