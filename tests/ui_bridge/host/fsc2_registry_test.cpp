// The fscommand2 registry: the 263 names against a list taken from the
// command tables' descriptions (not from our tables), dispatch and refusals.
#include "ui_bridge/host/fsc2_registry.h"

#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/stand_in_movie.h"
#include "ui_bridge/host/flash_host.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

struct listed_command {
    std::string table, name;
};

// Reads pairs of table and name separated by white space. A file that cannot be opened gives an
// empty list, which the caller's check for 263 entries catches.
std::vector<listed_command> listed_commands()
{
    std::ifstream in(KQ_SOURCE_DIR "/tests/ui_bridge/commands/fsc2_command_names.txt");
    std::vector<listed_command> out;
    for (std::string table, name; in >> table >> name;)
        out.push_back({table, name});
    return out;
}

// The two handlers differ only in their answer, so the result of a dispatch tells which of them
// ran.
int first_handler(int, char**) { return 11; }
int second_handler(int, char**) { return 22; }

}  // namespace

// The commands have their own tests; here they only have to be registered.
TEST(Fsc2Registry, EveryListedNameReachesItsHandlerWithItsArguments)
{
    // The handlers really run in the loop below, so they get a device root of their own to work
    // on.
    DeviceRoot root;
    ASSERT_EQ(Init_FSC2_Handlers(), 0);
    std::vector<listed_command> commands = listed_commands();
    ASSERT_EQ(commands.size(), 263u);
    for (const listed_command& c : commands) {
        // Writable arrays, made anew for each command: a handler that changed its arguments could
        // not affect the next one. The null ends the list after the two arguments counted.
        char a[] = "7", b[] = "title";
        char* argv[] = {a, b, nullptr};
        const fsc2_handler_entry* entry = Find_FSC2_Handler(c.name.c_str());
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_STREQ(entry->name, c.name.c_str());
        EXPECT_NE(entry->handler, nullptr) << c.name;
        // Reached with two arguments; what it answers is tested with its table.
        Flash_FSC2_Handler(c.name.c_str(), 2, argv);
    }
    Destroy_FSC2_Handlers();
    EXPECT_EQ(Find_FSC2_Handler("KeyAudPlay"), nullptr);
    EXPECT_EQ(Flash_FSC2_Handler("KeyAudPlay", 0, nullptr), -1) << "gone with the registry";
}

TEST(Fsc2Registry, UnknownWrongCaseAndOverlongNamesAnswerMinusOneAndRecordNothing)
{
    ASSERT_EQ(Init_FSC2_Handlers(), 0);
    // Names are compared exactly, including case. The last one is 10 + 22 = 32 characters, one
    // more than the longest allowed, and begins with a real name, so cutting or trimming it must
    // not lead to that command.
    const std::string names[] = {"keyaudplay", "KeyAudPlayX", "", std::string(40, 'K'),
                                 std::string("KeyAudPlay") + std::string(22, ' ')};
    for (const std::string& name : names) {
        EXPECT_EQ(Flash_FSC2_Handler(name.c_str(), 0, nullptr), -1) << name;
        EXPECT_EQ(Find_FSC2_Handler(name.c_str()), nullptr) << name;
    }
    EXPECT_EQ(Flash_FSC2_Handler(nullptr, 0, nullptr), -1);
}

TEST(Fsc2Registry, TheFirstRegistrationOfANameStays)
{
    EXPECT_EQ(Register_FSC2_Handler({"ZzTest", first_handler}), 0);
    // Registering a name again also answers 0, so the caller cannot tell that the earlier handler
    // was kept; only the dispatch below shows it.
    EXPECT_EQ(Register_FSC2_Handler({"ZzTest", second_handler}), 0);
    // An entry without a handler is accepted, but calling it answers -1, the same as an unknown
    // name.
    EXPECT_EQ(Register_FSC2_Handler({"ZzNoHandler", nullptr}), 0);
    EXPECT_EQ(Flash_FSC2_Handler("ZzTest", 0, nullptr), 11);
    EXPECT_EQ(Flash_FSC2_Handler("ZzNoHandler", 0, nullptr), -1);
    // Value-initialised, so the name is still terminated by a zero after 31 characters are copied
    // without one.
    fsc2_handler_entry longest{};
    std::string name(31, 'L');
    std::copy(name.begin(), name.end(), longest.name);
    longest.handler = second_handler;
    EXPECT_EQ(Register_FSC2_Handler(longest), 0);
    EXPECT_EQ(Flash_FSC2_Handler(name.c_str(), 0, nullptr), 22) << "31 characters is the longest name";
    Destroy_FSC2_Handlers();
}

TEST(Fsc2Registry, MovieVariablesNeedAnEngineAndRefuseOverlongTexts)
{
    int result = 0;
    // With no engine the answer is -1, distinct from the -2 that refused texts get further down.
    EXPECT_EQ(captured_stdout([&] { result = SCN_FLASH_set_value("title", "x", nullptr); }),
              "[SCN_FLASH_set_value] ERROR - Flash is not set!\n");
    EXPECT_EQ(result, -1);
    DeviceRoot root;
    // Declared after the root it plays from, so it is destroyed first.
    StandInMovie movie(root);
    ASSERT_TRUE(movie.running());
    EXPECT_EQ(SCN_FLASH_set_value("title", "first", nullptr), 0);
    // The limit lies between the two long texts: 65535 characters are accepted below, 70000 are
    // refused.
    std::string long_text(70000, 'a');
    EXPECT_EQ(SCN_FLASH_set_value("title", long_text.c_str(), nullptr), -2);
    EXPECT_EQ(SCN_FLASH_set_value(nullptr, "x", nullptr), -2);
    EXPECT_EQ(SCN_FLASH_set_value("title", nullptr, nullptr), -2);
    EXPECT_EQ(SCN_FLASH_set_value("title", std::string(65535, 'b').c_str(), nullptr), 0);
    std::vector<std::string> sets = movie.variables_set();
    // Of the five calls made with the movie running only two reached it, the short text and the
    // one of 65535 characters.
    ASSERT_EQ(sets.size(), 2u) << "refused texts leave the variable as it was";
    EXPECT_EQ(sets[0], "title=first");
}
