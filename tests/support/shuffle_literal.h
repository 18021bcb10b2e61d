// The AI shuffle as the player first made it, for the tests and the play-list
// benchmark to compare with: a bubble sort of the random order that reads the
// preference setting at every comparison, and a weighted draw that walks the
// list from its start for every position, with a 32-bit running sum. Both are
// quadratic. It works on the play list's globals like the real one; a
// position the draw writes nothing for is -1.
#pragma once

// The whole AI shuffle of the play list in force (uiPlayFileList, gPLMusicVideoCount).
void shuffle_literal_make_ai();
