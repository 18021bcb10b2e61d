// Frame buffer: what the control core calls so far. Interim
// (text/screen/display_interim.cpp) until the frame buffer module is built.
#pragma once

// Opens and maps the frame buffer (start-up step).
void init_display();

// 1 when previous plus duration (microseconds) lies strictly before now, else
// 0; 0 for a negative duration. Times are seconds and microseconds.
int check_if_duration_has_passed(long now_sec, long now_usec, long prev_sec, long prev_usec, long duration_us);
