// Learning what the user chose: the link phrases between the chosen
// candidates, and the word they make together, or the parts of a chosen
// whole-sentence candidate, which only the sentence conversion can give. It
// lies above the user dictionary and the sentence conversion, which call
// each other only through the collection.
#pragma once

#include "ft/ftc/kbc_api.h"

struct ftc_task;

int ftc_udb_commit_cands(ftc_task* task, int mode, kbc_cands_info* chosen);
