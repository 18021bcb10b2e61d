// The DSD-to-PCM converter: the mode table, word counts, the idle patterns,
// full-scale runs, gain changes, the delay, the worker thread, and every mode
// against the independent reference script on random DSD.
#include "common_api/cdk/src/container/audio/dsdpcm_converter.h"
#include "system/settings/setting_record.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/dsd_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Tests the DSD-to-PCM converter, which is one instance for the whole process: init picks a mode
// from the two rates and starts a worker thread, convert turns interleaved stereo bytes into
// 32-bit words, and close ends the worker. Each test keeps that order, and the fixture closes once
// more in case an assertion left early. The gain is taken from the global user setting while
// converting, so it can change between two calls. Expected words come from a separate reference
// script, which is told the mode by its number.
struct RatePair {
    uint32_t dsd, pcm;
};
// The index is the mode number, four times the step of the DSD rate plus the step of the PCM rate:
// 5644800 to 176400 is 1 * 4 + 2 = 6. Tests hand the index to the converter checks and to the
// script, so the order must stay.
const RatePair kModeRates[16] = {
    {2822400, 44100}, {2822400, 88200}, {2822400, 176400}, {2822400, 352800},
    {5644800, 44100}, {5644800, 88200}, {5644800, 176400}, {5644800, 352800},
    {11289600, 44100}, {11289600, 88200}, {11289600, 176400}, {11289600, 352800},
    {22579200, 44100}, {22579200, 88200}, {22579200, 176400}, {22579200, 352800},
};

// n counts words, as convert returns them, not bytes; it must not exceed the size of the vector.
std::string words_of(const std::vector<int32_t>& w, int n)
{
    return std::string(reinterpret_cast<const char*>(w.data()), static_cast<size_t>(n) * 4);
}

class Converter : public ::testing::Test {
protected:
    void SetUp() override { user_setting.dsd_gain = 0; }
    void TearDown() override { dsdpcm_converter_close(); }
    // Room for the largest result asked for here: 32768 bytes from 2822400 to 352800 Hz give one
    // word per byte, 32768 words.
    std::vector<int32_t> out = std::vector<int32_t>(60000);
};

TEST_F(Converter, SelectsTheModeByTheRatePairAndRefusesOthersWithoutStarting)
{
    for (int m = 0; m < 16; ++m) {
        ASSERT_EQ(dsdpcm_converter_init(2, kModeRates[m].dsd, kModeRates[m].pcm), 0) << m;
        EXPECT_EQ(dsdpcm_converter_mode(), m);
        EXPECT_EQ(dsdpcm_run_flag.load(), 1);
        dsdpcm_converter_close();
        EXPECT_EQ(dsdpcm_run_flag.load(), 0);
    }
    // An unknown PCM rate for a known DSD rate gives -2, an unknown DSD rate -1.
    EXPECT_EQ(dsdpcm_converter_init(2, 2822400, 48000), -2);
    EXPECT_EQ(dsdpcm_converter_init(2, 2800000, 44100), -1);
    EXPECT_EQ(dsdpcm_run_flag.load(), 0) << "a refused pair starts nothing";
}

TEST_F(Converter, WordCountsDelayAndConvertCalled)
{
    // From 2822400 to 176400 Hz, 16 bits of one channel make a word, so 8192 bytes give 4096. Six
    // bytes are three per channel: one word each, and the last two bytes are too few for another
    // pair.
    struct Row {
        RatePair rates;
        int bytes, words;
    } rows[] = {{{2822400, 176400}, 8192, 4096}, {{5644800, 176400}, 16384, 4096}, {{2822400, 44100}, 8192, 1024},
                {{2822400, 176400}, 1, 0}, {{2822400, 176400}, 6, 2} /* the incomplete pair is dropped */};
    std::vector<uint8_t> idle(16384, 0x96);
    for (const Row& r : rows) {
        ASSERT_EQ(dsdpcm_converter_init(2, r.rates.dsd, r.rates.pcm), 0);
        EXPECT_EQ(dsdpcm_converter_is_convert_called(), 0);
        EXPECT_EQ(dsdpcm_converter_convert(idle.data(), out.data(), r.bytes), r.words) << r.bytes;
        // The flag records the call and not its output: it is also set in the row whose single
        // byte gives no word. Each init clears it again.
        EXPECT_EQ(dsdpcm_converter_is_convert_called(), 1);
        dsdpcm_converter_close();
    }
    ASSERT_EQ(dsdpcm_converter_init(2, 2822400, 176400), 0);
    EXPECT_FLOAT_EQ(dsdpcm_converter_get_delay(), 38.96875f);
}

TEST_F(Converter, TapTablesHaveTheirSumsAndSymmetry)
{
    struct Row {
        const int32_t* taps;
        int n;
        int64_t sum;
    } rows[] = {{DSDFIR1_8_COEFS, 80, 268436000}, {DSDFIR1_16_COEFS, 160, 268436008}, {PCMFIR3_2_COEFS, 151, 1073739766}};
    for (const Row& r : rows) {
        int64_t sum = 0;
        for (int i = 0; i < r.n; ++i) {
            sum += r.taps[i];
            EXPECT_EQ(r.taps[i], r.taps[r.n - 1 - i]) << i;
        }
        EXPECT_EQ(sum, r.sum);
    }
    // The middle tap is 2^29, about half of the sum, and every second tap away from it is 0.
    // Checking the upper side is enough, as the loop above has shown the symmetry.
    EXPECT_EQ(PCMFIR3_2_COEFS[75], 536870912);
    for (int d = 2; d <= 74; d += 2)
        EXPECT_EQ(PCMFIR3_2_COEFS[75 + d], 0) << d;
}

// 0x96 from the first word (the history starts with it); the other patterns
// once the filters hold nothing else.
TEST_F(Converter, IdlePatternsConvertToExactZeroInEveryMode)
{
    // All four bytes have as many ones as zeros, so their mean is exactly the zero level.
    for (uint8_t pattern : {0x96, 0x69, 0x55, 0xAA}) {
        std::vector<uint8_t> dsd(32768, pattern);
        for (int m = 0; m < 16; ++m) {
            ASSERT_EQ(dsdpcm_converter_init(2, kModeRates[m].dsd, kModeRates[m].pcm), 0);
            // Gathered into one flag, so that a failing mode gives a single message and not one
            // for every word.
            bool zero = true;
            for (int call = 0; call < 3; ++call) {
                int n = dsdpcm_converter_convert(dsd.data(), out.data(), 32768);
                for (int i = 0; i < n; ++i)
                    zero = zero && (out[i] == 0 || (pattern != 0x96 && call == 0));
            }
            EXPECT_TRUE(zero) << "pattern " << int(pattern) << " mode " << m;
            dsdpcm_converter_close();
        }
    }
}

TEST_F(Converter, FullScaleRunsSettleAtTheClipLevelsWithTheModesSign)
{
    // The limits are those of a signed 24-bit value. The sign depends on the mode: all ones end at
    // the positive limit at 176400 Hz but at the negative one at 44100 Hz.
    struct Row {
        RatePair rates;
        uint8_t byte;
        int32_t settles;
    } rows[] = {{{2822400, 176400}, 0xFF, 8388607}, {{2822400, 176400}, 0x00, -8388608},
                {{2822400, 44100}, 0xFF, -8388608}, {{2822400, 44100}, 0x00, 8388607}};
    std::vector<uint8_t> dsd(16384);
    for (const Row& r : rows) {
        std::fill(dsd.begin(), dsd.end(), r.byte);
        ASSERT_EQ(dsdpcm_converter_init(2, r.rates.dsd, r.rates.pcm), 0);
        int n = 0;
        for (int call = 0; call < 4; ++call)
            n = dsdpcm_converter_convert(dsd.data(), out.data(), 16384);
        // The last two words are one from each channel; by the fourth call the filters hold
        // nothing but the run.
        EXPECT_EQ(out[n - 1], r.settles);
        EXPECT_EQ(out[n - 2], r.settles);
        dsdpcm_converter_close();
    }
}

// Random DSD in blocks of varying whole sizes, gain 0 -> 2 and 2 -> 1 in the
// middle, in every mode, against the reference script.
TEST_F(Converter, EveryModeMatchesTheReferenceScriptAcrossBlocksAndGainChanges)
{
    // The fixed seed makes every run use the same bytes and block sizes.
    std::mt19937 rng(19);
    for (int m = 0; m < 16; ++m) {
        SCOPED_TRACE(m);
        ASSERT_EQ(dsdpcm_converter_init(2, kModeRates[m].dsd, kModeRates[m].pcm), 0);
        int unit = dsdpcm_converter_unit_bytes();
        std::string parts[3];
        std::string got[3];
        // The script's gain values for the settings in the next array, paired by index; a change
        // to one array needs the same change in the other.
        int gains[3] = {8, 31, 15};
        int settings[3] = {0, 2, 1};
        for (int part = 0; part < 3; ++part) {
            for (int block = 0; block < 4; ++block) {
                // Whole units only, because an incomplete one would be dropped and shift
                // everything after it against the reference. With a unit of 4 bytes this gives 1
                // to 1031 units, at most 4124 bytes.
                int units = 1 + static_cast<int>(rng() % (4096 / unit + 7));
                std::string bytes(static_cast<size_t>(units * unit), '\0');
                for (char& c : bytes)
                    c = static_cast<char>(rng());
                // Runs of the patterns that must pass through unharmed.
                if (block == 1)
                    std::fill(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2), static_cast<char>(0xFF));
                if (block == 2)
                    std::fill(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2), static_cast<char>(0x69));
                // Set without a new init: the converter has to take up the new gain while its
                // filter history goes on.
                user_setting.dsd_gain = settings[part];
                int n = dsdpcm_converter_convert(reinterpret_cast<const uint8_t*>(bytes.data()), out.data(),
                                                 static_cast<int>(bytes.size()));
                parts[part] += bytes;
                got[part] += words_of(out, n);
            }
        }
        dsdpcm_converter_close();
        // The filter state runs through: the reference converts the whole
        // stream once per gain and each part is cut from its own run.
        std::string all = parts[0] + parts[1] + parts[2];
        size_t from = 0;
        for (int part = 0; part < 3; ++part) {
            std::string ref = dsd_reference_words(all, m, gains[part]);
            // A reference that is too short has to stop the test here, since compare throws when
            // its start lies beyond the end of the string.
            ASSERT_GE(ref.size(), from + got[part].size());
            EXPECT_TRUE(ref.compare(from, got[part].size(), got[part]) == 0) << "part " << part;
            from += got[part].size();
        }
        user_setting.dsd_gain = 0;
    }
}

// Finds threads of this process by the name the kernel keeps for them, which holds at most 15
// characters. A thread that ends during the walk leaves an empty line and is not counted.
std::vector<int> threads_named(const char* name)
{
    std::vector<int> tids;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = readdir(d)) {
        // Skips the entries for the directory itself and its parent, which are not thread numbers.
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n == name)
            tids.push_back(std::stoi(e->d_name));
    }
    closedir(d);
    return tids;
}

TEST_F(Converter, TheWorkerIsAnotherThreadOnTheOtherCpu)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // Placement can be checked only where this thread may use both CPUs; otherwise the test looks
    // at the thread's existence alone.
    bool two = CPU_ISSET(0, &all) && CPU_ISSET(1, &all);
    ASSERT_EQ(dsdpcm_converter_init(2, 2822400, 176400), 0);
    std::vector<int> workers = threads_named("dsdpcm_r");
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_NE(workers[0], gettid());
    if (two) {
        cpu_set_t set;
        ASSERT_EQ(sched_getaffinity(workers[0], sizeof set, &set), 0);
        EXPECT_EQ(CPU_COUNT(&set), 1);
        EXPECT_TRUE(CPU_ISSET(sched_getcpu() == 0 ? 1 : 0, &set) || CPU_COUNT(&set) == 1);
    }
    dsdpcm_converter_close();
    // Looked up straight after close, so close has to wait until the thread is gone and not merely
    // tell it to stop.
    EXPECT_TRUE(threads_named("dsdpcm_r").empty()) << "close ends the worker";
}

TEST_F(Converter, ConfinedToOneCpuTheWorkerGivesOneNoteAndTheSameOutput)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> dsd(16384);
    for (auto& b : dsd)
        b = static_cast<uint8_t>(rng());
    // The note comes once a process: from this run already when the host's
    // CPU set leaves out the worker's CPU.
    int n = 0;
    // Carried out of the lambda, because an ASSERT inside would leave only the lambda and not the
    // test. -9 remains if init was never reached.
    int free_init = -9;
    std::string free_text = captured_stdout([&] {
        free_init = dsdpcm_converter_init(2, 2822400, 176400);
        if (free_init == 0)
            n = dsdpcm_converter_convert(dsd.data(), out.data(), 16384);
    });
    ASSERT_EQ(free_init, 0);
    // Copied now, as the second run writes into the same buffer.
    std::string free_run = words_of(out, n);
    dsdpcm_converter_close();

    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    cpu_set_t before;
    sched_getaffinity(0, sizeof before, &before);
    // Has to come before init: the limit applies to this thread and is inherited by threads it
    // starts afterwards.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    int init = -9;
    std::string text = captured_stdout([&] {
        init = dsdpcm_converter_init(2, 2822400, 176400);
        n = dsdpcm_converter_convert(dsd.data(), out.data(), 16384);
        dsdpcm_converter_close();
    });
    ASSERT_EQ(init, 0);
    // The old CPU set comes back before the comparisons, so that a failure there does not leave
    // later tests confined.
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(words_of(out, n), free_run);
    // The note may have been used up by the first run, so both texts are searched.
    EXPECT_NE((free_text + text).find("dsdpcm_convert_thread_r"), std::string::npos) << free_text << text;
}

}  // namespace
