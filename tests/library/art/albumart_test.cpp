// Album-art pseudo files, as the UI host calls them (check, validity unless
// reused, size, decode), over a play list of real files: MP3s with
// pictures embedded by mutagen, folder images by ffmpeg, cache files.
#include "library/art/albumart.h"

#include "library/art/albumart_decode.h"
#include "library/art/albumart_scale.h"
#include "library/db/db.h"
#include "library/metadata/mdp_metadata.h"
#include "library/browse/plist.h"
#include "system/base/message_queue.h"
#include "library/art/albumart_cache_thread.h"
#include "tools/play_list_of_files.h"
#include "tools/tag_db_fill.h"
#include "system/settings/scn_state.h"
#include "tests/support/albumart_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/bounded_run.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/thread_waits.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>

// Damaged headers ask for tens of gigabytes: the decoders must see the
// allocation fail (as on the board) rather than have the sanitizer abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {



// GIF is neither JPEG nor PNG, so this picture serves to show that unsupported ones are passed
// over.
std::string gif_picture() { return art_ffmpeg_picture("art-16x16.gif", "testsrc2=size=16x16", false, {"-c:v", "gif", "-f", "gif"}); }

// What the host gets for one pseudo name.
struct Served {
    // 1 means that a picture was found, -1 that the name is an album-art name without a picture
    // behind it, and 0 that the name is not served at all.
    int found = 0;
    // 0 is a MU0 name and 1 a BL0 name; 4 is what the check reports when it opens nothing.
    int kind = 4;
    int width = 0;
    int height = 0;
    int decoded = 0;
    std::string pixels;  // RGB565
};

// Makes the calls in the order they depend on: the check opens the picture, the size query says
// how large the buffer must be, and the decode fills it. A failure on the way returns what is
// known so far, so a result can have found at 1 with a width of 0.
Served serve(const std::string& name)
{
    Served s;
    int reused = 0;
    KQ_FILE* file = kq_image_flash_check_file(name.c_str(), &s.kind, &s.found, &reused);
    if (file == nullptr)
        return s;
    // A reused handle was validated when it was first opened, so the check is skipped for it. When
    // validation fails, the file is closed here.
    if (reused == 0 && kq_image_flash_check_image_valid(file, s.kind) == 0) {
        KQ_fclose(file);
        return s;
    }
    uint16_t w = 0, h = 0;
    if (kq_image_flash_get_image_size(name.c_str(), &w, &h) != 1)
        return s;
    s.width = w;
    s.height = h;
    // The buffer is exactly two bytes per pixel, because the decode refuses another length.
    s.pixels.assign(static_cast<size_t>(w) * h * 2, '\0');
    s.decoded = kq_image_flash_decode_image(reinterpret_cast<unsigned char*>(&s.pixels[0]),
                                            static_cast<int>(s.pixels.size()));
    return s;
}

// Sets up the process-wide state that the pseudo files depend on: mode, metadata cache, open
// picture, tag database and play list. These outlive a test, so they are put back around each one.
class AlbumartPseudo : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_state_mode(0);
        // Tests use device paths again in new roots, so a record cached under the same path would
        // describe the wrong file.
        mdp_cached_metadata_clear();
    }
    void TearDown() override
    {
        // Few of the tests fill the tag database, so it is closed only when one did.
        if (gTDB != nullptr)
            tdb_close();
        // Drops the picture still open, or the next test asking for the same name would be handed
        // it as reused. The root is a member and is destroyed after this, so its files still exist
        // here.
        kq_image_info_reset();
        FDB_destroy();
    }

    // The play list of these device paths in the root's library (the folder
    // images beside them among its files).
    void play_list(const std::vector<std::string>& paths)
    {
        // The library is built anew on each call, so a loop can add files and call this again for
        // the next case.
        ASSERT_EQ(play_list_build_library(), 0);
        ASSERT_EQ(play_list_of_files(paths), static_cast<int>(paths.size()));
    }

    // An MP3 at a device path with pictures ("mime=host path") embedded.
    void embed(const std::string& device_path, const std::vector<std::string>& pictures, bool unsync = false)
    {
        // The directory has to exist before the tool writes the MP3. With unsync the tag is
        // unsynchronised, so the picture's bytes in the file are not the plain picture.
        root.make_dir(device_path.substr(0, device_path.rfind('/')));
        art_embed_pictures(root.host(device_path), pictures, unsync);
    }

    // Writes an album cache file: width and height as little-endian 32-bit values, then RGB888
    // pixels. cut leaves off that many bytes at the end, which makes the file disagree with its
    // header.
    void cache_file(int album_id, int w, int h, int cut = 0)
    {
        std::string bytes(8, '\0');
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<size_t>(i)] = static_cast<char>(w >> (8 * i));
            bytes[static_cast<size_t>(4 + i)] = static_cast<char>(h >> (8 * i));
        }
        // The count is computed in 64 bits, and the running pattern differs between neighbouring
        // bytes, so shifted rows or swapped channels would be seen.
        for (long long i = 0; i < static_cast<long long>(w) * h * 3 - cut; ++i)
            bytes.push_back(static_cast<char>(i * 7));
        root.write("/nand2/System/.ALBUMIMG/AB_" + std::to_string(album_id) + ".AB1", bytes);
    }

    DeviceRoot root;
};

ArtPixels decoded_file(const std::string& host_path, bool png, int w, int h)
{
    ArtPixels p;
    p.width = w;
    p.height = h;
    EXPECT_EQ(art_decode(art_read(host_path), png, w, h, 1, 0, &p.rgb), 1);
    return p;
}

// The reference for BL0 pictures, which fill the target exactly by cropping instead of keeping the
// ratio.
std::string blurred_565(const ArtPixels& src, int dw, int dh)
{
    std::string out(static_cast<size_t>(dw) * dh * 2, '\0');
    image_resize_params p{};
    p.src_width = src.width;
    p.src_height = src.height;
    p.dst_width = dw;
    p.dst_height = dh;
    p.crop_blur = 1;
    p.src = reinterpret_cast<const unsigned char*>(src.rgb.data());
    p.dst = reinterpret_cast<unsigned char*>(&out[0]);
    EXPECT_EQ(kq_image_common_resize(&p), 1);
    return out;
}

}  // namespace

TEST_F(AlbumartPseudo, names_modes_and_positions)
{
    root.install("/nand2/Music/A/cover.jpg", art_jpeg(600, 300));
    // Thirteen entries make 12 the last valid position and 13 the first one past the end.
    std::vector<std::string> list(13, "/nand2/Music/A/01 Song.mp3");
    root.install("/nand2/Music/A/01 Song.mp3", plain_mp3());
    play_list(list);
    struct Case {
        const char* name;
        int mode;
        int found;
        int kind;
    };
    // The extension is matched without regard to case and a sign is read as part of the number, so
    // +3 works and -1 is a number out of range (-1) while abc is no name at all (0). 1.AB0 gives
    // -1 because there is no album list here. Mode 10 switches the names off.
    const Case cases[] = {
        {"12.mu0", 0, 1, 0},       {"12.MU0", 10, 0, 4}, {"0.BL0", 0, 1, 1},   {"+3.Mu0", 0, 1, 0},
        {"abc.MU0", 0, 0, 4},      {"1.MU1", 0, 0, 4},   {".MU0", 0, 0, 4},    {"99999.MU0", 0, -1, 4},
        {"13.MU0", 0, -1, 4},      {"-1.MU0", 0, -1, 4}, {"12.jpg", 0, 0, 4},  {"1.AB0", 0, -1, 4},
    };
    for (const Case& c : cases) {
        set_state_mode(c.mode);
        // These starting values are not expected by a row, so an output the check leaves unwritten
        // is noticed.
        int kind = -1, found = -2, reused = -1;
        KQ_FILE* file = kq_image_flash_check_file(c.name, &kind, &found, &reused);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(reused, 0) << c.name;
        EXPECT_EQ(file != nullptr, c.found == 1) << c.name;
        // Closes the picture, so that a later row with the same name is not answered from the open
        // file.
        kq_image_info_reset();
    }
    // The name already open is handed out again whatever the mode.
    set_state_mode(0);
    int kind = 0, found = 0, reused = 0;
    KQ_FILE* first = kq_image_flash_check_file("12.mu0", &kind, &found, &reused);
    ASSERT_NE(first, nullptr);
    set_state_mode(10);
    EXPECT_EQ(kq_image_flash_check_file("12.mu0", &kind, &found, &reused), first);
    EXPECT_EQ(reused, 1);
    EXPECT_EQ(found, 1);
    // A name of 2048 bytes or more is no album-art name.
    set_state_mode(0);
    // 2044 digits and the four characters of the extension make exactly 2048.
    const std::string long_name = std::string(2044, '1') + ".MU0";
    EXPECT_EQ(kq_image_flash_check_file(long_name.c_str(), &kind, &found, &reused), nullptr);
    EXPECT_EQ(found, 0);
}

TEST_F(AlbumartPseudo, embedded_pictures_by_index_skip_other_formats)
{
    // The GIF comes first, so the position in the tag and the position among the usable pictures
    // differ.
    embed("/nand2/Music/E/track.mp3", {"image/gif=" + gif_picture(), "image/png=" + art_png(40, 30, "rgb24"),
                                       "image/png=" + art_png(50, 20, "rgb24")});
    play_list({"/nand2/Music/E/track.mp3"});
    struct Case {
        int index;
        int set_result;
        int width, height;
    };
    // Indexes count the usable pictures: 0 is the 40 x 30 PNG, shown at 300 x 225, and 1 the 50 x
    // 20 one at 300 x 120. 3 is accepted but has no picture behind it, and 7 is refused with -1;
    // both times the first usable picture is served.
    const Case cases[] = {{0, 0, 300, 225}, {1, 1, 300, 120}, {3, 3, 300, 225}, {7, -1, 300, 225}};
    for (const Case& c : cases) {
        EXPECT_EQ(kq_image_set_albumart_index(c.index), c.set_result);
        Served s = serve("0.MU0");
        EXPECT_EQ(s.found, 1) << c.index;
        EXPECT_EQ(s.width, c.width) << c.index;
        EXPECT_EQ(s.height, c.height) << c.index;
        EXPECT_EQ(s.decoded, 1) << c.index;
    }
    // After these calls the index reads 0, so neither the unusable 3 nor the refused 7 has stuck.
    EXPECT_EQ(kq_image_get_albumart_index(), 0);
}

TEST_F(AlbumartPseudo, folder_images_by_candidate_then_by_extension)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // name, host picture
        int width, height;                                        // served at box 300; 0: missing
    };
    const std::string jpeg_a = art_jpeg(600, 300), jpeg_b = art_jpeg(300, 600);
    const std::string png_a = art_png(40, 30, "rgb24"), png_b = art_png(50, 20, "rgb24");
    // The order is the track's own name, then cover, then the folder's name, then whatever image
    // is left. A cover.jpg that holds PNG data uses up its turn: the final pass does not try it
    // again but still goes on to other files. The sizes tell the sources apart, for instance 600 x
    // 300 gives 300 x 150 and 50 x 20 gives 300 x 120.
    const std::vector<Case> cases = {
        {"track name first", {{"Cover.JPG", jpeg_a}, {"01 Song.png", png_a}}, 300, 225},
        {"cover before any other", {{"Cover.JPG", jpeg_a}, {"scan.png", png_a}}, 300, 150},
        {"the final pass", {{"scan.png", png_a}}, 300, 225},
        {"folder name", {{"zz.png", png_b}, {"Album.jpg", jpeg_b}}, 150, 300},
        {"claimed PNG data is not tried again", {{"cover.jpg", png_a}}, 0, 0},
        {"claimed PNG data, then the rest", {{"cover.jpg", png_a}, {"scan.png", png_b}}, 300, 120},
        {"jpeg extension is no image", {{"cover.jpeg", jpeg_a}}, 0, 0},
        {"no images", {}, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A folder of its own for each case keeps earlier images and cached records out of the
        // search.
        const std::string folder = "/nand2/F" + std::to_string(n++) + "/Album";
        root.install(folder + "/01 Song.mp3", plain_mp3());
        for (const auto& f : c.files)
            root.install(folder + "/" + f.first, f.second);
        play_list({folder + "/01 Song.mp3"});
        Served s = serve("0.MU0");
        // The name is well formed, so a folder without a usable image gives -1 and not 0.
        EXPECT_EQ(s.found, c.width > 0 ? 1 : -1) << c.name;
        EXPECT_EQ(s.width, c.width) << c.name;
        EXPECT_EQ(s.height, c.height) << c.name;
        EXPECT_EQ(s.decoded, c.width > 0 ? 1 : 0) << c.name;
    }
}

TEST_F(AlbumartPseudo, sizes_and_pixels_of_the_four_kinds)
{
    const std::string jpeg = art_jpeg(600, 300);
    root.install("/nand2/M/cover.jpg", jpeg);
    root.install("/nand2/M/t.mp3", plain_mp3());
    play_list({"/nand2/M/t.mp3"});
    // The first argument picks the kind whose box is set: 1 for BL0, 0 for MU0 and, further down,
    // 3 for AB1.
    ASSERT_EQ(set_state_album_art_size(1, 480, 800), 0);
    ASSERT_EQ(set_state_album_art_size(0, 300, 300), 0);

    Served mu0 = serve("0.MU0");
    EXPECT_EQ(mu0.width, 300);
    EXPECT_EQ(mu0.height, 150);
    EXPECT_EQ(mu0.decoded, 1);
    std::string want;
    // MU0 keeps the ratio inside its box, so 600 x 300 in 300 x 300 becomes 300 x 150, the same
    // pixels as a direct decode to that size.
    ASSERT_EQ(art_decode(art_read(jpeg), false, 300, 150, 0, 0, &want), 1);
    EXPECT_TRUE(mu0.pixels == want);

    Served bl0 = serve("0.BL0");
    EXPECT_EQ(bl0.width, 480);
    EXPECT_EQ(bl0.height, 800);
    EXPECT_EQ(bl0.decoded, 1);
    // BL0 takes the box as it is. The expected pixels start from the full 600 x 300 decode, so the
    // crop and blur work on unreduced source pixels.
    EXPECT_TRUE(bl0.pixels == blurred_565(decoded_file(jpeg, false, 600, 300), 480, 800));

    // Cache files: 154 x 100 at an AB0 box of 300 is 300 x 194.
    ASSERT_EQ(tag_db_fill_album_list({7, 8, 9}), 3);
    // The number in an AB name is a position in the album list, so 0.AB0 reads the cache file of
    // album 7.
    cache_file(7, 154, 100);
    // One byte short of what its header promises: the file is found, but its size is reported as 0
    // x 0 and nothing is decoded.
    cache_file(8, 154, 100, 1);
    cache_file(9, 100, 100);
    ASSERT_EQ(set_state_album_art_size(3, 77, 77), 0);
    struct Case {
        const char* name;
        int found, width, height;
    };
    // 300 / 154 x 100 is 194.8, cut to 194. Position 3 lies past the three albums and is missing,
    // unlike position 1, which exists but is unusable.
    const Case cases[] = {{"0.AB0", 1, 300, 194}, {"1.AB0", 1, 0, 0}, {"2.AB1", 1, 77, 77}, {"3.AB0", -1, 0, 0}};
    for (const Case& c : cases) {
        Served s = serve(c.name);
        EXPECT_EQ(s.found, c.found) << c.name;
        EXPECT_EQ(s.width, c.width) << c.name;
        EXPECT_EQ(s.height, c.height) << c.name;
        EXPECT_EQ(s.decoded, c.width > 0 ? 1 : 0) << c.name;
    }
    // The AB pixels are the cache's RGB888 through the scaler.
    Served ab = serve("0.AB0");
    ArtPixels cached;
    cached.width = 154;
    cached.height = 100;
    // The eight header bytes are skipped to get at the pixels.
    cached.rgb = root.read("/nand2/System/.ALBUMIMG/AB_7.AB1").substr(8);
    EXPECT_TRUE(ab.pixels == art_scale(cached, 300, 194, 2));
}

TEST_F(AlbumartPseudo, wrong_buffer_length_closes_and_the_next_size_query_reopens)
{
    root.install("/nand2/M/cover.jpg", art_jpeg(600, 300));
    root.install("/nand2/M/t.mp3", plain_mp3());
    play_list({"/nand2/M/t.mp3"});
    int kind = 0, found = 0, reused = 0;
    ASSERT_NE(kq_image_flash_check_file("0.MU0", &kind, &found, &reused), nullptr);
    uint16_t w = 0, h = 0;
    ASSERT_EQ(kq_image_flash_get_image_size("0.MU0", &w, &h), 1);
    // One pixel short of the required length.
    std::string pixels(static_cast<size_t>(w) * h * 2 - 2, '\0');
    EXPECT_EQ(kq_image_flash_decode_image(reinterpret_cast<unsigned char*>(&pixels[0]), static_cast<int>(pixels.size())), 0);
    // The refused decode has closed the picture. The size query after it gets no fresh check call,
    // so it has to open the picture again from the name alone.
    EXPECT_EQ(gKQImageInfo.open_file, nullptr);
    EXPECT_EQ(kq_image_flash_get_image_size("0.MU0", &w, &h), 1);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 150);
    pixels.assign(static_cast<size_t>(w) * h * 2, '\0');
    // A successful decode closes the picture as well, which is why the same call fails when it is
    // repeated.
    EXPECT_EQ(kq_image_flash_decode_image(reinterpret_cast<unsigned char*>(&pixels[0]), static_cast<int>(pixels.size())), 1);
    EXPECT_EQ(kq_image_flash_decode_image(reinterpret_cast<unsigned char*>(&pixels[0]), static_cast<int>(pixels.size())), 0)
        << "no open file";
}

TEST_F(AlbumartPseudo, an_encoded_picture_is_served_every_time)
{
    // Unsynchronised: the picture is read from the cached record's copy.
    embed("/nand2/U/u.mp3", {"image/jpeg=" + art_jpeg(320, 240)}, true);
    play_list({"/nand2/U/u.mp3"});
    // The second round must find the picture unchanged, so a decode may neither use up nor alter
    // the copy that the cached record holds.
    Served first = serve("0.MU0");
    Served second = serve("0.MU0");
    EXPECT_EQ(first.found, 1);
    EXPECT_EQ(first.decoded, 1);
    EXPECT_EQ(second.found, 1);
    EXPECT_EQ(second.decoded, 1);
    EXPECT_TRUE(first.pixels == second.pixels);
    std::string want;
    // 320 x 240 in a box of 300 is scaled by 0.9375 to 300 x 225.
    ASSERT_EQ(art_decode(art_read(art_jpeg(320, 240)), false, 300, 225, 0, 0, &want), 1);
    EXPECT_TRUE(first.pixels == want);
}

TEST_F(AlbumartPseudo, kept_pictures_serve_while_the_store_switches_tracks)
{
    embed("/nand2/K/a.mp3", {"image/jpeg=" + art_jpeg(320, 240)}, true);
    embed("/nand2/K/b.mp3", {"image/png=" + art_png(40, 30, "rgb24")}, true);
    play_list({"/nand2/K/a.mp3", "/nand2/K/b.mp3"});
    // The record belongs to the metadata cache, so the cache's lock is held until its pictures
    // have been stored. The media lock is taken first, as in the store test below; taking the two
    // in opposite orders on two threads could deadlock.
    auto store = [](int db_index, const char* path) {
        std::lock_guard<kq_mutex> hold(DB_media_info_mutex);
        std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
        mdp_audio_metadata* record = mdp_cached_metadata_read(path);
        return kq_image_store_albumart_info(db_index, record->picture_is_encoded, record->picture_count,
                                            record->picture_tree);
    };
    const int a = DB_info_get_db_index_by_filepath("/nand2/K/a.mp3");
    const int b = DB_info_get_db_index_by_filepath("/nand2/K/b.mp3");
    ASSERT_EQ(store(a, "/nand2/K/a.mp3"), 1);
    // The reference is taken before the second thread starts, while the store holds the pictures
    // of a.mp3.
    const Served want = serve("0.MU0");
    ASSERT_EQ(want.decoded, 1);
    std::atomic<bool> stop{false};
    // Starts with b.mp3 and then alternates, so the stored index keeps changing between and during
    // the calls of the main thread.
    std::thread switcher([&] {
        for (int i = 0; !stop.load(); ++i) {
            store(i % 2 == 0 ? b : a, i % 2 == 0 ? "/nand2/K/b.mp3" : "/nand2/K/a.mp3");
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i) {
        Served s = serve("0.MU0");
        // Whichever track the store holds at that moment, position 0 must give the pixels of
        // a.mp3. These are EXPECT checks because an ASSERT would return with the thread still
        // joinable, and its destructor would end the program.
        EXPECT_EQ(s.decoded, 1) << i;
        EXPECT_TRUE(s.pixels == want.pixels) << i;
    }
    stop.store(true);
    switcher.join();
}

TEST_F(AlbumartPseudo, store_keeps_jpeg_and_png_pictures_of_a_valid_index)
{
    embed("/nand2/S/s.mp3", {"image/gif=" + gif_picture(), "image/png=" + art_png(40, 30, "rgb24"),
                             "image/jpeg=" + art_jpeg(32, 32)});
    // Both locks stay held to the end of the test because the record and its picture list are used
    // throughout.
    std::lock_guard<kq_mutex> hold(DB_media_info_mutex);
    std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
    mdp_audio_metadata* record = mdp_cached_metadata_read("/nand2/S/s.mp3");
    ASSERT_EQ(record->picture_count, 3);
    // An index of 0 and one of 70002 are both outside the accepted range, and nothing is stored
    // for them.
    EXPECT_EQ(kq_image_store_albumart_info(0, 0, 3, record->picture_tree), -1);
    EXPECT_EQ(kq_image_store_albumart_info(70002, 0, 3, record->picture_tree), -1);
    // Two of the three pictures are kept. The kept ones move up, so slot 0 holds the PNG that was
    // second in the tag.
    EXPECT_EQ(kq_image_store_albumart_info(5, record->picture_is_encoded, 3, record->picture_tree), 2);
    EXPECT_EQ(gAlbumArt_db_index, 5);
    EXPECT_EQ(gAlbumArt_ImgSize[0], static_cast<int>(art_read(art_png(40, 30, "rgb24")).size()));
    // The same index again: the count, the list not looked at.
    EXPECT_EQ(kq_image_store_albumart_info(5, 0, 0, nullptr), 2);
    // A new index replaces what was stored even when it brings no pictures, so the old track's
    // pictures cannot be served for it.
    EXPECT_EQ(kq_image_store_albumart_info(6, 0, 0, nullptr), 0);
    EXPECT_EQ(gAlbumArt_Count, 0);
}

namespace {

// Adds what the cache jobs need: the cache directory and a partition table that reports the free
// space.
class AlbumartCache : public AlbumartPseudo {
protected:
    void SetUp() override
    {
        AlbumartPseudo::SetUp();
        root.make_dir("/nand2/System/.ALBUMIMG");
        // Far above the limit below which jobs are dropped, so tests that are not about free space
        // do not run into it.
        free_kib(1000000);
    }
    void free_kib(long kib)
    {
        // The third number is the free space in KiB, the value the tests vary.
        root.write("/proc/kq_partitions", "/nand2 1024 4000000 " + std::to_string(kib) + " 0x4d44\n");
    }
    // The first picture's offset and size, as the tag scan reads them.
    void first_picture(const std::string& device_path, int* offset, int* size)
    {
        // scan owns the picture list, so offset and size are copied out before it goes.
        Record scan = mdp_read(device_path, 0x41);
        ASSERT_NE(scan->picture_tree, nullptr);
        *offset = static_cast<int>(scan->picture_tree->file_offset);
        *size = static_cast<int>(scan->picture_tree->image_size);
    }
    std::string cache_of(int id) { return "/nand2/System/.ALBUMIMG/AB_" + std::to_string(id) + ".AB1"; }
};

std::string le32(int v)
{
    // Builds the header's byte order by shifts, so the expected files do not depend on the host.
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(static_cast<unsigned>(v) >> (8 * i));
    return s;
}

}  // namespace

TEST_F(AlbumartCache, jobs_through_the_running_thread_write_154_pixel_rgb888)
{
    const std::string jpeg = art_jpeg(600, 300);
    embed("/nand2/C/a.mp3", {"image/jpeg=" + jpeg});
    embed("/nand2/C/b.mp3", {"image/png=" + art_png(40, 30, "rgb24")});
    int offset = 0, size = 0, png_offset = 0, png_size = 0;
    first_picture("/nand2/C/a.mp3", &offset, &size);
    first_picture("/nand2/C/b.mp3", &png_offset, &png_size);
    // Put in place before the thread starts, so the job for album 3 meets an existing file.
    root.write(cache_of(3), "damaged");

    ASSERT_EQ(Albumart_Cache_Thread_Init(), 0);
    // A result of 1 says that the arguments were accepted, not that a cache file was made; the job
    // for album 4 also returns 1 and leaves no file. The outcome can be seen in the directory
    // alone.
    EXPECT_EQ(kq_image_make_rgb888_cache("/nand2/C/a.mp3", 1, offset, size), 1);
    EXPECT_EQ(kq_image_make_rgb888_cache("/nand2/C/b.mp3", 2, png_offset, png_size), 1);
    EXPECT_EQ(kq_image_make_rgb888_cache("/nand2/C/a.mp3", 3, offset, size), 1);
    EXPECT_EQ(kq_image_make_rgb888_cache("/nand2/C/a.mp3", 4, offset + 1, size), 1) << "no picture there";
    // An empty picture is refused at once, before a job exists.
    EXPECT_EQ(kq_image_make_rgb888_cache("/nand2/C/a.mp3", 5, offset, 0), -1);
    // 7 + 2041 makes 2048 characters, too long for a job's path.
    const std::string long_path = "/nand2/" + std::string(2041, 'x');
    EXPECT_EQ(kq_image_make_rgb888_cache(long_path.c_str(), 6, 0, 10), -1);
    // Returns after the queued jobs have been worked off, so the files are complete when they are
    // read below.
    Albumart_Cache_Thread_Wait_Destroy();

    // 600 x 300 is decoded at 4/8 (300 x 150) and reduced to 154 x 77.
    const ArtPixels half = djpeg_pixels(jpeg, {"-dct", "fast", "-scale", "4/8", "-ppm"});
    ASSERT_EQ(half.width, 300);
    // The file has the two little-endian sizes in front of the pixels, and here the whole of it is
    // compared.
    EXPECT_TRUE(root.read(cache_of(1)) == le32(154) + le32(77) + art_scale(half, 154, 77, 3));
    // 40 x 30 is enlarged to 154 x 115.
    const std::string b = root.read(cache_of(2));
    // 30 x 154 / 40 is 115.5, cut to 115.
    EXPECT_EQ(b.substr(0, 8), le32(154) + le32(115));
    EXPECT_EQ(b.size(), 8u + 154 * 115 * 3);
    EXPECT_EQ(root.read(cache_of(3)), "damaged") << "an existing file stays";
    EXPECT_FALSE(root.exists(cache_of(4)));
}

TEST_F(AlbumartCache, free_space_refused_posts_and_damaged_jobs)
{
    embed("/nand2/C/a.mp3", {"image/jpeg=" + art_jpeg(320, 240)});
    int offset = 0, size = 0;
    first_picture("/nand2/C/a.mp3", &offset, &size);
    struct Case {
        long free_kib;
        bool made;
    };
    // 51200 KiB is 50 MiB, and the free space has to be more than that: exactly the limit makes no
    // file, one KiB above it does.
    const Case cases[] = {{51200, false}, {51201, true}};
    int id = 10;
    for (const Case& c : cases) {
        free_kib(c.free_kib);
        ASSERT_EQ(Albumart_Cache_Thread_Init(), 0);
        EXPECT_EQ(kq_image_make_rgb888_cache("/nand2/C/a.mp3", id, offset, size), 1);
        // The thread is ended in each round, so a missing file means that the job was dropped and
        // not that it is still waiting.
        Albumart_Cache_Thread_Wait_Destroy();
        EXPECT_EQ(root.exists(cache_of(id)), c.made) << c.free_kib;
        ++id;
    }
    // No queue: the post is refused, the result stays 1 and nothing leaks
    // (the leak checker runs at exit).
    ASSERT_EQ(Albumart_Cache_Queue.load(), nullptr);
    EXPECT_EQ(kq_image_make_rgb888_cache("/nand2/C/a.mp3", 20, offset, size), 1);
    EXPECT_FALSE(root.exists(cache_of(20)));
    // A job without a NUL in its path (a damaged remaining-jobs file) is dropped.
    auto* record = static_cast<albumart_cache_job_data*>(std::calloc(1, sizeof(albumart_cache_job_data)));
    record->job = static_cast<MAKE_RGB888_ALBUMART_CACHE_INFO*>(std::malloc(sizeof(MAKE_RGB888_ALBUMART_CACHE_INFO)));
    // Fills the path to its last byte, leaving no terminator for a string function to stop at.
    std::memset(record->job->path, 'a', sizeof record->job->path);
    record->job->album_id = 21;
    kq_image_make_rgb888_cache_thread_func(record);
    // The function disposes of the job and clears the pointer, while the record around it stays
    // with the caller, who frees it.
    EXPECT_EQ(record->job, nullptr);
    std::free(record);
    // A null record is accepted and does nothing.
    kq_image_make_rgb888_cache_thread_func(nullptr);
    EXPECT_EQ(kq_image_make_rgb888_cache_internal("", 22, 0), -1);
    // The three results of the direct call: -1 for an empty path, 1 for a file written, and 0 when
    // the album already has one.
    EXPECT_EQ(kq_image_make_rgb888_cache_internal("/nand2/C/a.mp3", 22, offset), 1);
    EXPECT_EQ(kq_image_make_rgb888_cache_internal("/nand2/C/a.mp3", 22, offset), 0);
}

// The thread waits on its queue: a job is served once posted, not at a later
// poll or only at the destroy, and a new start or the destroy ends a thread
// that waits with nothing queued.
TEST_F(AlbumartCache, a_posted_job_is_served_while_the_thread_waits_and_an_idle_thread_ends)
{
    embed("/nand2/C/a.mp3", {"image/jpeg=" + art_jpeg(320, 240)});
    int offset = 0, size = 0;
    first_picture("/nand2/C/a.mp3", &offset, &size);
    for (int id = 30; id < 33; ++id) {
        // The first round starts the thread; each later one ends the idle thread first.
        run_bounded("a start beside a waiting thread", std::chrono::seconds(10),
                    [] { EXPECT_EQ(Albumart_Cache_Thread_Init(), 0); });
        // The job is posted once the thread is known to be blocked. Posted earlier, it could be
        // found without a wait, and the wake-up would go untested.
        ASSERT_TRUE(wait_until([] { return thread_waits("kq_albumart") >= 1; })) << "waits on its empty queue";
        EXPECT_EQ(kq_image_make_rgb888_cache("/nand2/C/a.mp3", id, offset, size), 1);
        // This shows that the file was created, not that it is complete; the lengths are checked
        // after the thread has ended.
        EXPECT_TRUE(wait_until([&] { return root.exists(cache_of(id)); })) << id;
    }
    // Ending a thread that fails to wake up would block for good, so the time limit turns that
    // into a test failure.
    run_bounded("the destroy of a waiting thread", std::chrono::seconds(10), [] { Albumart_Cache_Thread_Wait_Destroy(); });
    EXPECT_EQ(Albumart_Cache_thread_running.load(), 0);
    EXPECT_EQ(Albumart_Cache_Queue.load(), nullptr);
    for (int id = 30; id < 33; ++id)
        EXPECT_EQ(root.read(cache_of(id)).size(), 8u + 154 * 115 * 3) << id;
}

TEST_F(AlbumartPseudo, damaged_pictures_give_a_missing_picture_or_0)
{
    const std::string jpeg = art_read(art_jpeg(320, 240));
    const std::string png = art_read(art_png(64, 48, "rgb24"));
    // The first 20 bytes stay as they are, so the signatures remain and the damage is met inside
    // the picture. From there one byte in 97 is changed.
    auto flipped = [](std::string bytes) {
        for (size_t i = 20; i < bytes.size(); i += 97)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
        return bytes;
    };
    const std::string few_bytes("\x78\x9c\x63\x60\x00\x00", 6);
    struct Case {
        const char* name;
        const char* file;
        std::string bytes;
        bool must_fail;  // false: a bit-flipped picture may still decode
    };
    // The rows cover missing data, altered data and headers that declare far more pixels than the
    // file can hold. The last kind must fail without the declared size being trusted for an
    // allocation.
    const std::vector<Case> cases = {
        {"JPEG cut in its header", "cover.jpg", jpeg.substr(0, 100), true},
        {"JPEG of two bytes", "cover.jpg", jpeg.substr(0, 2), true},
        {"JPEG bit-flipped", "cover.jpg", flipped(jpeg), false},
        {"SOF declaring 65500 x 65500", "cover.jpg", jpeg_declaring(jpeg, 65500, 65500), true},
        {"PNG cut in half", "cover.png", png.substr(0, png.size() / 2), true},
        {"PNG cut after its signature", "cover.png", png.substr(0, 8), true},
        {"PNG bit-flipped", "cover.png", flipped(png), false},
        {"IHDR 100000 x 100000, a few bytes of data", "cover.png", png_declaring(100000, 100000, few_bytes), true},
        {"IHDR 20000 x 20000, a few bytes of data", "cover.png", png_declaring(20000, 20000, few_bytes), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = "/nand2/D" + std::to_string(n++);
        root.install(folder + "/t.mp3", plain_mp3());
        root.write(folder + "/" + c.file, c.bytes);
        play_list({folder + "/t.mp3"});
        // The two kinds use a damaged picture differently: MU0 decodes straight to its size, BL0
        // goes through crop and blur.
        for (const char* name : {"0.MU0", "0.BL0"}) {
            Served s = serve(name);
            // For a bit-flipped picture both results are allowed; what counts is that the calls
            // return and that the width stays in range.
            if (c.must_fail) {
                EXPECT_EQ(s.decoded, 0) << c.name << " " << name;
            }
            EXPECT_LE(s.width, 1024) << c.name;
        }
    }
    // 0x40000001 x 4 x 3 + 8 wraps to 20 in 32 bits: a 20-byte file.
    ASSERT_EQ(tag_db_fill_album_list({1}), 1);
    // The header says 0x40000001 x 4, and 12 bytes of pixels follow. The true product is 3 x 2^32
    // + 12, so a 32-bit calculation would find exactly these 12 bytes and accept the file.
    std::string header = std::string("\x01\x00\x00\x40\x04\x00\x00\x00", 8) + std::string(12, 'x');
    root.write("/nand2/System/.ALBUMIMG/AB_1.AB1", header);
    Served s = serve("0.AB0");
    // The file exists, so it is found; the width of 0 shows that the length check saw the full
    // product.
    EXPECT_EQ(s.found, 1);
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.decoded, 0);
    // The largest sizes a header can declare: the product needs 64 unsigned bits.
    root.write("/nand2/System/.ALBUMIMG/AB_1.AB1", std::string("\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F", 8) + "xyz");
    // 0x7FFFFFFF squared times 3 is about 1.38 x 10^19, above the signed 64-bit limit of about 9.2
    // x 10^18 but below the unsigned one. In signed arithmetic the needed size could turn negative
    // and seem to fit.
    s = serve("0.AB0");
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.decoded, 0);
}
