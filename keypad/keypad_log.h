// The keypad's error lines: "***ERROR*** [function](line) - " and the message,
// in one printf to standard output.
#pragma once

#include <cstdio>

#define MULTI_LANG_ERROR(fmt, ...) std::printf("***ERROR*** [%s](%d) - " fmt, __func__, __LINE__, ##__VA_ARGS__)
// The same for a helper that speaks for its caller.
#define MULTI_LANG_ERROR_IN(function, fmt, ...) \
    std::printf("***ERROR*** [%s](%d) - " fmt, function, __LINE__, ##__VA_ARGS__)
// The same with the line number the message has always carried.
#define MULTI_LANG_ERROR_AT(function, line, fmt, ...) \
    std::printf("***ERROR*** [%s](%d) - " fmt, function, line, ##__VA_ARGS__)
