// The settings commands' tests: each row is one call through the registry
// (name and arguments) with what must follow from it: the result, the
// variables the movie got, a value of the store, the scenario messages
// queued, the keys sent to the movie, and the lines printed.
#pragma once

#include "tests/support/codec_mixer.h"
#include "tests/support/device_root.h"
#include "tests/support/ui_keys.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct command_row {
    const char* name;
    std::vector<std::string> args;
    int result;
    std::vector<std::string> variables = {};  // "name=text"
    // Read afterwards, and its value.
    std::function<int()> store = {};
    int stored = 0;
    std::vector<std::string> messages = {};  // "message ID (N)"
    std::vector<std::string> keys = {};      // "F3", "F12", ...
    std::string printed = "";
    // The state the row starts from.
    std::function<void()> before = {};
};

// A fresh root with the board's files and the code-page tables, the DAC's
// mixer open, default settings, the scenario queue (not run), the command tables, and a movie
// that logs the keys and variables it gets.
class SettingCommandTest : public DeviceRootTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs the row and checks all it lists; the row's own name in each failure.
    void run(const command_row& row);
    void run_all(const std::vector<command_row>& rows);
    // The call alone: its result.
    int call(const char* name, std::vector<std::string> args);

    std::unique_ptr<OpenCodec> codec;
    std::unique_ptr<UiKeyWatch> movie;
};
