// Shell commands of the board image ("poweroff", "echo mem > /sys/power/state",
// the USB gadget scripts, module loading and "lsmod | grep -q" checks, writes
// into sysfs files). Every shell command of the player goes through here.
#pragma once

// Runs one command; its exit status (0 success), or -1 when it cannot run.
// With KQ_BOARD_TRACE set in the environment each command is also printed
// as "[board] command (status)".
int kq_board_shell(const char* command);
