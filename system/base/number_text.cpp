/*
 * Checks characters, not range: 99999999999 also gives 1.
 */
#include "system/base/number_text.h"

int isnumber(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    if (*p == '+' || *p == '-')
        ++p;
    // Without this, "-" would skip the loop and give 1.
    if (*p == '\0')
        return 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
    }
    return 1;
}
