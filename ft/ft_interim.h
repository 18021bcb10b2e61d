// Engine pieces that are not built yet have interim ones with the least their
// callers need. Each notes its calls here, so tests can check what the built
// code asked of it, and a test can choose what a piece's next call answers.
// The engine library links nothing of the player, so it keeps its own record.
#pragma once

#include <string>
#include <vector>

// Notes "function(args)"; fmt formats the arguments (may be null). Only the
// newest 65536 calls are kept. With KQ_INTERIM_TRACE set in the environment
// each call is also printed as "[interim] function(args)".
void ft_interim_call(const char* function, const char* fmt = nullptr, ...) __attribute__((format(printf, 2, 3)));
std::vector<std::string> ft_interim_calls();
// Only the calls of one function, with their argument texts.
std::vector<std::string> ft_interim_calls_of(const char* function);
// Forgets the calls and every answer chosen and not yet given.
void ft_interim_calls_clear();

// The next call of function answers code instead of what it would do.
void ft_interim_answer_next(const char* function, int code);
// True, with the code, when a test chose this call's answer (which is then used up).
bool ft_interim_take_answer(const char* function, int* code);
// The answer a test chose for this call, else `otherwise`.
int ft_interim_answer(const char* function, int otherwise);
