// For the tests only: the instance behind a Chinese handle and the engine's
// internal functions, so that a test can read the converted input, the
// candidate list and the fuzzy table, or set sentence_mode.
#pragma once

#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/ftc_interim.h"
#include "ft/ftc/ftc_stroke.h"
#include "ft/ftc/ftc_cangjie.h"
#include "ft/ftc/ftc_wubi.h"
#include "ft/ftc/ftc_udb_cand.h"
#include "ft/ftc/ftc_udb.h"
#include "ft/ftc/ftc_pinyin_phrase.h"
#include "ft/ftc/ftc_pinyin_assists.h"
#include "ft/ftc/ftc_phrase.h"
#include "ft/ftc/ftc_pinyin.h"
#include "ft/ftc/ftc_pinyin_word.h"
#include "ft/ftc/ftc_query.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"

inline ftc_task* ftc_internal_task(kb_handle handle)
{
    return ftc_task_of(handle);
}
