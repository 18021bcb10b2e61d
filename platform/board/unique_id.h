// The board's unique identifier: a text that names this device, the first
// line of "/proc/kq_unique_id".
#pragma once

#include <string>

// The identifier. When the board gives none, 32 hex digits are made once
// from the kernel's random source and kept there, so the text stays the
// same over every later start. Empty only when nothing can be read or made.
std::string kq_board_unique_id();
