// Album art served as the UI asks for it: MU0 of a 3000 x 3000 JPEG at a box
// of 300 and of a 6000 x 6000 JPEG at 1000 (check, size, decode), against
// djpeg at the scale the decoder picks (-dct fast -scale 1/8 -ppm), and MU0 of
// a 1500 x 1500 PNG at 300 against ffmpeg's area scaler. The pictures are made
// by ffmpeg in a temporary device root; each side is timed over the same runs
// after one untimed pass (the peers' times include their process start).
//
//   build/bench/bench_albumart [runs]
//
// Prints the median milliseconds of each side and the ratio ours / peer
// (below 1: ours is faster).
#include "bench/spawn.h"
#include "library/art/albumart.h"
#include "library/browse/plist.h"
#include "library/db/tag_db.h"
#include "system/settings/scn_state.h"
#include "tools/play_list_of_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool serve_mu0()
{
    int kind = 4, found = 0, reused = 0;
    KQ_FILE* file = kq_image_flash_check_file("0.MU0", &kind, &found, &reused);
    if (file == nullptr || kq_image_flash_check_image_valid(file, kind) == 0)
        return false;
    uint16_t w = 0, h = 0;
    if (kq_image_flash_get_image_size("0.MU0", &w, &h) != 1)
        return false;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 2);
    return kq_image_flash_decode_image(pixels.data(), static_cast<int>(pixels.size())) == 1;
}

struct Case {
    const char* name;
    const char* picture;  // file name in the track's folder
    const char* source;   // ffmpeg lavfi source
    int box;
    std::vector<std::string> peer;  // {} + the picture's host path appended
};

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char root_template[] = "/tmp/kq-albumart-bench.XXXXXX";
    const char* root = mkdtemp(root_template);
    if (root == nullptr)
        return 1;
    setenv("KQ_ROOT", root, 1);
    set_state_mode(0);
    mkdir((std::string(root) + "/nand2").c_str(), 0755);
    if (play_list_open_tag_database() != 0) {
        std::fprintf(stderr, "albumart bench: the tag database cannot be opened\n");
        return 1;
    }
    const std::vector<Case> cases = {
        {"3000x3000 JPEG at 300", "cover.jpg", "testsrc2=size=3000x3000", 300,
         {"djpeg", "-dct", "fast", "-scale", "1/8", "-ppm", "-outfile", "/dev/null"}},
        {"6000x6000 JPEG at 1000", "cover.jpg", "testsrc2=size=6000x6000", 1000,
         {"djpeg", "-dct", "fast", "-scale", "1/8", "-ppm", "-outfile", "/dev/null"}},
        {"1500x1500 PNG at 300", "cover.png", "testsrc2=size=1500x1500", 300, {}},
    };
    int n = 0;
    std::printf("%-26s %10s %10s %8s\n", "picture", "ours ms", "peer ms", "ratio");
    for (const Case& c : cases) {
        const std::string folder = std::string(root) + "/nand2/c" + std::to_string(n);
        const std::string device_folder = "/nand2/c" + std::to_string(n++);
        mkdir(folder.c_str(), 0755);
        const std::string picture = folder + "/" + c.picture;
        const bool png = std::string(c.picture).find(".png") != std::string::npos;
        if (!bench_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", c.source, "-frames:v", "1", "-q:v", "3",
                        "-f", "image2pipe", "-c:v", png ? "png" : "mjpeg", picture}) ||
            !bench_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc", "-t", "0.1", "-f", "mp3",
                        folder + "/t.mp3"})) {
            std::fprintf(stderr, "albumart bench: ffmpeg could not make %s\n", c.name);
            return 1;
        }
        const std::string track = device_folder + "/t.mp3";
        if (play_list_build_library() != 0 || play_list_of_files({track}) != 1) {
            std::fprintf(stderr, "albumart bench: %s is not in the library\n", track.c_str());
            return 1;
        }
        set_state_album_art_size(0, c.box, c.box);
        std::vector<std::string> peer = c.peer;
        if (png)
            peer = {"ffmpeg", "-v", "error", "-i", picture, "-vf",
                    "scale=" + std::to_string(c.box) + ":" + std::to_string(c.box) + ":flags=area", "-f", "null", "-"};
        else
            peer.push_back(picture);
        serve_mu0();
        bench_run(peer, true);
        std::vector<double> ours, theirs;
        for (int r = 0; r < runs; ++r) {
            Clock::time_point t = Clock::now();
            if (!serve_mu0()) {
                std::fprintf(stderr, "albumart bench: %s was not served\n", c.name);
                return 1;
            }
            ours.push_back(ms_since(t));
            t = Clock::now();
            bench_run(peer, true);
            theirs.push_back(ms_since(t));
        }
        const double a = median(ours), b = median(theirs);
        std::printf("%-26s %10.1f %10.1f %8.2f\n", c.name, a, b, b > 0 ? a / b : 0.0);
    }
    tdb_close();
    bench_run({"rm", "-rf", root});
    return 0;
}
