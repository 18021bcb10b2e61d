// The image the UI engine is handed for album-art pseudo files: the device
// root script writes a small grey JPEG (cjpeg), which djpeg reads back and
// the library opens at start-up; without it the start goes on with its line.
#include "library/db/db.h"

#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

TEST_F(DeviceRootTest, TheDeviceRootsAlbumArtImageIsAGreyJpegThatIsHeldOpen)
{
    const std::string made = root.dir() + "/made";
    ::setenv("KQ_CODEPAGE_TOOL", built_program("tools/kq_codepage_tables").c_str(), 1);
    ::setenv("KQ_MKSWF_TOOL", built_program("tools/mkswf").c_str(), 1);
    const ToolResult r = run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", made});
    ::unsetenv("KQ_CODEPAGE_TOOL");
    ::unsetenv("KQ_MKSWF_TOOL");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string jpeg = made + "/nand1/Etc/NOT_DELETE_ME.jpg";
    const ToolResult decoded = run_tool({"djpeg", "-pnm", jpeg});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const std::string header = "P5\n16 16\n255\n";
    ASSERT_EQ(decoded.out.substr(0, header.size()), header);
    EXPECT_EQ(decoded.out.substr(header.size()), std::string(256, '\x80'));

    // Without the file: the line, and no stream.
    EXPECT_EQ(captured_stdout([] { DB_open_jpeg_return(); }), "FOPEN RETURN FILE does not exist\n");
    EXPECT_EQ(fopen_jpeg_return.handle.fp, nullptr);
    DB_close_jpeg_return();
    // With it: opened without a word and kept open until the close.
    root.install(DB_JPEG_RETURN_FILE, jpeg);
    EXPECT_EQ(captured_stdout([] { DB_open_jpeg_return(); }), "");
    ASSERT_NE(fopen_jpeg_return.handle.fp, nullptr);
    char soi[2] = {};
    ASSERT_EQ(std::fread(soi, 1, 2, fopen_jpeg_return.handle.fp), 2u);
    EXPECT_EQ(std::string(soi, 2), "\xff\xd8");
    DB_close_jpeg_return();
    EXPECT_EQ(fopen_jpeg_return.handle.fp, nullptr);
}
