/*
 * Moves the fixed-size image of all station records between a parameter file and the DataStore,
 * and checks a file's size against that image. Loading copies the bytes read over the records,
 * then derives each station's presence and incomplete flag from them. Saving does the reverse,
 * writing presence and the incomplete marker into the records before writing the whole image with
 * replaceFile. The incomplete state travels as kIncompleteMarker in each record's reserved1.
 */
#include "paramfile.h"

#include "addedtexts.h"
#include "fileutil.h"
#include "store.h"
#include "texttable.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vok {

// Family 1 gives "da2", family 2 gives "da3", and any other family gives "dat".
const char* parameterFileExtension(int family)
{
    return family == 1 ? "da2" : family == 2 ? "da3" : "dat";
}

std::string parameterFileFilter(int family)
{
    return std::string("data(*.") + parameterFileExtension(family) + ")";
}

// Returns the number of bytes read, -1 when the file cannot be opened and -2 on a read error.
// `fileSize` comes from fstat on its own and is -1 when fstat fails.
long long loadParameterFile(DataStore& store, const std::string& path, std::string* error, long long* fileSize,
                            bool keepEdited)
{
    int fd = openRegularFile(path, error);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fileSize)
        *fileSize = ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    // Read into a copy first, so that a read error leaves the store as it was.
    std::string image(kParameterFileSize, '\0');
    std::size_t got = 0;
    bool failed = false;
    // Stops at the full image size or at end of file; a read interrupted by a signal is retried.
    while (got < kParameterFileSize) {
        ssize_t n = ::read(fd, image.data() + got, kParameterFileSize - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed) {
        if (error)
            *error = say(added::FileCannotReadWhy, {path, std::strerror(errno)});
        return -2;
    }
    // Only the `got` bytes are copied, so any records past a short file keep their earlier
    // contents.
    std::memcpy(reinterpret_cast<char*>(store.records()), image.data(), got);
    for (int i = 0; i < kStations; ++i) {
        StationRecord& r = store.record(i);
        store.stationPresent[i] = r.present;
        // A station counts as complete only when its whole record was read. For example, if 2.5
        // records were read, stations 1 and 2 are complete (unless marked) and station 3 onward is
        // incomplete.
        const bool covered = got >= sizeof(StationRecord) * static_cast<std::size_t>(i + 1);
        const bool marked = std::memcmp(r.reserved1, kIncompleteMarker, sizeof kIncompleteMarker) == 0;
        store.setIncomplete(i, marked || !covered);
    }
    if (!keepEdited)
        store.clearEditedFlags();
    // Communication errors are always cleared because the values now come from the file. Edited
    // flags are kept only on request.
    store.clearCommErrors();
    return static_cast<long long>(got);
}

long long saveParameterFile(DataStore& store, const std::string& path, std::string* error)
{
    for (int i = 0; i < kStations; ++i) {
        StationRecord& r = store.record(i);
        r.present = store.stationPresent[i];
        const bool marked = std::memcmp(r.reserved1, kIncompleteMarker, sizeof kIncompleteMarker) == 0;
        // The marker is written only for a station that is both incomplete and present. Otherwise
        // any existing marker is cleared by zeroing all of reserved1.
        if (store.incomplete(i) && r.present)
            std::memcpy(r.reserved1, kIncompleteMarker, sizeof kIncompleteMarker);
        else if (marked)
            std::memset(r.reserved1, 0, sizeof r.reserved1);
    }
    std::string_view image(reinterpret_cast<const char*>(store.records()), kParameterFileSize);
    // The codes match the loader's: -1 when the file cannot be created, -2 when it cannot be
    // written.
    switch (replaceFile(path, image, error)) {
    case WriteResult::Ok: return static_cast<long long>(kParameterFileSize);
    case WriteResult::CannotCreate: return -1;
    case WriteResult::CannotWrite: break;
    }
    return -2;
}

// An exact size gives no message. Otherwise 0 is reported as empty, and other sizes as short or
// long together with the expected size.
std::string parameterFileSizeProblem(const std::string& path, long long size)
{
    if (size == static_cast<long long>(kParameterFileSize))
        return {};
    const std::string expected = std::to_string(kParameterFileSize);
    if (size == 0)
        return say(added::ParamFileEmpty, {path});
    if (size < static_cast<long long>(kParameterFileSize))
        return say(added::ParamFileShort, {path, std::to_string(size), expected});
    return say(added::ParamFileLong, {path, std::to_string(size), expected});
}

} // namespace vok
