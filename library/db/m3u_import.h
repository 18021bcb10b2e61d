// Extended M3U lists as track lists: each "#EXTINF" entry becomes a track of
// a disc record, as the cue-sheet parser makes them, with the entry's title
// as its CD-TEXT TITLE and its path as its FILE name. Start and length stay
// 0, so every track plays its whole file. Lines end with CR LF or LF; the
// last path line may end with the text.
//
// Runs on the library build thread only: the parser keeps the list being
// built in module state, so it is not reentrant. It assembles its texts in
// bytes of its own, not in the UI tick's scratch buffers.
#pragma once

struct cue_cd;

// Parses size bytes of UTF-8 text of a list on a storage (0 internal, 1 SD
// card), whose root is put in front of paths that begin with '/'. Never
// null: a text without the "#EXTM3U" header, or shorter than 8 bytes, gives
// a disc without tracks. The caller owns the disc.
cue_cd* KQ_M3U_parse_string(const char* text, int size, int storage);

// The title of an entry without one: the part of the first `length` bytes of
// the path after its last '/' or '\', up to its last '.'. Valid until the
// calling thread's next call.
const char* get_title_from_filename(const char* path, int length);

// Diagnostic: parses at most 20000 bytes of M3U_TEST_FILE as a list of the
// internal storage and prints the disc.
constexpr const char* M3U_TEST_FILE = "/nand2/m3u_test.m3u";
void print_m3u();
