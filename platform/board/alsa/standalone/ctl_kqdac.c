/*
 * The host's stand-in for the DAC's mixer: an ALSA external control plugin
 * with the three elements the player drives, one value each:
 *   "Playback Path"           enumerated, items 0 "None" and 1..6 the paths
 *   "Headphone Left Volume"   integer 0..65535 (the chip's volume word)
 *   "Headphone Right Volume"  integer 0..65535
 * Values live in "<root>/capture/kqdac.state" ("<path> <left> <right>"), read
 * at each read and rewritten at each write, so that every process that opens
 * the control (the player, amixer) sees the same chip; a missing file reads
 * all 0. Each write appends "<CLOCK_MONOTONIC s.us> <element> <value>" to
 * "<root>/capture/kqdac.log", which is never truncated. While
 * "<root>/capture/kqdac.fail" exists every write is refused with -EIO and
 * logged with " refused" after the value.
 *
 * The root is KQ_ROOT, or the configuration's "default_root" when KQ_ROOT is
 * unset. Built without sanitizers so that uninstrumented programs (amixer)
 * load it.
 */
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include "plugin_conf.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { ELEM_PATH, ELEM_LEFT, ELEM_RIGHT, ELEM_COUNT };

static const char* const elem_names[ELEM_COUNT] = {
    "Playback Path",
    "Headphone Left Volume",
    "Headphone Right Volume",
};

static const char* const path_items[] = {"None", "SPDIF", "HP", "DSD", "DSD Off", "Mute", "Soft Unmute"};
#define PATH_ITEMS (sizeof path_items / sizeof path_items[0])

struct kqdac {
    snd_ctl_ext_t ext;
    char capture[PATH_MAX];  /* "<root>/capture" */
};

static void capture_file(const struct kqdac* k, const char* name, char* out, size_t size)
{
    snprintf(out, size, "%s/%s", k->capture, name);
}

/* Opens the state file locked (shared for reads, exclusive for writes) and
 * reads the three values; -1 when it cannot be opened. *bytes (when given)
 * is the length of the text read. */
static int open_state(const struct kqdac* k, int exclusive, long values[ELEM_COUNT], ssize_t* bytes)
{
    char path[PATH_MAX + 32];
    capture_file(k, "kqdac.state", path, sizeof path);
    mkdir(k->capture, 0755);
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    flock(fd, exclusive ? LOCK_EX : LOCK_SH);
    char text[128] = {0};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    values[0] = values[1] = values[2] = 0;
    if (n > 0)
        sscanf(text, "%ld %ld %ld", &values[0], &values[1], &values[2]);
    if (bytes != NULL)
        *bytes = n;
    return fd;
}

static void close_state(int fd)
{
    flock(fd, LOCK_UN);
    close(fd);
}

static void append_log(const struct kqdac* k, int elem, long value, int refused)
{
    char path[PATH_MAX + 32];
    capture_file(k, "kqdac.log", path, sizeof path);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[160];
    int n = snprintf(line, sizeof line, "%ld.%06ld %s %ld%s\n", (long)now.tv_sec, now.tv_nsec / 1000,
                     elem_names[elem], value, refused ? " refused" : "");
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    /* One write per line: O_APPEND keeps the lines of several processes whole. */
    if (write(fd, line, (size_t)n) < 0) {
    }
    close(fd);
}

static int write_value(struct kqdac* k, int elem, long value)
{
    char fail[PATH_MAX + 32];
    capture_file(k, "kqdac.fail", fail, sizeof fail);
    if (access(fail, F_OK) == 0) {
        append_log(k, elem, value, 1);
        return -EIO;
    }
    long values[ELEM_COUNT];
    ssize_t old_bytes = 0;
    int fd = open_state(k, 1, values, &old_bytes);
    if (fd < 0)
        return -EIO;
    long old_values[ELEM_COUNT] = {values[0], values[1], values[2]};
    values[elem] = value;
    char text[128];
    int n = snprintf(text, sizeof text, "%ld %ld %ld\n", values[0], values[1], values[2]);
    /* The player writes the same volume every half second while it plays:
     * an unchanged state is left as it is. A change is written in place and
     * the file cut after it: emptying it first would make the file system
     * flush it to the disk at each close. */
    int ok = 1;
    if (old_bytes != n || memcmp(old_values, values, sizeof values) != 0)
        ok = pwrite(fd, text, (size_t)n, 0) == n && (old_bytes <= n || ftruncate(fd, n) == 0);
    append_log(k, elem, value, 0);
    close_state(fd);
    /* libasound's answer for a value that was taken. */
    return ok ? 1 : -EIO;
}

static int read_value(struct kqdac* k, int elem, long* value)
{
    long values[ELEM_COUNT];
    int fd = open_state(k, 0, values, NULL);
    if (fd < 0) {
        *value = 0;
        return 0;
    }
    close_state(fd);
    *value = values[elem];
    return 0;
}

static void kqdac_close(snd_ctl_ext_t* ext)
{
    free(ext->private_data);
}

static int kqdac_elem_count(snd_ctl_ext_t* ext)
{
    return ELEM_COUNT;
}

static int kqdac_elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id)
{
    if (offset >= ELEM_COUNT)
        return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, elem_names[offset]);
    return 0;
}

static snd_ctl_ext_key_t kqdac_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id)
{
    const char* name = snd_ctl_elem_id_get_name(id);
    unsigned int numid = snd_ctl_elem_id_get_numid(id);
    if (numid > 0 && numid <= ELEM_COUNT)
        return numid - 1;
    for (unsigned int i = 0; i < ELEM_COUNT; ++i)
        if (strcmp(name, elem_names[i]) == 0)
            return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

static int kqdac_get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                               unsigned int* count)
{
    if (key >= ELEM_COUNT)
        return -EINVAL;
    *type = key == ELEM_PATH ? SND_CTL_ELEM_TYPE_ENUMERATED : SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE | SND_CTL_EXT_ACCESS_VOLATILE;
    *count = 1;
    return 0;
}

static int kqdac_get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep)
{
    *imin = 0;
    *imax = 65535;
    *istep = 1;
    return 0;
}

static int kqdac_get_enumerated_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    *items = PATH_ITEMS;
    return 0;
}

static int kqdac_get_enumerated_name(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int item, char* name,
                                     size_t name_max_len)
{
    if (item >= PATH_ITEMS)
        return -EINVAL;
    snprintf(name, name_max_len, "%s", path_items[item]);
    return 0;
}

static int kqdac_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    return read_value(ext->private_data, (int)key, value);
}

static int kqdac_read_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    long v = 0;
    int err = read_value(ext->private_data, (int)key, &v);
    *items = (unsigned int)v;
    return err;
}

static int kqdac_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    if (*value < 0 || *value > 65535)
        return -EINVAL;
    return write_value(ext->private_data, (int)key, *value);
}

static int kqdac_write_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    if (*items >= PATH_ITEMS)
        return -EINVAL;
    return write_value(ext->private_data, (int)key, (long)*items);
}

static void kqdac_subscribe_events(snd_ctl_ext_t* ext, int subscribe) {}

static int kqdac_read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask)
{
    return -EAGAIN;
}

static const snd_ctl_ext_callback_t kqdac_callback = {
    .close = kqdac_close,
    .elem_count = kqdac_elem_count,
    .elem_list = kqdac_elem_list,
    .find_elem = kqdac_find_elem,
    .get_attribute = kqdac_get_attribute,
    .get_integer_info = kqdac_get_integer_info,
    .get_enumerated_info = kqdac_get_enumerated_info,
    .get_enumerated_name = kqdac_get_enumerated_name,
    .read_integer = kqdac_read_integer,
    .read_enumerated = kqdac_read_enumerated,
    .write_integer = kqdac_write_integer,
    .write_enumerated = kqdac_write_enumerated,
    .subscribe_events = kqdac_subscribe_events,
    .read_event = kqdac_read_event,
};

SND_CTL_PLUGIN_DEFINE_FUNC(kqdac)
{
    const char* default_root;
    int conf_err = kq_plugin_read_default_root(conf, &default_root);
    if (conf_err < 0)
        return conf_err;
    const char* dir = getenv("KQ_ROOT");
    if (dir == NULL || *dir == '\0')
        dir = default_root;
    if (dir == NULL || *dir == '\0') {
        SNDERR("kqdac: neither KQ_ROOT nor default_root is set");
        return -EINVAL;
    }

    struct kqdac* k = calloc(1, sizeof *k);
    if (k == NULL)
        return -ENOMEM;
    snprintf(k->capture, sizeof k->capture, "%s/capture", dir);
    k->ext.version = SND_CTL_EXT_VERSION;
    k->ext.card_idx = 0;
    snprintf(k->ext.id, sizeof k->ext.id, "kqdac");
    snprintf(k->ext.driver, sizeof k->ext.driver, "kqdac");
    snprintf(k->ext.name, sizeof k->ext.name, "kqdac");
    snprintf(k->ext.longname, sizeof k->ext.longname, "Host stand-in of the player's DAC");
    snprintf(k->ext.mixername, sizeof k->ext.mixername, "kqdac");
    k->ext.poll_fd = -1;
    k->ext.callback = &kqdac_callback;
    k->ext.private_data = k;
    int err = snd_ctl_ext_create(&k->ext, name, mode);
    if (err < 0) {
        free(k);
        return err;
    }
    *handlep = k->ext.handle;
    return 0;
}

SND_CTL_PLUGIN_SYMBOL(kqdac);
