/*
 * Runs UI commands from a table and compares what each one leaves behind: its result, the movie's
 * variables, the stored setting, the scenario messages, the keys and the printed text. SetUp
 * brings up the files, codec, settings, message queue and handlers before the movie that depends
 * on them, and TearDown removes the movie first. Leftover messages, keys and variables are
 * discarded before each call, so a row is judged by its own effects. The runner resets no settings
 * between rows, so their order can matter.
 */
#include "tests/ui_bridge/commands/setting_command_rows.h"

#include "system/base/message_queue.h"
#include "system/settings/setting.h"
#include "tests/support/board_files.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/codec_mixer.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/scenario_messages.h"
#include "ui_bridge/host/fsc2_registry.h"

void SettingCommandTest::SetUp()
{
    ASSERT_TRUE(install_board_files(root));
    ASSERT_TRUE(install_codepage_tables(root));
    // Effect and headphone-mode changes set the volume again.
    codec = std::make_unique<OpenCodec>();
    ASSERT_TRUE(codec->ok());
    setting_Initialize();
    setting_SetDisplayLanguage(0, 0);
    ASSERT_EQ(SCN_Message_Queue_Init(), 0);
    ASSERT_EQ(Init_FSC2_Handlers(), 0);
    movie = std::make_unique<UiKeyWatch>(root);
    ASSERT_TRUE(movie->movie().running());
}

void SettingCommandTest::TearDown()
{
    movie.reset();
    codec.reset();
    take_scenario_messages();
    SCN_Message_Queue_Destroy();
    Destroy_FSC2_Handlers();
}

int SettingCommandTest::call(const char* name, std::vector<std::string> args)
{
    // The handler takes writable strings, so the pointers go into this function's own copy of the
    // arguments.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The closing null is not counted: two arguments give a count of 2 and three pointers.
    argv.push_back(nullptr);
    return Flash_FSC2_Handler(name, static_cast<int>(args.size()), argv.data());
}

void SettingCommandTest::run(const command_row& row)
{
    std::string label = row.name;
    for (const std::string& a : row.args)
        label += " " + a;
    SCOPED_TRACE(label);
    if (row.before)
        row.before();
    // Emptied after before() has run, so what the preparation sent is not counted as the
    // command's.
    take_scenario_messages();
    movie->sent();
    movie->movie().variables_set();
    int result = 0;
    std::string output = captured_stdout([&] { result = call(row.name, row.args); });
    // The movie's own lines (the keys it logs) are not the player's.
    std::string printed;
    for (size_t at = 0, end; at < output.size(); at = end) {
        end = output.find('\n', at);
        // A last line without a newline runs to the end of the output.
        end = end == std::string::npos ? output.size() : end + 1;
        if (output.compare(at, 8, "[TRACE] ") != 0)
            printed += output.substr(at, end - at);
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(movie->movie().variables_set(), row.variables);
    if (row.store) {
        EXPECT_EQ(row.store(), row.stored);
    }
    EXPECT_EQ(take_scenario_messages(), row.messages);
    EXPECT_EQ(movie->sent(), row.keys);
    EXPECT_EQ(printed, row.printed);
}

void SettingCommandTest::run_all(const std::vector<command_row>& rows)
{
    for (const command_row& row : rows)
        run(row);
}
