// The version both programs print with --version (set by the build from the
// project's version).
#pragma once

#ifndef VESK_VERSION
#define VESK_VERSION "unknown"
#endif

inline constexpr const char* kVeskVersion = VESK_VERSION;
