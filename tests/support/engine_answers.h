// The engine's calls up to the scenario that its tests check: the answers to
// a seek and to the A-B commands, the end of a track and the lyrics' start.
// watch_engine_answers() registers the engine's hook record as the scenario
// fills it (SCN_HOOKS_engine), with these entries noting each call and its
// arguments before the scenario's own function runs; call it before the
// engine starts. The record stays registered.
#pragma once

#include <string>
#include <vector>

void watch_engine_answers();
// The argument texts of one entry's calls so far, oldest first: "802" for
// SCN_MUSIC_seek_callback(802), "803, -1" for an A-B answer, "" for
// SCN_MUSIC_eof_callback(), "PATH, TYPE" for SCN_LYRICS_start.
std::vector<std::string> engine_answers(const std::string& entry);
// True when the entry has been called with these arguments.
bool engine_answered(const std::string& entry, const std::string& arguments);
void clear_engine_answers();
