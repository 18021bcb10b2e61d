// What every libFuzzer target under fuzz/ shares. A target is one file,
// fuzz/<name>_fuzz.cpp, that defines the two functions below; this support
// defines LLVMFuzzerTestOneInput around them.
//
// - kq_fuzz_one(data, size) runs the parser on that input only: it writes the
//   input where the parser reads it (fuzz_write at a device path under the
//   process's own device root) and drives it.
// - kq_fuzz_seeds() returns the seed corpus: files made by real encoders (the
//   tests' media cache, fuzz_media_seed) or by the product's own save
//   functions. scripts/fuzz.sh asks for it by running the target with
//   KQ_FUZZ_MAKE_SEEDS=DIR, which writes one file per seed into DIR and exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzSeed {
    std::string name;   // file name in the seed folder
    std::string bytes;  // an empty seed is left out
};

// Defined by each target.
void kq_fuzz_one(const uint8_t* data, size_t size);
std::vector<FuzzSeed> kq_fuzz_seeds();

// The process's device root: a temporary directory with empty "nand1", "nand2"
// and "sd" folders, made on first use with KQ_ROOT pointing at it and removed
// at exit. Ready before kq_fuzz_one and kq_fuzz_seeds are called.
const std::string& fuzz_root();
// Host path of a device path such as "/nand2/in.wav".
std::string fuzz_host(const char* device_path);
// Writes bytes as the whole file at a device path, creating its folders.
void fuzz_write(const char* device_path, const uint8_t* data, size_t size);
void fuzz_write(const char* device_path, const std::string& bytes);
void fuzz_remove(const char* device_path);
// Writes bytes at a byte offset of a fresh file at a device path: the bytes
// before them are a hole of zeros, not built and copied for every input.
void fuzz_write_at(const char* device_path, long offset, const uint8_t* data, size_t size);
// The same with a second piece at a later offset (holes around both).
void fuzz_write_at(const char* device_path, long offset, const uint8_t* data, size_t size, long offset2,
                   const uint8_t* data2, size_t size2);
// The parts of an SACD image that a fuzz input carries, from its sector 510
// on: the Master TOC, the text sectors and the area TOC that is read (the
// stereo one, else the multichannel one), up to that TOC's end. Of a whole
// image (bytes from byte 0) the same span; "" when the image is shorter.
size_t fuzz_sacd_toc_bytes(const uint8_t* from_sector_510, size_t size, size_t* area_toc_at = nullptr);
std::string fuzz_sacd_toc_part(const std::string& image);
// Creates a folder (and its parents) at a device path.
void fuzz_make_dir(const char* device_path);
// The file at a device path, "" when missing (for seeds the product saved).
std::string fuzz_read(const char* device_path);

// A seed from the tests' media cache (tests/support/test_media.h names them);
// its bytes are empty when the encoder is missing. A nonzero `keep` cuts it to
// that many leading bytes: headers are where parsers go wrong, and short
// inputs make more runs per second.
FuzzSeed fuzz_media_seed(const std::string& test_media_name, size_t keep = 0);
