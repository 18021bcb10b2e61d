// Text that reads as a whole number.
#pragma once

// 1 for an optional sign followed by one or more decimal digits, else 0.
int isnumber(const char* text);
