// Calling the movies' fscommand2 commands as the engine calls them, and the
// row tables of the command tests: a command, its arguments, its result and
// the movie variables it sets.
#pragma once

#include "tests/support/stand_in_movie.h"

#include <string>
#include <vector>

// Flash_FSC2_Handler with these arguments (argv as the engine passes it).
int fsc2_call(const char* name, std::vector<std::string> args = {});

struct Fsc2Row {
    const char* name;
    std::vector<std::string> args;
    int result;
    std::vector<std::string> set;  // "variable=text" in the order set
};

// Calls each row in order and checks its result and the variables the
// movie received for it.
void expect_fsc2_rows(StandInMovie& movie, const std::vector<Fsc2Row>& rows);
