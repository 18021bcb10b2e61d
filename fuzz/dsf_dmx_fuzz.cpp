// The DSF reader on one file: container detection, open (native DSD or PCM
// through the converter, chosen by the input's last four bits), bounded next
// frames, seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/dsf_dmx.h"
#include "fuzz/reader_session.h"
#include "system/settings/setting_record.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"

namespace {

const char* const kPath = "/nand2/fuzz.dsf";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    // PCM for one input in sixteen, and only a few calls of it: a call
    // converts 23 ms of DSD, which costs far more than the parsing, and the
    // converter's paths are the same in every call.
    bool pcm = size > 0 && (data[size - 1] & 15) == 1;
    user_setting.dsd_out_mode = pcm ? 0 : 1;
    user_setting.dsd_gain = 0;
    // Every frame takes at least a byte of the input.
    if (pcm) {
        fuzz_reader_session(KQ_DSF_DMX, kPath, 2, {1500}, 1);
        return;
    }
    fuzz_reader_session(KQ_DSF_DMX, kPath, 40, {1500});
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    struct Row {
        const char* name;
        const DsdSignal* signal;
        std::vector<std::string> options;
    } rows[] = {{"dsd64-msb.dsf", &kDsdTones64, {"-b", "8"}},
                      {"dsd64-lsb.dsf", &kDsdTones64, {"-b", "1"}},
                      {"dsd128.dsf", &kDsdTones128, {"-b", "8"}},
                      {"dsd64-block1001.dsf", &kDsdTones64, {"-B", "1001"}},
                      {"dsd64-id3.dsf", &kDsdTones64, {"-t", "Tones"}}};
    for (const Row& r : rows) {
        std::string path = dsd_media(*r.signal, "dsf", r.options);
        std::string bytes = path.empty() ? std::string() : read_file(path);
        seeds.push_back({r.name, bytes.substr(0, 40000)});
    }
    // Whole short files, metadata chunk included.
    for (const Row& r : rows) {
        DsfLayout l;
        l.data = std::string(8192 * 3 + 100, '\x69');
        seeds.push_back({std::string("short-") + r.name, make_dsf(l)});
        break;
    }
    // Headers asking for block buffers of 16 MiB per channel.
    DsfLayout l;
    l.data = std::string(16384, '\x69');
    seeds.push_back({"6ch-16mib-blocks.dsf", make_dsf_claiming(l, 6, 1u << 24)});
    seeds.push_back({"16mib-blocks.dsf", make_dsf_claiming(l, 2, 1u << 24)});
    return seeds;
}
