// Control of the host's shell-command stand-in for tests. On the host no shell
// is started: each command is recorded and its effect emulated under KQ_ROOT.
#pragma once

#include <string>
#include <vector>

// Every command run so far, oldest first.
std::vector<std::string> kq_board_shell_history();
void kq_board_shell_clear();
// Marks a kernel module loaded or not, as "lsmod | grep -q" will answer.
void kq_board_shell_set_module(const std::string& name, bool loaded);
bool kq_board_shell_module_loaded(const std::string& name);
