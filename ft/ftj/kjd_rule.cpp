// The rule dictionary: the counts of fore and rear parts of speech, the two
// connection matrices and the special parts of speech by index.
#include "ft/ftj/kjd.h"

namespace {

constexpr uint32_t kForeCountAt = 28;
constexpr uint32_t kRearCountAt = 30;
constexpr uint32_t kForeMatrixAt = 32;  // R rows of (F + 7) / 8 bytes
constexpr uint32_t kRearMatrixAt = 36;  // F rows of (R + 7) / 8 bytes

// Where each special part of speech is stored; indexes 1 and 2 have none.
const struct {
    uint16_t index;
    uint32_t at;
} kSpecials[] = {
    {0, 40},  {3, 42},  {4, 48},  {5, 50},  {6, 54},  {7, 56},  {8, 58}, {9, 60},
    {10, 62}, {11, 64}, {12, 66}, {13, 68}, {14, 52}, {15, 82}, {16, 84},
};

}  // namespace

uint16_t kjd_r_get_hinsi(const void* rule, uint32_t rule_size, uint16_t index)
{
    if (rule == nullptr)
        return 0;
    kj_image im(static_cast<const uint8_t*>(rule), rule_size);
    uint16_t i = index % 256;
    for (const auto& s : kSpecials)
        if (s.index == i)
            return static_cast<uint16_t>(im.u16(s.at));
    return 0;
}

int16_t kjd_r_get_connect(const void* rule, uint32_t rule_size, uint16_t p, int which, const uint8_t** row)
{
    if (rule == nullptr || p == 0)
        return 0;
    kj_image im(static_cast<const uint8_t*>(rule), rule_size);
    uint32_t fore = im.u16(kForeCountAt), rear = im.u16(kRearCountAt);
    // Row p of R rows of F bits (which 0) or of F rows of R bits.
    uint32_t rows = which == 0 ? rear : fore;
    uint32_t row_bytes = ((which == 0 ? fore : rear) + 7) / 8;
    uint32_t matrix = im.u32(which == 0 ? kForeMatrixAt : kRearMatrixAt);
    // The pointer stays as it was for a row outside the matrix or the image:
    // p comes from image data (a selected word's part of speech).
    if (im.broken || p > rows)
        return 0;
    uint64_t at = matrix + uint64_t{p - 1u} * row_bytes;
    if (!im.has(at, row_bytes))
        return 0;
    *row = im.data + at;
    return 0;
}

int16_t kjd_r_get_count(const void* rule, uint32_t rule_size, uint16_t* fore_count, uint16_t* rear_count)
{
    if (rule == nullptr)
        return 0;
    kj_image im(static_cast<const uint8_t*>(rule), rule_size);
    uint16_t fore = static_cast<uint16_t>(im.u16(kForeCountAt)), rear = static_cast<uint16_t>(im.u16(kRearCountAt));
    if (im.broken)
        return 0;
    *fore_count = fore;
    *rear_count = rear;
    return 0;
}
