// Host tools, tests and benchmarks stand in for the browser's choice with
// these: the device root's library is built as the player builds it, then
// the music play list is set to given files (or virtual tracks) in their
// order, as a play from the browser leaves it.
#pragma once

#include <string>
#include <vector>

// Opens the tag database as the player's start-up opens it, before any
// build: the build's tag scan writes into it (and links the listening
// history to the files), and without it every tag call fails. 0, or -1.
int play_list_open_tag_database();
// Builds the library of the root's storages ("/nand2", and "/sd" when the
// root has it) with the library build thread, every storage scanned: file
// databases, the music list, track lists, and with the tag database open
// the tag scan, which also links the listening history to the files. 0, or
// -1 with a line on standard error.
int play_list_build_library();
// The library for a play of these files: the one an earlier build saved on
// the root, loaded without the build thread's waits, when it holds every
// file with its present size and time and its tags need no scan; otherwise
// built as play_list_build_library builds it, but an empty "/sd" folder is
// no storage to build. The same results.
int play_list_load_library(const std::vector<std::string>& device_paths);

// The db_index of a player path in the built library; 0 when it has none.
int play_list_db_index(const std::string& device_path);
// The db_index of track `number` (from 0) of the track list whose source is
// the file (a cue sheet, an M3U list, an SACD image, or an audio file with
// a sheet inside); 0 when there is none.
int play_list_track_db_index(const std::string& source_path, int number);

// Makes the music play list of these db_index values in this order with
// position 0; with the shuffle setting on, a new order that begins with the
// first. The length.
int play_list_set(const std::vector<int>& db_indexes);
// The same for the files' db_index values: the length, or -1 (nothing set)
// with "NAME: not found under KQ_ROOT=DIR" on standard error for a path the
// library does not hold.
int play_list_of_files(const std::vector<std::string>& device_paths);
