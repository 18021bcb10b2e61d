// Names of parameterised test cases made from file names ("s16-44k.tta"
// becomes "s16_44k_tta"): gtest takes letters, digits and '_' only.
#pragma once

#include <cctype>
#include <string>

inline std::string test_case_name(std::string name)
{
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}
