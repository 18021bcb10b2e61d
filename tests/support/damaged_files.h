// Damaged versions of a good file and the drives that must survive them:
// every version is refused or played to an end, never crashes or hangs.
#pragma once

#include "tests/support/device_root.h"
#include "tests/support/reader_harness.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Truncations, bit flips (half of them in the first 600 bytes, where headers
// live) and a run of 0xFF bytes over the header.
std::vector<std::string> damaged_versions(const std::string& good);

// A size field of a file's header.
struct SizeField {
    size_t offset;
    int width;        // bytes: 2, 4 or 8
    bool big_endian;
};
// Each field set in turn to 0, 1, 7, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF and
// the file's size +- 1 (truncated to the field's width). `checksum`, when
// given, is run on every version after the damage (a format that guards its
// header with one).
std::vector<std::string> size_field_versions(const std::string& good, const std::vector<SizeField>& fields,
                                             const std::function<void(std::string&)>& checksum = {});

// Through the framework (get_input_container_type, the container demuxer and
// the decoder): opens, reads, seeks to awkward places and reads again.
void exercise(const std::string& dev, bool reader_path);

// Through a per-format entry, under run_bounded: refused at open, or its next
// frames end (-1 or an error) within a bound of calls derived from the file's
// size; seeks to 0, -5000 relative, beyond the end and to the middle answer
// and are read on from; close frees everything.
void exercise_reader(AudioDmxEntry entry, const std::string& dev, size_t file_size);

// Each version written to the device as /nand2/bad<n><extension>, then driven
// through the reader's entry (exercise_reader) and through the framework
// (exercise).
void exercise_damaged_versions(const DeviceRoot& root, AudioDmxEntry entry, const std::vector<std::string>& versions,
                               const std::string& extension);
