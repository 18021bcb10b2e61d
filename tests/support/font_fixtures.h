// Fonts for the font engine's tests: Debian's font files copied into a device
// root, and odd faces built with fontTools' FontBuilder.
#pragma once

#include <string>

#include "tests/support/device_root.h"
#include "text/font/font.h"

// Host paths of the packaged fonts (fonts-wqy-microhei, fonts-wqy-zenhei,
// fonts-dejavu-core).
extern const char* const kMicroHeiFile;
extern const char* const kZenHeiFile;
extern const char* const kDejaVuSansFile;

// Copies a host font to "/nand1/<name>" in the root; returns that device path.
std::string install_test_font(const DeviceRoot& root, const char* host_file, const std::string& name);
std::string read_host_file(const std::string& path);

// A TrueType face made by fontTools: "mac_roman_only" has only a Mac Roman
// cmap and a format-3 post table; "eight_em" has one glyph ("A") eight EMs
// wide and tall; "boxes" has printable ASCII as boxes half an EM wide (an
// empty space) and U+3042, U+4E2D an EM wide. Returns the file's bytes.
std::string built_face(const std::string& kind);

// Puts a host font where the player looks for its system font
// ("/nand1/Tarsa_Gothic_0707.ttf"); Micro Hei unless another is given.
void install_system_font(const DeviceRoot& root, const char* host_file = kMicroHeiFile);
// The "boxes" face as the system font: a text's width is known from its length.
void install_box_system_font(const DeviceRoot& root);

// The font lock held for the scope, as a caller of the front end's Font_
// operations holds it; under a hold this thread has already (a font get of
// the porting layer), nothing more is taken.
class FontLockHeld {
public:
    FontLockHeld() : taken_(Font_is_locked_here() == 0)
    {
        if (taken_)
            Font_lock();
    }
    ~FontLockHeld()
    {
        if (taken_)
            Font_unlock();
    }
    FontLockHeld(const FontLockHeld&) = delete;
    FontLockHeld& operator=(const FontLockHeld&) = delete;

private:
    bool taken_;
};

// The screen target's pixel type, read and set under the font lock.
int font_target_pixel_type();
void set_font_target_pixel_type(int pixel_type);
