// What the scenario layer was asked to do: takes every message queued on the
// scenario queue (without running it) as "message ID" or "message ID (N)",
// N the first int of its data.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> take_scenario_messages();
