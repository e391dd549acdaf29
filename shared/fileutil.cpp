/*
 * Wraps POSIX calls into the file operations the tools share: reading a whole regular file or a
 * slice of it, appending text, renaming without replacing, and replacing a file through a
 * temporary copy. Every read opens through openRegularFile, so a FIFO or a device is refused
 * before any read. Writes go through writeAll, which loops over partial writes and EINTR. Failures
 * report their reason through the optional error string, built by errnoText or say from an id of
 * the additional text table and the current errno. replaceFile first clears old temporaries of the
 * same name, so saves cut short do not pile up.
 */
#include "fileutil.h"

#include "addedtexts.h"
#include "texttable.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vok {

namespace {

// Takes the reason from errno as it stands on entry, so it must be called before anything else can
// set errno; the path is filled in first and the system's reason second.
std::string errnoText(int what, const std::string& path)
{
    const std::string why = std::strerror(errno);
    return say(what, {path, why});
}

// Loops because write may take fewer bytes than asked, moving data on by what was written; EINTR
// is retried, any other error returns false with errno left for the caller, and zero bytes returns
// true at once.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Temporary files of replaceFile that a killed writer left behind: ".<name>.XXXXXX" beside
// the file, untouched for a while (a save in progress is seconds old at most).
void removeStaleTemporaries(const std::filesystem::path& folder, const std::string& name)
{
    std::error_code ec;
    const std::string prefix = "." + name + ".";
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string f = entry.path().filename().string();
        // Only names of the prefix plus exactly six characters, the length mkostemp fills in, are
        // looked at; e.g. for "data.csv" the prefix ".data.csv." has 10 characters, so only
        // 16-character names match.
        if (f.size() != prefix.size() + 6 || f.compare(0, prefix.size(), prefix) != 0 || !entry.is_regular_file(ec))
            continue;
        // Errors go into ec and are not reported: an unreadable folder yields no entries, and a
        // file whose time cannot be read is kept.
        const auto age = now - entry.last_write_time(ec);
        if (!ec && age > std::chrono::seconds(30))
            std::filesystem::remove(entry.path(), ec);
    }
}

} // namespace

int openRegularFile(const std::string& path, std::string* error)
{
    // Non-blocking, so that a FIFO or a device named like a data file cannot hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = errnoText(added::FileCannotOpen, path);
        return -1;
    }
    // fstat on the open descriptor checks the very file that was opened, not a name that could
    // change between a check and the open.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = say(added::FileNotRegular, {path});
        // errno is set so that a caller reading it afterwards sees a reason instead of whatever an
        // earlier call left.
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Non-blocking mode was cleared just above, so reads block as usual; the caller owns the
    // descriptor and must close it.
    return fd;
}

std::optional<FileBytes> readWholeFile(const std::string& path)
{
    int fd = openRegularFile(path);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    struct stat st {};
    // The size only reserves memory; reading goes on to end of file, so a file that grows or
    // shrinks meanwhile is read as it is.
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            // A read error drops everything read so far.
            return std::nullopt;
        }
        // A read of zero bytes is end of file.
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // FileBytes adds the zero byte after the contents.
    return FileBytes(std::move(bytes));
}

long long readAt(const std::string& path, std::uint64_t offset, void* buffer, std::size_t count)
{
    int fd = openRegularFile(path);
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count) {
        // pread uses no shared position, so each pass asks for the rest at offset + done; e.g. 100
        // bytes asked at offset 950 of a 1000-byte file return 50.
        ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // An error other than EINTR also ends the loop and returns the count read so far, not -1.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return static_cast<long long>(done);
}

AppendResult appendToFile(const std::string& path, std::string_view text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is created; any other failure means the file exists but cannot be
        // opened.
        if (errno != ENOENT)
            return AppendResult::CannotOpen;
        // With O_APPEND each write lands at the current end, even when another writer has appended
        // meanwhile.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return AppendResult::CannotCreate;
    }
    // A write that failed, or that the close reports (a full disk, NFS), is said: a log that
    // silently stops growing looks whole.
    const bool written = writeAll(fd, text.data(), text.size());
    const bool closed = ::close(fd) == 0;
    return written && closed ? AppendResult::Ok : AppendResult::CannotWrite;
}

bool appendWhole(const std::string& path, std::string_view text, std::string* error)
{
    auto fail = [&](int what) {
        if (error)
            *error = errnoText(what, path);
        return false;
    };
    // Opened without O_APPEND so that the end can be noted first and the file cut back to it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(added::FileCannotOpen);
    // end is the length before writing; ftruncate to it removes a partly written line.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const bool ok = end >= 0 && writeAll(fd, text.data(), text.size());
    if (!ok) {
        // Saved because ftruncate and close can change errno, and fail reports errno through
        // errnoText.
        const int saved = errno;
        if (end >= 0 && ::ftruncate(fd, end) != 0) {
            // Nothing more to do: the reason of the write is the one to say.
        }
        ::close(fd);
        errno = saved;
        return fail(added::FileCannotWrite);
    }
    // close can report a write error delayed by the file system; the text is then reported as not
    // written, with no cut-back.
    if (::close(fd) != 0)
        return fail(added::FileCannotWrite);
    return true;
}

std::optional<std::string> renameAside(const std::string& path, const std::string& target, std::string* error)
{
    const std::string::size_type dot = target.rfind('.');
    const std::string::size_type slash = target.rfind('/');
    // A dot counts as an extension only after the last slash: "dir.v2/log" has none, so its second
    // name is "dir.v2/log-2".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExt ? target.substr(0, dot) : target;
    const std::string ext = hasExt ? target.substr(dot) : std::string();
    // n 1 tries target itself and later n insert "-n" before the extension, e.g. "a/run.csv", then
    // "a/run-2.csv", "a/run-3.csv", up to "-999".
    for (int n = 1; n < 1000; ++n) {
        const std::string name = n == 1 ? target : stem + "-" + std::to_string(n) + ext;
        // A hard link never replaces an existing name; the old name goes once it is linked.
        if (::link(path.c_str(), name.c_str()) == 0) {
            ::unlink(path.c_str());
            return name;
        }
        // EEXIST means the name is taken and the loop tries the next one.
        if (errno != EEXIST) {
            // A file system without hard links: rename, after checking the name is free.
            if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV) {
                // rename would replace an existing file, so a taken name is skipped first.
                if (fileExists(name))
                    continue;
                if (::rename(path.c_str(), name.c_str()) == 0)
                    return name;
            }
            // errno here comes from link, or from rename when that fallback failed.
            if (error)
                *error = say(added::FileCannotRename, {path, name, std::strerror(errno)});
            return std::nullopt;
        }
    }
    if (error)
        *error = say(added::FileNoFreeName, {target});
    return std::nullopt;
}

std::optional<std::string_view> readLineCrLf(std::string_view text, std::size_t& pos)
{
    // A pos past the end returns nothing before any search; pos equal to the size finds nothing.
    if (pos > text.size())
        return std::nullopt;
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos)
        return std::nullopt;
    // The line keeps its CR LF: for "ab\r\ncd" from pos 0 it is "ab\r\n" and pos becomes 4.
    std::string_view line = text.substr(pos, end + 2 - pos);
    pos = end + 2;
    return line;
}

bool deleteFile(const std::string& path)
{
    // A file that is already absent counts as deleted; errno is read only when unlink failed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

WriteResult replaceFile(const std::string& pathIn, std::string_view bytes, std::string* error)
{
    // A link is followed, so that the file it names is replaced and the link stays; anything
    // but a regular file (a device, a folder) is never replaced.
    std::string path = pathIn;
    std::error_code ec;
    // weakly_canonical follows the whole chain of links; when it fails, the path is used as given.
    if (std::filesystem::is_symlink(path, ec)) {
        auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec)
            path = resolved.string();
    }
    struct stat existing {};
    // A missing file passes this check; only an existing non-regular file stops the write.
    if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (error)
            *error = say(added::FileNotRegular, {path});
        return WriteResult::CannotWrite;
    }
    std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    // A bare file name gets "." so the temporary file lies in the same folder and file system as
    // the target, which rename needs.
    if (folder.empty())
        folder = ".";
    removeStaleTemporaries(folder, target.filename().string());
    std::string tmpl = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the six X in tmpl with unique characters and creates the file exclusively
    // with an owner-only mode, which fchmod below widens.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errnoText(added::FileCannotMakeTemp, path);
        return WriteResult::CannotCreate;
    }
    // Keep the permissions of the file being replaced.
    struct stat st {};
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    // Each later step runs only when the earlier ones succeeded, so error keeps the reason of the
    // first failure.
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    if (!ok && error)
        *error = errnoText(added::FileCannotWrite, tmpl);
    // Flushed before the rename, so the name never points at data that is not yet on disk.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        if (error)
            *error = errnoText(added::FileCannotFlush, tmpl);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (error)
            *error = errnoText(added::FileCannotClose, tmpl);
    }
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
        ok = false;
        if (error)
            *error = errnoText(added::FileCannotReplace, path);
    }
    // On any failure the temporary file is removed and the target stays as it was.
    if (!ok)
        ::unlink(tmpl.c_str());
    return ok ? WriteResult::Ok : WriteResult::CannotWrite;
}

bool copyFile(const std::string& from, const std::string& to, std::string* error)
{
    auto bytes = readWholeFile(from);
    if (!bytes) {
        if (error)
            *error = say(added::FileCannotRead, {from});
        return false;
    }
    // The copy is written through a temporary file and takes the permissions of the target when it
    // already exists.
    return replaceFile(to, bytes->view(), error) == WriteResult::Ok;
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool makeDirectories(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The result comes from is_directory, because create_directories also reports false when the
    // folder already existed.
    return std::filesystem::is_directory(path, ec);
}

std::string joinPath(std::string_view a, std::string_view b)
{
    if (a.empty())
        return std::string(b);
    std::string out(a);
    // e.g. "lang" and "x.csv" give "lang/x.csv", and "lang/" gives the same.
    if (out.back() != '/')
        out.push_back('/');
    out.append(b);
    return out;
}

} // namespace vok
