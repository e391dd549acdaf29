#pragma once
// Restore points: before a download writes, what the modules held in the registers it writes
// (DATA/restore/YYYYMMDD-HHMMSS.dat) and what it writes there (...-written.dat). Both are
// parameter files whose stations are marked incomplete, so that neither can be downloaded
// whole by mistake; the point's registers are marked changed, so that a changes download of
// the first one puts the modules back.

#include "store.h"

#include <array>
#include <ctime>
#include <string>
#include <vector>

namespace vok {

struct RestorePoint {
    std::string name;        // YYYYMMDD-HHMMSS, with -2, -3 ... when two fall in one second
    std::string path;        // the module values before the download
    std::string writtenPath; // the values the download wrote
    std::vector<int> stations; // 1-32
    int registers = 0;
};

std::string restoreFolder(const std::string& workingDir);

// Writes a point for the flagged registers of each station: `before` holds the module values
// (per station index, one per holding register), the store the values to be written. The
// station records (presence, module code) come from the store. False, with the reason, when
// a file cannot be written: the download must not start then.
bool writeRestorePoint(const DataStore& store, const std::array<std::vector<std::uint8_t>, kStations>& registers,
                       const std::array<std::vector<std::uint16_t>, kStations>& before, const std::string& workingDir,
                       int family, std::time_t when, RestorePoint& point, std::string* error);

// The points of the folder, the newest first.
std::vector<RestorePoint> listRestorePoints(const std::string& workingDir, int family);

// Loads a point (either of its two files) into `store` for a changes download: its stations
// present and selected, exactly its registers marked changed, no station left incomplete.
// A file of the wrong size is refused like any parameter file.
bool loadRestorePoint(DataStore& store, const std::string& path, std::string* error);

} // namespace vok
