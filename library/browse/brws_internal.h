// What the browser's two sources share: the state's bounds, the file
// database's entries as the browser reads them, and its "[%s]" lines.
#pragma once

#include "library/browse/brws.h"

struct entry_info;

// "[func]text\n" on standard output.
void brws_note(const char* func, const char* text);

// The entry of a file-database db_index; null for an invalid or virtual
// index or a missing slot.
const entry_info* brws_entry(int db_index);
// 1 when the entry's file or folder exists on its storage.
int brws_exists_on_storage(int db_index);

// The current step, within the arrays.
int brws_step();
// mTotalNum of the current step.
int brws_current_count();
// 1 when the position lies in the current list.
int brws_in_current_list(int position);
