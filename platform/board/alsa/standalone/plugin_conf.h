/* The configuration both board plugins take: the usual comment, type and
 * hint fields, and "default_root", the device root when KQ_ROOT is unset. */
#pragma once

#include <alsa/asoundlib.h>
#include <errno.h>
#include <string.h>

/* Sets *default_root (NULL when the field is absent); 0, or -EINVAL for a
 * field of another name or a default_root that is not a string. */
static inline int kq_plugin_read_default_root(snd_config_t* conf, const char** default_root)
{
    *default_root = NULL;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
            continue;
        if (strcmp(id, "default_root") == 0) {
            if (snd_config_get_string(n, default_root) < 0) {
                SNDERR("default_root must be a string");
                return -EINVAL;
            }
            continue;
        }
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    return 0;
}
