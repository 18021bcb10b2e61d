/*
 * Runs one set of file calls over three back ends: a memory buffer, a stdio stream and a file
 * descriptor. A special path opens the memory kind; for other paths a process-wide switch picks
 * stream or descriptor at the time of opening, and the handle keeps that choice. Reads and writes
 * count bytes, not items, in all three, while seek, tell and end-of-file answer differently. Tests
 * that turn the switch on turn it off at their end, because later tests share it.
 */
#include "system/base/kq_file.h"

#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

TEST(KqFileMemory, ReadsSeeksAndEndsWithinTheAttachedBuffer)
{
    KQ_FILE* f = KQ_fopen(KQ_FILE_MEMORY_PATH, "ignored");
    ASSERT_NE(f, nullptr);
    char out[32];
    // No buffer yet: an empty stream at its end.
    EXPECT_EQ(KQ_fread(out, 1, 8, f), 0);
    EXPECT_EQ(KQ_feof(f), 1);
    EXPECT_EQ(KQ_ftell(f), 0);

    unsigned char* data = static_cast<unsigned char*>(std::malloc(100));
    for (int i = 0; i < 100; ++i)
        data[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(KQ_set_mem(f, nullptr, 100, 1), -1);
    // Both refused calls ask for free-on-close, yet data is used again below: a refusal must not
    // take over the buffer.
    EXPECT_EQ(KQ_set_mem(f, data, 0, 1), -1);
    // The last argument hands the buffer over to be freed at close, so it has to come from malloc
    // and is not freed here.
    ASSERT_EQ(KQ_set_mem(f, data, 100, 1), 0);

    EXPECT_EQ(KQ_fseek(f, 90, 0), 0);
    // Asks for 20 bytes at position 90 of 100 and gets the 10 that are left.
    EXPECT_EQ(KQ_fread(out, 5, 4, f), 10);  // bytes, not items
    EXPECT_EQ(out[0], 90);
    EXPECT_EQ(out[9], 99);
    EXPECT_EQ(KQ_ftell(f), 100);
    EXPECT_EQ(KQ_feof(f), 1);

    // Each row starts where the last one ended, and positions are held within 0 to 100: 100 - 30
    // is 70, 70 + 5 is 75, and 75 - 500 stops at 0. The unknown whence 7 still answers 0 and
    // leaves the position at 0.
    struct Seek {
        int offset, whence;
        long position;
    } seeks[] = {{-5, 0, 0}, {10, 2, 100}, {-30, 2, 70}, {5, 1, 75}, {-500, 1, 0}, {40, 7, 0}};
    for (const Seek& s : seeks) {
        EXPECT_EQ(KQ_fseek(f, s.offset, s.whence), 0);
        EXPECT_EQ(KQ_ftell(f), s.position) << s.offset << " from " << s.whence;
    }
    EXPECT_EQ(KQ_fwrite("x", 1, 1, f), -1);
    // Frees the free-on-close buffer (the leak checker watches).
    EXPECT_EQ(KQ_fclose(f), 0);
}

TEST(KqFileMemory, NullHandlesAnswerWithoutTouchingAnything)
{
    char out[4];
    EXPECT_EQ(KQ_fopen(nullptr, "rb"), nullptr);
    EXPECT_EQ(KQ_fopen("/nand1/file.bin", nullptr), nullptr);
    EXPECT_EQ(KQ_fread(out, 1, 4, nullptr), 0);
    EXPECT_EQ(KQ_fwrite(out, 1, 4, nullptr), 0);
    EXPECT_EQ(KQ_fseek(nullptr, 0, 0), -1);
    EXPECT_EQ(KQ_ftell(nullptr), -1);
    EXPECT_EQ(KQ_feof(nullptr), 0);
    EXPECT_EQ(KQ_fclose(nullptr), -1);
    EXPECT_EQ(set_use_read_optm(7), 7);
}

TEST_F(DeviceRootTest, StreamBackEndCountsBytesAndKeepsItsModes)
{
    KQ_FILE* w = KQ_fopen("/nand2/data.bin", "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(KQ_fwrite("abcdefghijkl", 4, 3, w), 12);
    // The handle itself serves as a non-null buffer with a valid size, so only the kind of stream
    // can be the reason for the refusal.
    EXPECT_EQ(KQ_set_mem(w, w, 10, 0), -1);  // not a memory stream
    EXPECT_EQ(KQ_fclose(w), 0);
    EXPECT_EQ(root.read("/nand2/data.bin"), "abcdefghijkl");

    KQ_FILE* r = KQ_fopen("/nand2/data.bin", "r+");  // any stdio mode works here
    ASSERT_NE(r, nullptr);
    char out[16] = {};
    EXPECT_EQ(KQ_fread(out, 4, 3, r), 12);
    EXPECT_EQ(KQ_ftell(r), 12);
    // Reading exactly to the end does not set stdio's end-of-file flag; this further read does,
    // and the seek below clears it.
    EXPECT_EQ(KQ_fread(out, 1, 1, r), 0);
    EXPECT_NE(KQ_feof(r), 0);
    EXPECT_EQ(KQ_fseek(r, 2, 0), 0);
    EXPECT_EQ(KQ_fread(out, 1, 2, r), 2);
    EXPECT_EQ(std::string(out, 2), "cd");
    EXPECT_EQ(KQ_fclose(r), 0);

    EXPECT_EQ(KQ_fopen("/nand2/missing.bin", "rb"), nullptr);
    EXPECT_EQ(KQ_fopen("a.mp", "rb"), nullptr);  // four characters
}

TEST_F(DeviceRootTest, DescriptorBackEndTakesFourModesAndHasNoTellOrEof)
{
    root.write("/nand2/data.bin", "0123456789");
    ::umask(022);
    // Affects the opens that follow, until the call at the end of the test sets it back.
    set_use_posix_file_api(1);

    KQ_FILE* bad = nullptr;
    EXPECT_EQ(captured_stdout([&] { bad = KQ_fopen("/nand2/data.bin", "r+"); }), "[KQ_fopen] wrong mode string\n");
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(KQ_fopen("a.mp", "rb"), nullptr);

    KQ_FILE* r = KQ_fopen("/nand2/data.bin", "rb");
    ASSERT_NE(r, nullptr);
    char out[16] = {};
    EXPECT_EQ(KQ_fread(out, 2, 3, r), 6);
    // Six bytes were read, so two more give 8. The stream back end answers 0 for a seek that
    // works.
    EXPECT_EQ(KQ_fseek(r, 2, 1), 8);  // the new offset
    EXPECT_EQ(KQ_fread(out, 1, 8, r), 2);
    EXPECT_EQ(KQ_fread(out, 1, 8, r), 0);
    long tell = 0;
    int eof = 0;
    EXPECT_EQ(captured_stdout([&] {
                  tell = KQ_ftell(r);
                  eof = KQ_feof(r);
              }),
              "KQ_ftell: unsupported function\nKQ_feof: unsupported function\n");
    EXPECT_EQ(tell, -1);
    EXPECT_EQ(eof, -1);
    EXPECT_EQ(KQ_fclose(r), 0);

    KQ_FILE* w = KQ_fopen("/nand2/new.bin", "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(KQ_fwrite("xyz", 1, 3, w), 3);
    EXPECT_EQ(KQ_fclose(w), 0);
    struct stat st;
    ASSERT_EQ(::stat(root.host("/nand2/new.bin").c_str(), &st), 0);
    // The umask(022) above makes this independent of the caller's environment: 0666 without 022 is
    // 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the creation mask, as stdio makes it

    // Truncates an existing file.
    w = KQ_fopen("/nand2/data.bin", "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(KQ_fclose(w), 0);
    EXPECT_EQ(root.read("/nand2/data.bin"), "");
    set_use_posix_file_api(0);
}

TEST_F(DeviceRootTest, HandleKeepsTheBackEndItWasOpenedWith)
{
    root.write("/nand2/data.bin", "0123456789");
    KQ_FILE* stream = KQ_fopen("/nand2/data.bin", "rb");
    ASSERT_NE(stream, nullptr);
    // Switched between the two opens and back again before the first read, so each handle is used
    // under a setting that may not be its own.
    set_use_posix_file_api(1);
    KQ_FILE* fd = KQ_fopen("/nand2/data.bin", "rb");
    ASSERT_NE(fd, nullptr);
    set_use_posix_file_api(0);
    char out[4];
    EXPECT_EQ(KQ_fread(out, 1, 4, stream), 4);
    // A descriptor handle would answer -1 here, so the 4 shows that this one is still a stream.
    EXPECT_EQ(KQ_ftell(stream), 4);
    EXPECT_EQ(KQ_fread(out, 1, 4, fd), 4);
    EXPECT_EQ(KQ_fclose(stream), 0);
    EXPECT_EQ(KQ_fclose(fd), 0);
}
