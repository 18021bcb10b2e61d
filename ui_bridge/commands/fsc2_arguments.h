// How the command handlers read their arguments and hand back texts: numbers
// in base 10 as strtol reads them (leading blanks skipped, trailing text
// ignored, a non-number 0), and a command called with fewer arguments than it
// lists answers -1 without acting.
#pragma once

#include "ui_bridge/host/fsc2_registry.h"

#include <climits>
#include <cstdlib>

namespace fsc2 {

// True when the first `count` arguments are there.
inline bool has_args(int argc, char** argv, int count)
{
    if (argc < count || (count > 0 && argv == nullptr))
        return false;
    for (int i = 0; i < count; ++i)
        if (argv[i] == nullptr)
            return false;
    return true;
}

// A number beyond an int reads as the nearest int, so it never wraps into a
// slot or a range the store would accept.
inline int arg_int(const char* text)
{
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// The text result of a command, into the movie variable the movie named.
inline void set_text(const char* variable, const char* text) { SCN_FLASH_set_value(variable, text, nullptr); }

// A setter called with the first argument and apply 1; its result unchanged.
inline int apply_setter(int argc, char** argv, int (*setter)(int value, int apply))
{
    if (!has_args(argc, argv, 1))
        return -1;
    return setter(arg_int(argv[0]), 1);
}

}  // namespace fsc2
