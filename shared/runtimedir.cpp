/*
 * Finds a folder for per-user sockets and locks: $XDG_RUNTIME_DIR when it is set to an absolute
 * path, else a folder under the home folder that is made when missing. Either choice is accepted
 * only if isPrivateFolder confirms it is a real folder owned by this user with no group or other
 * permissions. Otherwise the result is empty and the reason goes to error.
 */
#include "runtimedir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vok {

namespace {

std::string homeFolder()
{
    // HOME is used only when it is absolute; otherwise the password entry of the real user id
    // gives the home folder.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return {};
}

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

bool isPrivateFolder(const std::string& path, std::string* error)
{
    struct stat st {};
    // lstat: a link could be pointed elsewhere after the check.
    if (::lstat(path.c_str(), &st) != 0)
        return fail(error, path + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return fail(error, path + " is a symbolic link, not a folder of this user's own");
    if (!S_ISDIR(st.st_mode))
        return fail(error, path + " is not a folder");
    // Compared with getuid, the real user id.
    if (st.st_uid != ::getuid())
        return fail(error, path + " belongs to user " + std::to_string(st.st_uid) + ", not to this user ("
                               + std::to_string(::getuid()) + ")");
    // Any group or other bit fails, e.g. mode 0750 or 0701; 0700 and 0500 pass.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return fail(error, path + " is open to group or others (mode " + mode + "; 0700 is needed)");
    }
    return true;
}

std::string privateRuntimeDir(std::string* error)
{
    std::string why;
    // A relative $XDG_RUNTIME_DIR is meaningless and is ignored, as the desktop does.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        if (isPrivateFolder(runtime, &why))
            return runtime;
        // A $XDG_RUNTIME_DIR that is set but not private ends the search; the home folder is not
        // tried.
        fail(error, "$XDG_RUNTIME_DIR: " + why);
        return {};
    }
    const std::string home = homeFolder();
    if (home.empty()) {
        fail(error, "neither $XDG_RUNTIME_DIR nor a home folder is known");
        return {};
    }
    const std::string cache = home + "/.cache";
    const std::string dir = cache + "/vok-tools";
    // Made 0700 from the start: never open to others, not even for a moment.
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(error, "cannot make " + cache + ": " + std::strerror(errno));
        return {};
    }
    // EEXIST is accepted, so an existing folder is kept whatever its mode and then judged by
    // isPrivateFolder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(error, "cannot make " + dir + ": " + std::strerror(errno));
        return {};
    }
    if (!isPrivateFolder(dir, &why)) {
        fail(error, why);
        return {};
    }
    return dir;
}

} // namespace vok
