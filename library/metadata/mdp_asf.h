// ASF (WMA) files: the header objects' texts, WM/ attributes, pictures and
// the audio properties.
#pragma once

#include <cstdint>

struct mdp_parse_context;

enum class mdp_asf_object { header, content_description, extended_content_description, header_extension, metadata_library,
                        content_branding, file_properties, stream_properties, audio_media };

struct mdp_asf_guid_entry {
    mdp_asf_object id;
    uint8_t guid[16];  // as stored in the file
};

enum class mdp_asf_attribute { album_artist, album_title, composer, genre, lyrics, sync_lyrics, part_of_set, picture, track,
                           track_number, year };

struct mdp_asf_attribute_entry {
    mdp_asf_attribute id;
    const char* name;
};

extern const mdp_asf_guid_entry gMDPASFGUIDLIST[];
extern const mdp_asf_attribute_entry gMDPASFATTRIBUTELIST[];

// The parser of the ASF and WMA rows: -1 not an ASF header, -10 an object
// header not read, 0 otherwise.
int mdp_asf_read_metadata(mdp_parse_context* context, int type);
// Object readers: the stream is behind the object's 24-byte header, `end` is
// the object's end in the file.
int mdp_asf_read_content_description_object_data(mdp_parse_context* context, int64_t end);
int mdp_asf_read_extended_content_description_object_data(mdp_parse_context* context, int64_t end);
int mdp_asf_read_header_extension_object_data(mdp_parse_context* context, int64_t end);
int mdp_asf_read_metadata_library_object_data(mdp_parse_context* context, int64_t end);
int mdp_asf_read_stream_properties_object_data(mdp_parse_context* context, int64_t end);
// One attribute: its UTF-16LE name (`name_size` bytes), data type and value
// of `value_size` bytes at the stream position.
int mdp_asf_read_attribute_data(mdp_parse_context* context, const unsigned char* name, uint32_t name_size, uint32_t data_type,
                                uint32_t value_size);
// A value read as a number: 32-bit values as they stand, strings by their
// leading decimal number, anything else 0.
uint64_t mdp_asf_read_attribute_data_int(mdp_parse_context* context, uint32_t data_type, uint32_t value_size);
// A WM/Picture value of `value_size` bytes at the stream position.
int mdp_asf_read_picture(mdp_parse_context* context, uint32_t value_size);
