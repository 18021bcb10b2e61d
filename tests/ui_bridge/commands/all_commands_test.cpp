// A movie that calls every listed command once, run by the host: every call
// reaches a registered handler (an unregistered name would answer -1).
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "tests/support/device_root.h"
#include "tests/support/stand_in_movie.h"
#include "tools/swf_write.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

TEST_F(DeviceRootTest, TheAllCommandsMovieReachesEveryHandler)
{
    std::ifstream names(KQ_SOURCE_DIR "/tests/ui_bridge/commands/fsc2_command_names.txt");
    std::string script;
    int listed = 0;
    for (std::string table, name; names >> table >> name; ++listed)
        script += "on start: fsc2 " + name + " 1 var" + std::to_string(listed) + "\n" +
                  "on start: expect result == 0\n";
    ASSERT_EQ(listed, 263);
    swf_write_options options;
    options.compressed = true;
    root.write("/nand2/all.swf", swf_write_movie(script, options));
    std::string trace = root.dir() + "/trace.jsonl";
    setenv("KQ_SWF_TRACE", trace.c_str(), 1);
    ui_host_start();
    ASSERT_EQ(Play_Buffer_Flash("/nand2/all.swf"), 0);
    TimerProc(SIGALRM);
    ui_host_stop();
    std::set<std::string> reached;
    int passed = 0;
    for (const std::string& line : swf_trace_lines(trace)) {
        if (line.rfind("{\"fsc2\":\"", 0) == 0 && line.find("\"result\":0") != std::string::npos)
            reached.insert(line.substr(9, line.find('"', 9) - 9));
        passed += line.find("\"check\":\"PASS\"") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(reached.size(), 263u);
    EXPECT_EQ(passed, 263);
}
