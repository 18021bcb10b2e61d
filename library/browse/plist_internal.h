// What the play list's sources share: the hooks, the lock's guard and the
// small look-ups every operation makes. Callers hold plist_lock.
#pragma once

#include "library/browse/plist.h"
#include "library/browse/plist_state.h"

#include "system/base/lock_holder.h"

#include <mutex>

extern plist_hooks g_plist_hooks;

using plist_guard = std::lock_guard<kq_recursive_mutex>;

// The length, within the list's capacity.
int plist_length();
// 1 when the music shuffle setting is on.
int plist_music_shuffle();
// The list index of a position (through the order when shuffle is 1), or
// -1 when the position or the order's entry lies outside the list.
int plist_list_index(int pl_index, int shuffle);
// The db_index at a position, or -1 outside the list.
int plist_item_at(int pl_index, int shuffle);
// The db_index into its outputs: 0, or -1 when its path or name cannot be had.
int plist_resolve(int db_index, int* db_index_out, char* path, char* name);
// The current music item as PLIST_get_current_item(0) finds it: its
// position (its db_index into *db_index), or -1.
int plist_current_music_item(int* db_index);
// Sets the tag database's play cursor to the list index of a position, when
// the recorded category is a tag category.
void plist_follow_tag_cursor(int pl_index, int shuffle);
// The first position (through the order when shuffle is 1) holding the
// db_index, -1 when none; the occurrence-th such position when occurrence
// is above 0.
int plist_find(int db_index, int shuffle, int occurrence);
