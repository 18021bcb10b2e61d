// The DAC's mixer stand-in (the build's "kqdac" as the control "default")
// opened as the hardware layer opens it, past the boot-time volume hold, so
// that volume, path and mute writes reach "<KQ_ROOT>/capture/kqdac.log".
#pragma once

class OpenCodec {
public:
    OpenCodec();
    // Closes the codec (its mute runs) and restores the boot-time state.
    ~OpenCodec();
    OpenCodec(const OpenCodec&) = delete;
    OpenCodec& operator=(const OpenCodec&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};
