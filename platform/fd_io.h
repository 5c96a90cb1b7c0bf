// read() and write() on a descriptor, retried after signals and short counts:
// what every reader and writer of platform builds on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Bytes a reader asks the system for at a time.
constexpr size_t kReadChunk = 1 << 20;

// read() that retries after signals; returns bytes read or -1.
ssize_t ReadSome(int fd, char* out, size_t n);

// Writes all of [data, data + n) at the current position; false with errno
// set on failure.
bool WriteAll(int fd, const char* data, size_t n);

// The same at `offset`, the current position unchanged.
bool WriteAllAt(int fd, const char* data, size_t n, uint64_t offset);
