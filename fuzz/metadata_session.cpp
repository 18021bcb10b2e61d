/*
 * Runs the metadata reader over one file, directly into a shared record and then through the
 * cache, opening the library once per process and leaving the cache cleared for the next input.
 */
#include "fuzz/metadata_session.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/support/mdp_fixtures.h"

void fuzz_metadata_session(const char* device_path, uint32_t extra_flags)
{
    static const bool opened = (mdp_open("CP1252"), true);
    (void)opened;
    Record record = mdp_new_record();
    mdp_audio_read_metadata(device_path, 0, 0x1D7 | extra_flags, record.get());
    mdp_audio_init_metadata(record.get());
    mdp_audio_read_metadata(device_path, 0, 0x157, record.get());
    mdp_cached_metadata_clear();
    {
        // The block ends the lock before the cache is cleared again.
        std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
        mdp_cached_metadata_read(device_path);
    }
    mdp_cached_metadata_clear();
}
