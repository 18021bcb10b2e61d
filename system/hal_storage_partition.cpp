// Partition sizes of the storage module.
#include "system/hal_storage.h"

#include "platform/board/partition_stat.h"

namespace {

// Both queries scale block counts of /nand2 to KiB; total counts all blocks, free only those
// available to unprivileged processes.
constexpr int kNotAvailable = -95;

}  // namespace

int HAL_Get_Userdata_Partition_Total_Size()
{
    struct statfs st;
    if (kq_partition_statfs("/nand2", &st) != 0)
        return kNotAvailable;
    // Widened before multiplying: 4096 * 2,000,000 overflows 32 bits, but here gives 8,000,000
    // KiB.
    unsigned long long kib = static_cast<unsigned long long>(st.f_bsize) * st.f_blocks / 1024;
    return static_cast<int>(kib);
}

int HAL_Get_Userdata_Partition_Free_Size()
{
    struct statfs st;
    if (kq_partition_statfs("/nand2", &st) != 0)
        return kNotAvailable;
    unsigned long long kib = static_cast<unsigned long long>(st.f_bsize) * st.f_bavail / 1024;
    return static_cast<int>(kib);
}
