// The stroke radicals of the Chinese image with shape tables: our own table
// of common radicals (the symbol typed, its strokes written h s p n z, the
// ways it is written and the looser orders still suggested) and the Kangxi
// radicals each stands for, from which a character's radical position byte
// follows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ChineseRadical {
    uint16_t symbol;
    std::string main_form;
    std::string near_form;                   // another way it is written, as many strokes; empty when none
    std::vector<std::string> further_forms;  // at most 4
    std::vector<int> kangxi;                 // the Kangxi radical numbers it stands for
};

// Records 1 onward (record 0 of the table is unused).
const std::vector<ChineseRadical>& chinese_radicals();

// The radical position byte of a character: its Kangxi radical (0 for none)
// and its strokes (h s p n z). The first record of that radical whose main or
// near form begins the strokes, else ends them, else lies inside them; its
// number, with bit 6 clear when the form begins the strokes, bits 6 and 7 when
// it ends them and bit 6 alone when inside. 0 when no form of it is there.
uint8_t chinese_radical_position(int kangxi, const std::string& strokes);

// The 60-byte record of a radical: symbol, stroke count, main form, two near
// forms and four further forms as two-word sequences of 3-bit codes.
std::string chinese_radical_record(const ChineseRadical& radical);

// The two words of a sequence of h s p n z (codes 1 to 5), at most 20 strokes.
void chinese_stroke_words(const std::string& strokes, uint32_t words[2]);
