// Whole-sentence conversion: the input split into clauses of at most ten
// units, each converted best-only, keeping for every input position the best
// chain of clauses that ends there.
#include "ft/ftj/ftj_convert.h"

#include "ft/ft_wcs.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kLongestClause = 10;
constexpr int kClauseCost = 1000;
constexpr int kPrune = 400;

void put_units(uint16_t (&dst)[KBJ_TEXT_UNITS], const uint16_t* src, int n)
{
    std::memset(dst, 0, sizeof(dst));
    std::memcpy(dst, src, sizeof(uint16_t) * static_cast<size_t>(n));
}

// Path p extended by clause c (p null for a first clause). false when the
// chain's text would not fit a candidate: the extension is refused.
bool extend(const kbj_sentence_info* p, const kbj_cand_info& c, int cost, kbj_sentence_info* out)
{
    uint32_t word_units = ft_wcslen(c.word), reading_units = ft_wcslen(c.reading);
    kbj_sentence_info next;
    std::memset(&next, 0, sizeof(next));
    kbj_clause_info clause{};
    if (p == nullptr) {
        next.whole = c;
        next.whole.reserved = 0;
    } else {
        if (ft_wcslen(p->whole.word) + word_units > FTJ_TEXT_MAX ||
            ft_wcslen(p->whole.reading) + reading_units > FTJ_TEXT_MAX || p->clause_count >= KBJ_SENTENCE_CLAUSES)
            return false;
        next = *p;
        ft_wcscat(next.whole.word, c.word);
        ft_wcscat(next.whole.reading, c.reading);
        next.whole.rpos = c.rpos;
        const kbj_clause_info& last = p->clauses[p->clause_count - 1];
        clause.word_start = static_cast<uint8_t>(last.word_start + last.word_len);
        clause.reading_start = static_cast<uint8_t>(last.reading_start + last.reading_len);
    }
    clause.word_len = static_cast<uint8_t>(word_units);
    clause.reading_len = static_cast<uint8_t>(reading_units);
    clause.lpos = c.lpos;
    clause.rpos = c.rpos;
    clause.freq = c.freq;
    next.clauses[next.clause_count++] = clause;
    next.whole.freq = cost;
    *out = next;
    return true;
}

// Whether, inside a sentence, a clause whose first word has left part of
// speech l may follow one that ends in right part of speech r. A clause is
// otherwise connected only to what follows it (pos_follow_inner,
// pos_follow_last), never to the clause before it; this departure holds it
// to that clause too where the rule dictionary connects l to some right part
// of speech at all. The shipped image gives its clause heads such classes, so
// that a form of する begins no clause after a noun that does not take it
// (山|する). A left part of speech the rule connects to nothing follows any
// clause, as before.
bool may_follow(ftj_task* task, int r, int l)
{
    if (isConnect(task->work, r, l))
        return true;
    for (int x = 1, n = getNumberOfRightPOS(task->work); x <= n; ++x)
        if (isConnect(task->work, x, l))
            return false;
    return true;
}

// The candidate of the stretch in the clause query after path p (null at the
// sentence's start): its best conversion; where that may not follow p, the
// best of all its conversions that may, else its kana (the default candidate)
// if that may. Null when none may: the stretch does not extend p.
int clause_after(ftj_task* task, const kbj_sentence_info* p, const int32_t* follow, const kbj_cand_info** out)
{
    *out = nullptr;
    int r = ftj_exact_query(task, &task->clause_query, follow, 1, 0);
    if (r != 0)
        return r;
    const kbj_cand_info* c = &task->cand_list[0];
    if (task->cand_count == 0) {
        ftj_gen_default_cand(task, task->clause_query.input, &task->default_cand);
        c = &task->default_cand;
    }
    if (p == nullptr || may_follow(task, p->whole.rpos, c->lpos)) {
        *out = c;
        return 0;
    }
    // Every conversion of the stretch as the clause conversion lists them,
    // not the query's list: that keeps one conversion of each text, the
    // higher, so that a text of two heads (目を of the suffix 目 and of the
    // noun 目) stood for the one that may not follow p (子供から|目を).
    task->cand_count = 0;
    if (ft_link* all = ftj_single_clause_convert(task, task->clause_query.input, follow, 1)) {
        const ftj_link_cand* best = nullptr;
        for (const ft_node* n = all->head; n != nullptr; n = n->next) {
            const auto* e = static_cast<const ftj_link_cand*>(n->value);
            if ((best == nullptr || e->freq > best->freq) && may_follow(task, p->whole.rpos, e->lpos))
                best = e;
        }
        if (best != nullptr) {
            ftj_cand_from_link(best, &task->cand_list[0]);
            task->cand_count = 1;
        }
        ft_link_destroy(all);
        if (task->cand_count == 1) {
            *out = &task->cand_list[0];
            return 0;
        }
    }
    ftj_gen_default_cand(task, task->clause_query.input, &task->default_cand);
    if (may_follow(task, p->whole.rpos, task->default_cand.lpos))
        *out = &task->default_cand;
    return 0;
}

int convert(ftj_task* task, const kbj_query_info* query, kbj_result_info* result)
{
    const int n = static_cast<int>(ft_wcslen(query->input));
    std::memset(task->paths, 0, sizeof(task->paths));
    task->clause_query = *query;
    for (int s = 0; s < n; ++s) {
        const kbj_sentence_info* p = s > 0 ? &task->paths[s - 1] : nullptr;
        if (p != nullptr && p->clause_count == 0)
            continue;
        int prev = p != nullptr ? p->whole.freq : 0;
        for (int e = std::min(n, s + kLongestClause); e > s; --e) {
            kbj_sentence_info* t = &task->paths[e - 1];
            if (t->clause_count != 0 && t->whole.freq > prev - kPrune)
                break;
            put_units(task->clause_query.input, query->input + s, e - s);
            const int32_t* follow = e == n ? task->pos_follow_last : task->pos_follow_inner;
            const kbj_cand_info* c = nullptr;
            int r = clause_after(task, p, follow, &c);
            if (r != 0)
                return r;
            if (c == nullptr)
                continue;
            kbj_cand_info clause = *c;
            put_units(clause.reading, query->input + s, e - s);
            int cost = prev + clause.freq - kClauseCost;
            if (t->clause_count == 0 || t->whole.freq < cost)
                extend(p, clause, cost, t);
        }
    }
    const kbj_sentence_info& whole = task->paths[n - 1];
    if (whole.clause_count == 0) {
        // A refused extension left the end unreached: no sentence, no page.
        task->cand_count = 0;
        return 0;
    }
    result->sentence = whole;
    put_units(task->clause_query.input, query->input, whole.clauses[0].reading_len);
    return ftj_exact_query(task, &task->clause_query, task->pos_follow_single, 1, 1);
}

}  // namespace

int ftj_sentence_query(ftj_task* task, const kbj_query_info* query, kbj_result_info* result)
{
    int r = convert(task, query, result);
    ft_hash_clear(task->pattern_cache);
    ft_hash_clear(task->word_cache_all);
    ft_hash_clear(task->word_cache_best);
    return r;
}
