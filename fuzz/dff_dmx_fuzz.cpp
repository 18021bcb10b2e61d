// The DSDIFF reader on one file: container detection, open (native DSD or PCM
// through the converter, chosen by the input's last four bits), bounded next
// frames, seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/dff_dmx.h"
#include "fuzz/reader_session.h"
#include "system/settings/setting_record.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"

namespace {

const char* const kPath = "/nand2/fuzz.dff";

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
        fuzz_reader_session(KQ_DFF_DMX, kPath, 2, {1500}, 1);
        return;
    }
    fuzz_reader_session(KQ_DFF_DMX, kPath, 40, {1500});
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    struct Row {
        const char* name;
        const DsdSignal* signal;
        std::vector<std::string> options;
    } rows[] = {{"dsd64.dff", &kDsdTones64, {}},
                      {"dsd128.dff", &kDsdTones128, {}},
                      {"dsd64-chunks.dff", &kDsdTones64, {"-t", "Tones", "-i", "-o"}}};
    for (const Row& r : rows) {
        std::string path = dsd_media(*r.signal, "dff", r.options);
        std::string bytes = path.empty() ? std::string() : read_file(path);
        seeds.push_back({r.name, bytes.substr(0, 40000)});
    }
    // A whole short file with the chunks around the sound data.
    {
        DffLayout l;
        l.data = std::string(9408 * 3 + 10, '\x69');
        l.extra_chunks = dff_chunk("COMT", "abc");
        seeds.push_back({"short.dff", make_dff(l)});
    }
    // Six channels at the DSD256 rate: refused before any buffer is sized by them.
    {
        DffLayout l;
        l.channels = 6;
        l.rate = 11289600;
        l.data = std::string(9408 * 3, '\x69');
        seeds.push_back({"6ch-dsd256.dff", make_dff(l)});
    }
    return seeds;
}
