/*
 * Calls fscommand2 commands with an argv built from strings, and checks tables of such calls row
 * by row.
 */
#include "tests/support/fsc2_call.h"

#include "ui_bridge/host/fsc2_registry.h"

#include <gtest/gtest.h>

int fsc2_call(const char* name, std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The closing null is not counted in the argument count. The pointers refer to this function's
    // own copies, so they end with the call.
    argv.push_back(nullptr);
    return Flash_FSC2_Handler(name, static_cast<int>(args.size()), argv.data());
}

void expect_fsc2_rows(StandInMovie& movie, const std::vector<Fsc2Row>& rows)
{
    for (const Fsc2Row& r : rows) {
        const std::string label = std::string(r.name) + (r.args.empty() ? "" : " " + r.args[0]);
        EXPECT_EQ(fsc2_call(r.name, r.args), r.result) << label;
        EXPECT_EQ(movie.variables_set(), r.set) << label;
    }
}
