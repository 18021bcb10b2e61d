// Interim candidate pages (replaced by "Japanese engine and keypad:
// predictions, clause and sentence conversion"): no pages, and each rebuild
// noted with its engine kana.
#include "keypad/Hiragana.h"

#include "ft/ft_interim.h"

#include <cstring>

void MatchJp()
{
    ft_interim_call("MatchJp", "%s", hiragana_utf8(g_strJp).c_str());
}

int multi_lang_hiragana_GetCands(char* buffer, unsigned size)
{
    if (buffer == nullptr)
        return -1;
    std::memset(buffer, 0, size);
    return 0;
}
