// The romaji-to-kana converter of the Japanese keypad.
#pragma once

// Empties the converter and fills its tables; always 1.
int multi_lang_hiragana_Init();
// Empties the converter and its tables; always 1.
int multi_lang_hiragana_Uninit();
