// What the parsers call besides the stream: the picture list, the picture
// rule, number texts and the "[MDP]" notes. Kept apart from the parser table,
// which names every parser, so that the parsers' calls lead down to here and
// never back up to the table.
#include "library/metadata/mdp_metadata.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void mdp_note(const char* function, int line, const char* fmt, ...)
{
    std::printf("[MDP] (%s:%04d) ", function, line);
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
}

int mdp_audio_add_albumart(mdp_audio_metadata* audio, mdp_picture_entry* pte)
{
    if (audio == nullptr) {
        MDP_NULL_ARGUMENT("audio");
        return MDP_RESULT_MISSING_ARGUMENT;
    }
    if (pte == nullptr) {
        MDP_NULL_ARGUMENT("pte");
        return MDP_RESULT_MISSING_ARGUMENT;
    }
    pte->next = nullptr;
    mdp_picture_entry** tail = &audio->picture_tree;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = pte;
    audio->picture_count++;
    if (pte->data != nullptr)
        audio->picture_total_size += pte->image_size;
    return MDP_RESULT_SUCCESS;
}

void mdp_free_picture_tree(mdp_picture_entry* first)
{
    while (first != nullptr) {
        mdp_picture_entry* next = first->next;
        std::free(first->data);
        std::free(first);
        first = next;
    }
}

bool mdp_picture_wanted(const mdp_parse_context* context)
{
    const mdp_audio_metadata* audio = context->metadata;
    if (!(context->flags & MDP_READ_PICTURE))
        return false;
    if (!(context->flags & MDP_READ_ALL_PICTURES) && audio->picture_tree != nullptr)
        return false;
    return audio->picture_total_size < MDP_PICTURE_MEMORY_LIMIT;
}

uint64_t mdp_leading_number(const char* text, size_t size)
{
    uint64_t value = 0;
    int digits = 0;
    for (size_t i = 0; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        // 18 digits always fit 64 bits.
        if (digits < 18)
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        ++digits;
    }
    return value;
}

int32_t mdp_year_from_number(uint64_t value)
{
    while (value > 9999)
        value /= 10;
    return static_cast<int32_t>(value);
}
