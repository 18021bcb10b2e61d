// What an action prints on standard output.
#pragma once

#include <functional>
#include <string>

std::string captured_stdout(const std::function<void()>& action);
