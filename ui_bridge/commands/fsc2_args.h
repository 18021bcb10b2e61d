// Reading the arguments of the movies' commands: numbers as the movies send
// them (base 10, leading blanks skipped, trailing characters ignored, a
// non-number 0), and the commands whose one argument packs several values.
#pragma once

#include "library/lyrics/lyrics_process.h"

#include <vector>

// Argument i as a number; values beyond int are held to its range.
// The caller has checked that argument i exists.
int fsc2_arg_int(char** argv, int i);

// The lyrics layout "x|y|...|highlight colour": nine values in the field
// order of LyricsConfig, each a run of decimal digits (none reads as 0) that
// ends at a '|' or at the end of the text. 0 with all nine in *config; -1
// (config untouched) for a null text, a text that ends before the ninth
// value, any other character after a value's digits, or a value beyond int.
int fsc2_parse_lyrics_config(const char* text, LyricsConfig* config);

// The list indexes of a selection, "3,5,12" ("EtcBrwDeleteSelection",
// "EtcBrwAddFavoriteSong"): each number is the run of characters up to the
// next ',' or the end, at most 9 of them, read as strtol reads it. The runs
// are counted before anything is kept, so that the list is as long as the
// text, never as the count alone says. 0 with the numbers in *indexes when
// the text holds exactly `count` of them; -1 (indexes untouched) for a count
// below 1, a null text, a longer run, or another number of numbers.
int fsc2_parse_index_list(const char* text, int count, std::vector<int>* indexes);

// Play times for the movie: ms to whole seconds, the nearest (half up).
int fsc2_seconds_of_ms(int ms);
