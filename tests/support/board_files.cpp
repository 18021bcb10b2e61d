/*
 * Runs the script through bash on the root's directory; exit status 0 means success.
 */
#include "tests/support/board_files.h"

#include "tests/support/run_tool.h"

bool install_board_files(const DeviceRoot& root)
{
    ToolResult r = run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", "--board", root.dir()});
    return r.status == 0;
}
