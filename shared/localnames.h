#pragma once
// Names of local sockets and locks that belong to one user, shared by the loader and Trend.

#include "runtimedir.h"

#include <string>

namespace vok {

// The full path of the socket (or lock) `base` in the user's private folder, so that no
// other user can take the name first; empty, with why in `error`, when there is no such
// folder (then the feature that needs it does without).
inline std::string perUserName(const std::string& base, std::string* error = nullptr)
{
    const std::string dir = privateRuntimeDir(error);
    return dir.empty() ? std::string() : dir + "/" + base;
}

// Trend listens on a socket named after its window title; the loader asks it to close there.
inline constexpr const char* kTrendTitle = "TrendDisplay - Trend";

} // namespace vok
