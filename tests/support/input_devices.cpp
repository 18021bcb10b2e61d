/*
 * Turns lists of type, code and value into encoded event bytes and writes them to an input device
 * node. The report writer adds a closing record to its own copy of the list and hands it on; the
 * record writer encodes the whole list first, so that a single write call carries it.
 */
#include "tests/support/input_devices.h"

#include "system/base/device_path.h"
#include "system/hal/hal_input.h"

#include <fcntl.h>
#include <unistd.h>

std::string encode_input_records(const std::vector<InputRecord>& records)
{
    std::string bytes;
    for (const InputRecord& r : records) {
        hal_input_event ev {};
        ev.type = static_cast<uint16_t>(r.type);
        ev.code = static_cast<uint16_t>(r.code);
        ev.value = r.value;
        unsigned char raw[HAL_INPUT_EVENT_SIZE];
        hal_input_event_encode(ev, raw);
        bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
    }
    return bytes;
}

int write_input_records(int event_n, const std::vector<InputRecord>& records)
{
    std::string path = kq_device_path("/dev/input/event" + std::to_string(event_n));
    // O_NONBLOCK lets the open fail at once when no reader holds the FIFO, instead of blocking the
    // test.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string bytes = encode_input_records(records);
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    return static_cast<int>(n);
}

int write_input_report(int event_n, std::vector<InputRecord> records)
{
    records.push_back({HAL_INPUT_EV_SYN, 0, 0});
    return write_input_records(event_n, records);
}
