/*
 * Teaches the user dictionary from the candidates chosen one after the other. Neighbours are first
 * recorded as linked pairs; then either the last candidate splits into sentence parts, which are
 * linked in turn, or all the candidates are joined into one word of at most eight characters. The
 * links are written before the word is checked, so a later failure leaves them in place.
 */
#include "ft/ftc/ftc_udb_commit.h"

#include "ft/ftc/ftc_sentence.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_udb.h"
#include "ft/ftc/ftc_word.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxParts = 32;

}  // namespace

int ftc_udb_commit_cands(ftc_task* task, int mode, kbc_cands_info* chosen)
{
    if (chosen == nullptr || chosen->count < 1 || chosen->count > KBC_PAGE_CANDS)
        return KB_ERR_BAD_ARG;
    const uint32_t count = chosen->count;
    ftc_sentence_part parts[kMaxParts];
    std::memset(parts, 0, sizeof(parts));
    int split = ftc_sentence_split_choise(task, &chosen->cands[count - 1], parts);
    // A result that is negative or too large is treated as no split, and the choice is then learnt
    // as an ordinary word.
    if (split < 0 || static_cast<uint32_t>(split) > kMaxParts)
        split = 0;

    // Links between neighbours; a split last candidate joins by its first part.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        // With three candidates and a last one split in two, the pairs are first and second,
        // second and part one, then part one and part two.
        const uint16_t* second = (split > 0 && i + 2 == count) ? parts[0].text : chosen->cands[i + 1].text;
        if (ftc_udb_commit_link_phrases(task, chosen->cands[i].text, second) != 0)
            return KB_ERR_FAIL;
    }
    if (split > 0) {
        for (int j = 0; j + 1 < split; ++j)
            if (ftc_udb_commit_link_phrases(task, parts[j].text, parts[j + 1].text) != 0)
                return KB_ERR_FAIL;
        // A sentence is learnt as links between its parts, not as a word.
        return KB_OK;
    }

    uint16_t text[FTC_UDB_MAX_CHARS + 1] = {};
    uint16_t indexes[FTC_UDB_MAX_CHARS] = {};
    uint8_t readings[FTC_UDB_MAX_CHARS] = {};
    uint32_t total = 0;
    for (uint32_t c = 0; c < count; ++c) {
        const kbc_cand_info& cand = chosen->cands[c];
        uint32_t n = ftc_udb_text_units(cand.text, 31);
        // The limit holds for the joined word: five characters and then four make nine and fail.
        if (n < 1 || n > FTC_UDB_MAX_CHARS || total + n > FTC_UDB_MAX_CHARS)
            return KB_ERR_FAIL;
        // Indexes that still agree with the text are used as they are; otherwise each character is
        // looked up again from the keys typed for it.
        if (ftc_word_cmp_codes_indexes(task, cand.text, cand.word_indexes, static_cast<int>(n))) {
            for (uint32_t k = 0; k < n; ++k) {
                indexes[total + k] = cand.word_indexes[k];
                readings[total + k] = static_cast<uint8_t>(ftc_word_get_crc(task, cand.word_indexes[k]));
            }
        } else {
            uint32_t encode_len = ftc_udb_text_units(cand.encode, 32);
            if (encode_len == 0)
                return KB_ERR_BAD_ARG;
            uint32_t at = 0;
            for (uint32_t k = 0; k < n; ++k) {
                uint32_t keys = cand.key_counts[k];
                if (keys < 1 || keys > 31 || at + keys > encode_len)
                    return KB_ERR_BAD_ARG;
                uint16_t letters[32] = {};
                // A separator counts among its character's keys but ends the letters: "ni'hao"
                // with counts 3 and 3 gives "ni", then "hao" from position 3. At most 31 keys are
                // taken, so the letters stay terminated.
                for (uint32_t i = 0; i < keys && cand.encode[at + i] != '\''; ++i)
                    letters[i] = cand.encode[at + i];
                uint8_t check = 0;
                int w = ftc_word_get_index_match(task, mode, cand.text[k], letters, &check);
                if (w < 0)
                    return KB_ERR_BAD_ARG;
                // The reading byte is 0 for a character's first reading, the same rule the other
                // branch gets from its lookup.
                indexes[total + k] = static_cast<uint16_t>(w);
                readings[total + k] = check;
                at += keys;
            }
        }
        for (uint32_t k = 0; k < n; ++k)
            text[total + k] = cand.text[k];
        total += n;
    }
    return ftc_udb_commit_indexes(task, text, indexes, readings, FT_UDB_COMMIT_DEFAULT);
}
