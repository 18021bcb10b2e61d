// The board's overlay plane device ("/dev/overlay1") and the memory device
// ("/dev/mem") that maps the plane's memory. The plane code opens, requests,
// maps, unmaps and closes only through here.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Opens a device path (resolved under the device root); a descriptor, or -1.
int overlay_device_open(const char* path, int flags);
// One driver request; 0, or -1 with errno set.
int overlay_device_request(int fd, unsigned long request, void* argument);
// Maps `length` bytes of the memory device at physical address `offset`;
// MAP_FAILED on failure.
void* overlay_device_map(void* address, size_t length, int prot, int flags, int fd, off_t offset);
int overlay_device_unmap(void* address, size_t length);
int overlay_device_close(int fd);
