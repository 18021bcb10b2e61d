// Interim command handlers: each records its name and arguments and answers
// 0, until the command is built; the built ones replace their line here.
#include "ui_bridge/commands/fsc2_commands.h"

#include "system/base/interim_calls.h"

#include <string>

namespace {

int record(const char* name, int argc, char** argv)
{
    std::string args;
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        if (i > 0)
            args += ',';
        args += argv[i] != nullptr ? argv[i] : "(null)";
    }
    interim_call(name, "%s", args.c_str());
    return 0;
}

}  // namespace

#define INTERIM_COMMAND(name) \
    int name(int argc, char** argv) { return record(#name, argc, argv); }

INTERIM_COMMAND(EtcBrwCurListPLIndex)
INTERIM_COMMAND(EtcBrwSearchSaveInfo)
INTERIM_COMMAND(EtcBrwSearchLoadInfo)
