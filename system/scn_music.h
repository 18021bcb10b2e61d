// Music scenario: play requests, transport, playback callbacks.
#pragma once

#include <atomic>

// Origin of the current play: 0 automatic next, 1 next by key, 2 previous,
// 3 an item chosen (browser or play-list index), 4 the current item again,
// 5 none yet.
extern std::atomic<int> playOrigin;

int SCN_MUSIC_get_play_origin();
