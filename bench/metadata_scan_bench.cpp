// Tag reads of a library scan: short MP3s with mutagen's ID3v2.3 tags and a
// 100 KB cover, read by the metadata core with flags 0x41 (tags, every
// picture's place) and 0xD5 (tags, lyrics, composer, every picture; a
// picture's bytes come into memory only from an unsynchronised tag, so here
// the cover stays a place in the file), against a `mutagen.File` loop over
// the same files in Debian's python3 (which reads the whole tag, cover
// included, and the MPEG stream's properties). Both sides are timed inside
// their own loops over the same files, after one untimed pass that brings
// the files into the page cache.
//
//   build/bench/bench_metadata_scan [files] [runs]
//
// Then the same figures per container format (FLAC with a cover, M4A with
// its movie behind the media data, WMA with a WM/Picture, Ogg Vorbis, WAV
// with an ID3 chunk, WavPack with an APE tag), a fifth as many files each.
//
// Prints files per second (median and best of the runs; higher is better),
// read system calls per file (`syscr` of the host's /proc/self/io) and the
// ratio core / mutagen of the median rates (above 1: the core reads more
// files in the same time).
#include "bench/spawn.h"
#include "library/metadata/mdp_metadata.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kPython = "/usr/bin/python3";  // Debian's, where python3-mutagen is

// Writes the tags with mutagen: v2.3 text frames, an unsynchronised-lyrics
// frame and the cover, on copies of one lame file.
const char* const kWriteScript = R"(
import shutil, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCON, TRCK, TPOS, TDRC, TCOM, USLT, APIC
base, cover_path, folder, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
cover = open(cover_path, 'rb').read()
for i in range(count):
    path = '%s/t%04d.mp3' % (folder, i)
    shutil.copyfile(base, path)
    tags = ID3()
    tags.add(TIT2(encoding=1, text=['Track %d' % (i + 1)]))
    tags.add(TPE1(encoding=1, text=['Artist %d' % (i % 37)]))
    tags.add(TALB(encoding=1, text=['Album %d' % (i // 12)]))
    tags.add(TCON(encoding=0, text=['(17)']))
    tags.add(TRCK(encoding=0, text=['%d/12' % (i % 12 + 1)]))
    tags.add(TPOS(encoding=0, text=['1/1']))
    tags.add(TDRC(encoding=0, text=['2015']))
    tags.add(TCOM(encoding=1, text=['Composer %d' % (i % 5)]))
    tags.add(USLT(encoding=1, lang='eng', desc='', text='La la la\nLa la la'))
    tags.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=cover))
    tags.save(path, v2_version=3)
)";

// The peer loop: one untimed pass, then `runs` timed passes; writes
// "SECONDS SYSCR FILES_READ" per pass to the output file.
const char* const kMutagenScript = R"(
import sys, time, mutagen
out, runs, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def syscr():
    with open('/proc/self/io') as io:
        for line in io:
            if line.startswith('syscr:'):
                return int(line.split()[1])
overhead = -syscr() + syscr()
for f in files:
    mutagen.File(f)
lines = []
for run in range(runs):
    before = syscr()
    start = time.perf_counter()
    read = 0
    for f in files:
        m = mutagen.File(f)
        if m is not None and m.tags is not None and len(m.tags.getall('APIC')) == 1:
            read += 1
    seconds = time.perf_counter() - start
    lines.append('%.9f %d %d' % (seconds, syscr() - before - overhead, read))
open(out, 'w').write('\n'.join(lines) + '\n')
)";

// Makes the container files of one format from a tone and a cover: argv
// tone, cover, folder, count, format. Writes the first file with the format's
// own writer and mutagen, then copies it.
const char* const kFormatScript = R"(
import base64, shutil, struct, subprocess, sys
wav, cover_path, folder, count, kind = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
cover = open(cover_path, 'rb').read()
first = '%s/f0000.%s' % (folder, kind)
def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
if kind == 'flac':
    run('flac', '-s', '-f', '-o', first, wav)
    run('metaflac', '--set-tag=TITLE=Title', '--set-tag=ARTIST=Artist', '--set-tag=ALBUM=Album',
        '--import-picture-from=3||||' + cover_path, first)
elif kind == 'm4a':
    run('ffmpeg', '-y', '-i', wav, '-c:a', 'aac', '-metadata', 'title=Title', '-metadata', 'artist=Artist', '-f', 'ipod', first)
elif kind == 'wma':
    from mutagen.asf import ASF, ASFByteArrayAttribute
    run('ffmpeg', '-y', '-i', wav, '-c:a', 'wmav2', '-metadata', 'title=Title', '-metadata', 'author=Artist', '-f', 'asf', first)
    f = ASF(first)
    f['WM/Picture'] = [ASFByteArrayAttribute(struct.pack('<bI', 3, len(cover)) + 'image/jpeg'.encode('utf-16-le') +
                                             b'\0\0\0\0' + cover)]
    f.save()
elif kind == 'ogg':
    run('oggenc', '-Q', '-t', 'Title', '-a', 'Artist', '-o', first, wav)
elif kind == 'wav':
    from mutagen.wave import WAVE
    from mutagen.id3 import TIT2, TPE1
    shutil.copyfile(wav, first)
    f = WAVE(first)
    f.add_tags()
    f.tags.add(TIT2(encoding=3, text='Title'))
    f.tags.add(TPE1(encoding=3, text='Artist'))
    f.save()
elif kind == 'wv':
    run('wavpack', '-q', '-y', '-w', 'Title=Title', '-w', 'Artist=Artist', wav, '-o', first + '.tmp.wv')
    shutil.move(first + '.tmp.wv', first)
for i in range(1, count):
    shutil.copyfile(first, '%s/f%04d.%s' % (folder, i, kind))
)";

// The peer loop over any format: files whose tags mutagen found.
const char* const kMutagenAnyScript = R"(
import sys, time, mutagen
out, runs, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def syscr():
    with open('/proc/self/io') as io:
        for line in io:
            if line.startswith('syscr:'):
                return int(line.split()[1])
overhead = -syscr() + syscr()
for f in files:
    mutagen.File(f)
lines = []
for run in range(runs):
    before = syscr()
    start = time.perf_counter()
    read = 0
    for f in files:
        m = mutagen.File(f)
        if m is not None and m.tags is not None:
            read += 1
    seconds = time.perf_counter() - start
    lines.append('%.9f %d %d' % (seconds, syscr() - before - overhead, read))
open(out, 'w').write('\n'.join(lines) + '\n')
)";

// Read system calls so far, from the host kernel's own counters (a host
// measurement, not one of the player's device files).
long syscr()
{
    int fd = ::open("/proc/self/io", O_RDONLY);
    if (fd < 0)
        return -1;
    char text[1024];
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const char* at = std::strstr(text, "syscr:");
    return at != nullptr ? std::strtol(at + 6, nullptr, 10) : -1;
}

struct Pass {
    double seconds = 0;
    long syscalls = 0;
    int read = 0;  // files whose read gave the record with its cover
};

Pass core_pass(const std::vector<std::string>& paths, const std::vector<uint32_t>& sizes, uint32_t flags,
               uint32_t cover_size, long overhead)
{
    mdp_audio_metadata record{};
    mdp_audio_init_metadata(&record);
    Pass pass;
    long before = syscr();
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < paths.size(); ++i) {
        int result = mdp_audio_read_metadata(paths[i].c_str(), sizes[i], flags, &record);
        const mdp_picture_entry* picture = record.picture_tree;
        if (result == 1 && record.title[0] != '\0' && record.picture_count == 1 && picture != nullptr &&
            picture->image_size == cover_size)
            ++pass.read;
        mdp_audio_init_metadata(&record);  // frees the picture tree, as the scan does per file
    }
    pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pass.syscalls = syscr() - before - overhead;
    return pass;
}

// As core_pass, for files without a cover: records with their title.
Pass titles_pass(const std::vector<std::string>& paths, const std::vector<uint32_t>& sizes, uint32_t flags, long overhead)
{
    mdp_audio_metadata record{};
    mdp_audio_init_metadata(&record);
    Pass pass;
    long before = syscr();
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < paths.size(); ++i) {
        int result = mdp_audio_read_metadata(paths[i].c_str(), sizes[i], flags, &record);
        if (result == 1 && record.title[0] != '\0')
            ++pass.read;
        mdp_audio_init_metadata(&record);
    }
    pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pass.syscalls = syscr() - before - overhead;
    return pass;
}

struct Figures {
    double median;
    double best;
};

Figures summary(std::vector<double> values, bool higher_is_better)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], higher_is_better ? values.back() : values.front()};
}

struct Row {
    std::vector<double> rates;
    std::vector<double> syscalls;
};

void print_row(const char* name, const Row& row)
{
    Figures rate = summary(row.rates, true);
    Figures calls = summary(row.syscalls, false);
    std::printf("%-16s %12.0f %12.0f %10.1f %10.1f\n", name, rate.median, rate.best, calls.median, calls.best);
}

struct Format {
    const char* name;
    const char* extension;
    bool cover;  // the record must hold one picture
};

struct FormatRows {
    const Format* format = nullptr;
    int count = 0;
    uint32_t size = 0;
    Row core[2];
    Row peer;
    bool complete = false;  // every read found the tags (and the cover)
};

// One format's rows: core 0x41, core 0xD5, mutagen.File.
FormatRows format_rows(const std::string& root, const std::string& wav, const std::string& cover, const Format& format, int count,
                       int runs, long overhead)
{
    FormatRows rows;
    rows.format = &format;
    rows.count = count;
    Row* core = rows.core;
    Row& peer = rows.peer;
    const std::string folder = root + "/nand2/" + format.extension;
    mkdir(folder.c_str(), 0755);
    if (!bench_run({kPython, "-c", kFormatScript, wav, cover, folder, std::to_string(count), format.extension}, true)) {
        std::fprintf(stderr, "bench_metadata_scan: the %s files could not be made\n", format.name);
        return rows;
    }
    std::vector<std::string> device_paths, host_paths;
    std::vector<uint32_t> sizes;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.%s", i, format.extension);
        device_paths.push_back(std::string("/nand2/") + format.extension + "/" + name);
        host_paths.push_back(folder + "/" + name);
        struct stat st {};
        stat(host_paths.back().c_str(), &st);
        sizes.push_back(static_cast<uint32_t>(st.st_size));
    }
    struct stat cover_st {};
    stat(cover.c_str(), &cover_st);
    rows.size = sizes[0];
    const uint32_t kFlags[2] = {0x41, 0xD5};
    bool complete = true;
    mdp_open("CP1252");
    for (uint32_t flags : kFlags)
        core_pass(device_paths, sizes, flags, static_cast<uint32_t>(cover_st.st_size), overhead);
    for (int run = 0; run < runs; ++run)
        for (int k = 0; k < 2; ++k) {
            Pass pass = format.cover ? core_pass(device_paths, sizes, kFlags[k], static_cast<uint32_t>(cover_st.st_size), overhead)
                                     : titles_pass(device_paths, sizes, kFlags[k], overhead);
            if (pass.read != count) {
                std::fprintf(stderr, "bench_metadata_scan: %s flags 0x%X gave %d of %d records\n", format.name, kFlags[k],
                             pass.read, count);
                complete = false;
            }
            core[k].rates.push_back(count / pass.seconds);
            core[k].syscalls.push_back(static_cast<double>(pass.syscalls) / count);
        }
    mdp_close();
    const std::string peer_out = folder + "/mutagen.txt";
    std::vector<std::string> argv = {kPython, "-c", kMutagenAnyScript, peer_out, std::to_string(runs)};
    argv.insert(argv.end(), host_paths.begin(), host_paths.end());
    if (!bench_run(argv)) {
        std::fprintf(stderr, "bench_metadata_scan: the mutagen loop failed on %s\n", format.name);
        return rows;
    }
    std::ifstream in(peer_out);
    double seconds = 0;
    long calls = 0;
    int read = 0;
    while (in >> seconds >> calls >> read) {
        if (read != count)
            complete = false;
        peer.rates.push_back(count / seconds);
        peer.syscalls.push_back(static_cast<double>(calls) / count);
    }
    rows.complete = complete && peer.rates.size() == static_cast<size_t>(runs);
    return rows;
}

bool remove_tree(const std::string& root)
{
    return bench_run({"rm", "-rf", root});
}

}  // namespace

int main(int argc, char** argv)
{
    int files = argc > 1 ? std::atoi(argv[1]) : 500;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (files < 1)
        files = 500;
    if (runs < 1)
        runs = 5;
    char dir[] = "/tmp/kq-metadata-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = dir;
    setenv("KQ_ROOT", root.c_str(), 1);
    std::string music = root + "/nand2/Music";
    mkdir((root + "/nand2").c_str(), 0755);
    mkdir(music.c_str(), 0755);

    // Two seconds of stereo at 128 kb/s, and a 1440 x 1080 JPEG of about 100 KB.
    std::string wav = root + "/tone.wav";
    std::string base = root + "/base.mp3";
    std::string cover = root + "/cover.jpg";
    if (!bench_run({"sox", "-r", "44100", "-n", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440", "vol", "0.5"}, true) ||
        !bench_run({"lame", "--quiet", "-b", "128", wav, base}, true) ||
        !bench_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1440x1080", "-frames:v", "1",
                    "-q:v", "2", cover},
                   true) ||
        !bench_run({kPython, "-c", kWriteScript, base, cover, music, std::to_string(files)}, true)) {
        std::fprintf(stderr, "bench_metadata_scan: the test files could not be made (sox, lame, ffmpeg, mutagen)\n");
        remove_tree(root);
        return 1;
    }
    std::vector<std::string> device_paths;
    std::vector<std::string> host_paths;
    std::vector<uint32_t> sizes;
    long long total_bytes = 0;
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "t%04d.mp3", i);
        device_paths.push_back(std::string("/nand2/Music/") + name);
        host_paths.push_back(music + "/" + name);
        struct stat st {};
        stat(host_paths.back().c_str(), &st);
        sizes.push_back(static_cast<uint32_t>(st.st_size));
        total_bytes += st.st_size;
    }
    struct stat cover_st {};
    stat(cover.c_str(), &cover_st);
    uint32_t cover_size = static_cast<uint32_t>(cover_st.st_size);

    mdp_open("CP1252");
    long first = syscr();
    long overhead = syscr() - first;  // the counter's own read
    const uint32_t kFlags[2] = {0x41, 0xD5};
    Row core[2];
    bool complete = true;
    for (uint32_t flags : kFlags)
        core_pass(device_paths, sizes, flags, cover_size, overhead);  // page cache and allocator warm
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            Pass pass = core_pass(device_paths, sizes, kFlags[k], cover_size, overhead);
            if (pass.read != files) {
                std::fprintf(stderr, "bench_metadata_scan: flags 0x%X gave %d of %d records with their cover\n",
                             kFlags[k], pass.read, files);
                complete = false;
            }
            core[k].rates.push_back(files / pass.seconds);
            core[k].syscalls.push_back(static_cast<double>(pass.syscalls) / files);
        }
    }
    mdp_close();

    Row peer;
    std::string peer_out = root + "/mutagen.txt";
    std::vector<std::string> peer_argv = {kPython, "-c", kMutagenScript, peer_out, std::to_string(runs)};
    peer_argv.insert(peer_argv.end(), host_paths.begin(), host_paths.end());
    if (!bench_run(peer_argv)) {
        std::fprintf(stderr, "bench_metadata_scan: the mutagen loop failed\n");
        remove_tree(root);
        return 1;
    }
    {
        std::ifstream in(peer_out);
        double seconds = 0;
        long calls = 0;
        int read = 0;
        while (in >> seconds >> calls >> read) {
            if (read != files) {
                std::fprintf(stderr, "bench_metadata_scan: mutagen gave %d of %d tags with their cover\n", read, files);
                complete = false;
            }
            peer.rates.push_back(files / seconds);
            peer.syscalls.push_back(static_cast<double>(calls) / files);
        }
    }
    const Format kFormats[] = {
        {.name = "FLAC, cover", .extension = "flac", .cover = true},
        {.name = "M4A, moov behind mdat", .extension = "m4a", .cover = false},
        {.name = "WMA, WM/Picture", .extension = "wma", .cover = true},
        {.name = "Ogg Vorbis", .extension = "ogg", .cover = false},
        {.name = "WAV, ID3 chunk", .extension = "wav", .cover = false},
        {.name = "WavPack, APE tag", .extension = "wv", .cover = false},
    };
    std::vector<FormatRows> format_results;
    const int per_format = std::max(1, files / 5);
    bool formats_complete = true;
    for (const Format& format : kFormats) {
        format_results.push_back(format_rows(root, wav, cover, format, per_format, runs, overhead));
        formats_complete = formats_complete && format_results.back().complete;
    }
    remove_tree(root);
    if (!formats_complete) {
        std::fprintf(stderr, "bench_metadata_scan: a format's read missed its tags or cover\n");
        return 1;
    }
    if (peer.rates.size() != static_cast<size_t>(runs)) {
        std::fprintf(stderr, "bench_metadata_scan: the mutagen loop gave %zu of %d runs\n", peer.rates.size(), runs);
        return 1;
    }
    if (!complete) {
        std::fprintf(stderr, "bench_metadata_scan: a read missed a file's tags or cover\n");
        return 1;
    }

    std::printf("%d MP3s of %lld bytes on average (mutagen ID3v2.3 tags, %lld-byte JPEG cover), %d runs\n", files,
                total_bytes / files, static_cast<long long>(cover_st.st_size), runs);
    std::printf("%-16s %12s %12s %10s %10s\n", "", "files/s med", "files/s best", "reads med", "reads min");
    print_row("core 0x41", core[0]);
    print_row("core 0xD5", core[1]);
    print_row("mutagen.File", peer);
    double peer_median = summary(peer.rates, true).median;
    std::printf("core / mutagen.File (median files per second; higher is better for the core): 0x41 %.2f, 0xD5 %.2f\n",
                summary(core[0].rates, true).median / peer_median,
                summary(core[1].rates, true).median / peer_median);
    for (const FormatRows& rows : format_results) {
        std::printf("%s (%d files of %u bytes):\n", rows.format->name, rows.count, rows.size);
        print_row("  core 0x41", rows.core[0]);
        print_row("  core 0xD5", rows.core[1]);
        print_row("  mutagen.File", rows.peer);
    }
    return 0;
}
