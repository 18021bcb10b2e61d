// Album-art pseudo files through the engine's file and JPEG services: the one
// held image handed out rewound, and the picture of the hooks.
#include "ui_bridge/host/flash_porting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/art/albumart.h"
#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/metadata/mdp_metadata.h"
#include "system/base/kq_file.h"
#include "system/settings/scn_state.h"
#include "tests/support/albumart_fixtures.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tools/play_list_of_files.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting_jpeg.h"

namespace {

class AlbumArtPortingTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        set_state_mode(0);
        mdp_cached_metadata_clear();
        cover = art_jpeg(320, 240);
        root.install("/nand2/M/cover.jpg", cover);
        root.install("/nand2/M/t.mp3", plain_mp3());
        ASSERT_EQ(play_list_build_library(), 0);
        ASSERT_EQ(play_list_of_files({"/nand2/M/t.mp3"}), 1);
        ASSERT_EQ(set_state_album_art_size(0, 200, 200), 0);
    }
    void TearDown() override
    {
        kq_image_info_reset();
        DB_close_jpeg_return();
        FDB_destroy();
    }
    void open_held_image()
    {
        root.write(DB_JPEG_RETURN_FILE, "held image bytes");
        DB_open_jpeg_return();
        ASSERT_NE(fopen_jpeg_return.handle.fp, nullptr);
    }
    std::string cover;
};

TEST_F(AlbumArtPortingTest, PseudoNamesGetTheHeldImageRewoundAndItStaysOpen)
{
    open_held_image();
    void* file = s3wa_fileOpen(&g_devInfo, "0.MU0", 1);
    ASSERT_EQ(file, fopen_jpeg_return_fp);
    char bytes[5] = {};
    EXPECT_EQ(s3wa_fileRead(&g_devInfo, file, bytes, 4), 4);
    EXPECT_STREQ(bytes, "held");
    s3wa_fileClose(&g_devInfo, file);
    // Open after its close, and rewound for the next name (the source reused).
    EXPECT_EQ(s3wa_fileOpen(&g_devInfo, "0.MU0", 1), fopen_jpeg_return_fp);
    EXPECT_EQ(s3wa_fileGetCurPos(&g_devInfo, file), 0);
    EXPECT_EQ(s3wa_fileRead(&g_devInfo, file, bytes, 4), 4);
    EXPECT_STREQ(bytes, "held");

    // The hooks: the picture the album-art module gives for the name.
    uint16_t w = 0, h = 0;
    EXPECT_EQ(s3wa_extGetJpegSize(&g_devInfo, "0.MU0", &w, &h), 1);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 150);
    std::vector<unsigned char> ours(static_cast<size_t>(w) * h * 2, 0);
    EXPECT_EQ(s3wa_extDecodeJpeg(&g_devInfo, "0.MU0", ours.data(), static_cast<int>(ours.size())), 1);
    std::string want;
    ASSERT_EQ(art_decode(art_read(cover), false, 200, 150, 0, 0, &want), 1);
    EXPECT_TRUE(std::string(ours.begin(), ours.end()) == want);
    // A buffer of another size is refused.
    EXPECT_EQ(s3wa_extGetJpegSize(&g_devInfo, "0.MU0", &w, &h), 1);
    EXPECT_EQ(s3wa_extDecodeJpeg(&g_devInfo, "0.MU0", ours.data(), 100), 0);
    EXPECT_EQ(s3wa_extGetJpegSize(&g_devInfo, "7.MU0", &w, &h), 0);
    EXPECT_EQ(w, 0);
}

TEST_F(AlbumArtPortingTest, WithoutASourceOrTheHeldImageNothingOpens)
{
    // No held image: a pseudo name with a source still gives nothing.
    EXPECT_NE(captured_stdout([] { DB_open_jpeg_return(); }).find("FOPEN RETURN FILE does not exist"), std::string::npos);
    EXPECT_EQ(s3wa_fileOpen(&g_devInfo, "0.MU0", 1), nullptr);
    open_held_image();
    EXPECT_EQ(s3wa_fileOpen(&g_devInfo, "5.MU0", 1), nullptr) << "no such position";
    EXPECT_EQ(s3wa_fileOpen(&g_devInfo, "0.AB0", 1), nullptr) << "no album list";
    // A damaged source is closed and refused.
    root.write("/nand2/M/cover.jpg", cover.substr(0, 20));
    kq_image_info_reset();
    mdp_cached_metadata_clear();
    EXPECT_EQ(s3wa_fileOpen(&g_devInfo, "0.MU0", 1), nullptr);
    // Other names are files as before.
    root.write("/nand2/a.txt", "x");
    void* plain = s3wa_fileOpen(&g_devInfo, "/nand2/a.txt", 1);
    EXPECT_NE(plain, nullptr);
    EXPECT_NE(plain, fopen_jpeg_return_fp);
    s3wa_fileClose(&g_devInfo, plain);
}

}  // namespace
