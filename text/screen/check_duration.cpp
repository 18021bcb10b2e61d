#include "text/screen/display.h"

int check_if_duration_has_passed(long now_sec, long now_usec, long prev_sec, long prev_usec, long duration_us)
{
    if (duration_us < 0)
        return 0;
    // In 64 bits: seconds times a million overflow a 32-bit long.
    long long now = static_cast<long long>(now_sec) * 1000000LL + now_usec;
    long long due = static_cast<long long>(prev_sec) * 1000000LL + prev_usec + duration_us;
    return due < now ? 1 : 0;
}
