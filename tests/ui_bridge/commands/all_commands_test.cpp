// A movie that calls every listed command once, run by the host: every name
// is registered and every call reaches the engine's host with the movie's
// arguments, as the UI engine's trace shows. What the commands answer is
// checked by their tables' tests.
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "tests/support/device_root.h"
#include "tests/support/stand_in_movie.h"
#include "tools/swf_write.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>

TEST_F(DeviceRootTest, TheAllCommandsMovieReachesEveryHandler)
{
    std::ifstream names(KQ_SOURCE_DIR "/tests/ui_bridge/commands/fsc2_command_names.txt");
    std::string script;
    int listed = 0;
    std::vector<std::string> listed_names;
    for (std::string table, name; names >> table >> name; ++listed) {
        script += "on start: fsc2 " + name + " 1 var" + std::to_string(listed) + "\n";
        listed_names.push_back(name);
    }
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
    std::map<std::string, std::string> traced;
    for (const std::string& line : swf_trace_lines(trace))
        if (line.rfind("{\"fsc2\":\"", 0) == 0)
            traced[line.substr(9, line.find('"', 9) - 9)] = line;
    EXPECT_EQ(traced.size(), 263u);
    for (size_t i = 0; i < listed_names.size(); ++i) {
        const std::string& name = listed_names[i];
        EXPECT_NE(Find_FSC2_Handler(name.c_str()), nullptr) << name;
        EXPECT_NE(traced[name].find("\"args\":[\"1\",\"var" + std::to_string(i) + "\"]"), std::string::npos)
            << name << ": " << traced[name];
    }
}
