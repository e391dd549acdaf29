/*
 * Makes, lists and loads restore points. A restore point is a pair of parameter files in the
 * restore folder: one holds the module values read before a download (name.ext), the other the
 * values the download writes (name-written.ext). pointImage builds each file's image from the
 * store and the per-station register flags, and writeRestorePoint names and saves the pair.
 * listRestorePoints finds the "before" files by their names, counts their marked registers and
 * sorts them. loadRestorePoint reads either file back into a store and selects its stations. The
 * extension comes from the family, so only points with that family's extension are listed.
 */
#include "restorepoint.h"

#include "addedtexts.h"
#include "fileutil.h"
#include "paramfile.h"
#include "texttable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace vok {

namespace {

// Appended to a point's name for the file of written values. parseName rejects such a stem because
// its tail is not digits, so a listing only ever shows the "before" files.
constexpr const char* kWrittenSuffix = "-written";

// A copy of the store's records for the flagged stations, with the flagged registers set to
// `values` (or left as the store has them) and marked changed.
std::unique_ptr<DataStore> pointImage(const DataStore& store, const std::array<std::vector<std::uint8_t>, kStations>& registers,
                                      const std::array<std::vector<std::uint16_t>, kStations>* values)
{
    // The image starts as a fresh, all-zero store, and only flagged stations are filled in. A
    // non-empty flag vector must hold kHoldingRegisters entries, because the loop below indexes it
    // by register offset.
    auto image = std::make_unique<DataStore>();
    for (int i = 0; i < kStations; ++i) {
        const auto& regs = registers[static_cast<std::size_t>(i)];
        // A station is left absent in the image when its flag vector is empty or holds no 1.
        if (regs.empty() || std::find(regs.begin(), regs.end(), 1) == regs.end())
            continue;
        // The whole record is copied, including identification, every stored value and the present
        // field. The edit marks are then cleared, so the only registers marked are the flagged
        // ones.
        std::memcpy(&image->record(i), &store.record(i), sizeof(StationRecord));
        std::memset(image->record(i).edited, 0, sizeof image->record(i).edited);
        image->stationPresent[i] = 1;
        for (int r = 0; r < kHoldingRegisters; ++r) {
            if (!regs[static_cast<std::size_t>(r)])
                continue;
            // With values null the store's own values stay, which gives the written file. With
            // `before`, the module values replace them for the flagged registers only.
            if (values)
                image->setStoredValue(i + 1, kFirstHolding + r, (*values)[static_cast<std::size_t>(i)][static_cast<std::size_t>(r)]);
            image->markEdited(i, kFirstHolding + r);
        }
        // Both files of a pair carry the incomplete mark on every station they hold.
        image->setIncomplete(i, true);
    }
    return image;
}

// "YYYYMMDD-HHMMSS" or "YYYYMMDD-HHMMSS-N": the time stamp and N (1 without it); false for
// any other name.
bool parseName(const std::string& stem, std::string& stamp, int& n)
{
    // The first 15 characters must be 14 digits with a dash at position 8, between date and time.
    if (stem.size() < 15 || stem[8] != '-')
        return false;
    for (std::size_t i = 0; i < 15; ++i) {
        if (i != 8 && (stem[i] < '0' || stem[i] > '9'))
            return false;
    }
    stamp = stem.substr(0, 15);
    n = 1;
    if (stem.size() == 15)
        return true;
    if (stem[15] != '-' || stem.size() == 16)
        return false;
    n = 0;
    // The guard stops the loop before int could overflow: n is at most 100000 * 10 + 9 here.
    // Example: "-12" gives 12. "-0" and "-1" are refused by the final test, since a plain stem
    // already stands for 1.
    for (std::size_t i = 16; i < stem.size(); ++i) {
        if (stem[i] < '0' || stem[i] > '9' || n > 100000)
            return false;
        n = n * 10 + (stem[i] - '0');
    }
    return n >= 2;
}

} // namespace

std::string restoreFolder(const std::string& workingDir)
{
    // The restore folder is DATA/restore under the working directory.
    return joinPath(joinPath(workingDir, "DATA"), "restore");
}

bool writeRestorePoint(const DataStore& store, const std::array<std::vector<std::uint8_t>, kStations>& registers,
                       const std::array<std::vector<std::uint16_t>, kStations>& before, const std::string& workingDir,
                       int family, std::time_t when, RestorePoint& point, std::string* error)
{
    const std::string folder = restoreFolder(workingDir);
    if (!makeDirectories(folder)) {
        if (error)
            *error = say(added::CannotCreateFolder, {folder});
        return false;
    }
    // The stamp uses local time to the second, so two points made in one second share a stamp and
    // are told apart by the numbered loop below.
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string ext = std::string(".") + parameterFileExtension(family);
    // A second point in the same second gets the next free number; names are never reused.
    std::string name = stamp;
    // The loop checks both files of a pair. Example: if stamp.ext or stamp-written.ext exists,
    // stamp-2 is tried, then stamp-3, until neither file of the pair exists.
    for (int n = 2; fileExists(joinPath(folder, name + ext)) || fileExists(joinPath(folder, name + kWrittenSuffix + ext)); ++n)
        name = std::string(stamp) + "-" + std::to_string(n);
    // The point is reset so that its station list and register count start empty and at zero.
    point = {};
    point.name = name;
    point.path = joinPath(folder, name + ext);
    point.writtenPath = joinPath(folder, name + kWrittenSuffix + ext);
    for (int i = 0; i < kStations; ++i) {
        const auto& regs = registers[static_cast<std::size_t>(i)];
        // Only flags equal to 1 are counted. Stations are recorded by number (index + 1).
        const int n = static_cast<int>(std::count(regs.begin(), regs.end(), 1));
        if (n) {
            point.stations.push_back(i + 1);
            point.registers += n;
        }
    }
    // What is written first: a point without its "before" file is never taken for whole.
    auto written = pointImage(store, registers, nullptr);
    if (saveParameterFile(*written, point.writtenPath, error) < 0)
        return false;
    // The "before" image takes its values from `before`, which is indexed by station index and
    // register offset.
    auto previous = pointImage(store, registers, &before);
    if (saveParameterFile(*previous, point.path, error) < 0) {
        // The written file is removed again, so a failed save leaves neither file of the pair.
        std::remove(point.writtenPath.c_str());
        return false;
    }
    return true;
}

std::vector<RestorePoint> listRestorePoints(const std::string& workingDir, int family)
{
    struct Found {
        std::string stamp;
        int n;
        RestorePoint point;
    };
    std::vector<Found> found;
    const std::string folder = restoreFolder(workingDir);
    const std::string ext = std::string(".") + parameterFileExtension(family);
    std::error_code ec;
    // The error_code form of the iterator means a missing or unreadable folder gives an empty list
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::filesystem::path p = entry.path();
        if (p.extension() != ext)
            continue;
        const std::string stem = p.stem().string();
        Found f;
        if (!parseName(stem, f.stamp, f.n))
            continue;
        f.point.name = stem;
        f.point.path = p.string();
        f.point.writtenPath = joinPath(folder, stem + kWrittenSuffix + ext);
        DataStore image;
        // If the file does not load, the point is still listed, with no stations and zero
        // registers.
        if (loadParameterFile(image, f.point.path, nullptr, nullptr, true) >= 0) {
            for (int i = 0; i < kStations; ++i) {
                if (!image.stationPresent[i])
                    continue;
                int n = 0;
                for (int r = 0; r < kHoldingRegisters; ++r)
                    n += image.isEdited(i, kFirstHolding + r) ? 1 : 0;
                if (n) {
                    f.point.stations.push_back(i + 1);
                    f.point.registers += n;
                }
            }
        }
        found.push_back(std::move(f));
    }
    // Stamps are fixed-width digit strings, so comparing them as strings orders them by time.
    // Within one second a higher N was made later. Both orders are descending, so the newest comes
    // first.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.n > b.n;
    });
    std::vector<RestorePoint> out;
    for (Found& f : found)
        out.push_back(std::move(f.point));
    return out;
}

bool loadRestorePoint(DataStore& store, const std::string& path, std::string* error)
{
    long long size = 0;
    // The size check needs the byte count that loadParameterFile reports through its fourth
    // argument.
    if (loadParameterFile(store, path, error, &size, true) < 0)
        return false;
    // Only a file exactly kParameterFileSize bytes long (32 records) is accepted as a point.
    if (size != static_cast<long long>(kParameterFileSize)) {
        if (error)
            *error = say(added::RestorePointSize, {path, std::to_string(size), std::to_string(kParameterFileSize)});
        return false;
    }
    // The selection is cleared first, so afterwards exactly the stations present in the file are
    // selected.
    store.stationSelected.fill(0);
    bool any = false;
    for (int i = 0; i < kStations; ++i) {
        if (!store.stationPresent[i])
            continue;
        // Marked incomplete so that it is never downloaded whole; only its marked registers are
        // written, and those were read from the modules.
        store.setIncomplete(i, false);
        store.stationSelected[i] = 1;
        any = true;
    }
    // Presence may have changed with the load, and the channel lists depend on it.
    store.rebuildChannelLists();
    // A file with no present station loads but returns false, with the empty-point text when an
    // error string is given.
    if (!any && error)
        *error = say(added::RestorePointEmpty, {path});
    return any;
}

} // namespace vok
