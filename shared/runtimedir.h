#pragma once
// The user's private folder for local sockets and lock files. A name in a shared folder
// (/tmp) can be taken first by another user, who then hears what our programs say to each
// other; a folder that only we can enter cannot.

#include <string>

namespace vok {

// Whether `path` is a folder (not a link) owned by this user, without group or other
// permissions; false with why.
bool isPrivateFolder(const std::string& path, std::string* error = nullptr);

// $XDG_RUNTIME_DIR, else ~/.cache/vok-tools (made with mode 0700 when missing), when it is
// private; empty, with why in `error`, when it is not. Read afresh at each call.
std::string privateRuntimeDir(std::string* error = nullptr);

} // namespace vok
