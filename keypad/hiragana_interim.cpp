// Interim kana converter: it keeps nothing, so there is nothing to reset.
#include "keypad/Hiragana.h"

#include "ft/ft_interim.h"

int multi_lang_hiragana_Init()
{
    ft_interim_call("multi_lang_hiragana_Init");
    return 1;
}

int multi_lang_hiragana_Uninit()
{
    ft_interim_call("multi_lang_hiragana_Uninit");
    return 1;
}
