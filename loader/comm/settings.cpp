/*
 * Reads and writes the loader's communication settings in an INI profile and derives file and
 * device paths from them. Profile finds the file from environment variables and wraps an IniFile
 * for reloading and saving. loadCommSettings reads the eight core keys through a table of member
 * pointers with defaults. It then checks each against a range table, replacing or keeping
 * out-of-range values and collecting warnings, before reading the Ports, Downloads and Trend keys.
 * saveCommSettings reloads the file first and writes back only the eight keys and the chosen port
 * devices.
 */
#include "settings.h"

#include "addedtexts.h"
#include "fileutil.h"
#include "texttable.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace vok {

// Takes the first non-empty of VOK_PROFILE (used as the whole path), XDG_CONFIG_HOME, HOME plus
// /.config, or the current folder; with only HOME=/home/u set the result is
// /home/u/.config/vok-loader/vokloader.ini.
std::string Profile::defaultPath()
{
    if (const char* p = std::getenv("VOK_PROFILE"); p && *p)
        return p;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.config";
    else
        base = ".";
    return base + "/vok-loader/vokloader.ini";
}

// Fails, with the message when error is given, only when IniFile::load reports failure; m_path is
// not changed either way.
bool Profile::reload(std::string* error)
{
    if (!m_ini.load(m_path)) {
        if (error)
            *error = "cannot read the profile " + m_path;
        return false;
    }
    return true;
}

bool Profile::save(std::string* error)
{
    // A bare file name has an empty parent, so no folder is made and the file is written to the
    // current folder.
    std::filesystem::path folder = std::filesystem::path(m_path).parent_path();
    if (!folder.empty() && !makeDirectories(folder.string())) {
        if (error)
            *error = say(added::CannotCreateFolder, {folder.string()});
        return false;
    }
    return m_ini.save(m_path, error);
}

namespace {

// A member pointer per key lets one loop read, and the save loop write, each int field of
// CommSettings by its profile key.
struct KeyRef {
    const char* key;
    int CommSettings::*field;
    int defaultValue;
};

// The defaults apply when a key is missing and equal the CommSettings initializers; Debug_mode has
// no range entry, so any value read is kept.
constexpr KeyRef kKeys[] = {
    {"Com_no", &CommSettings::comNo, 1},      {"Bps", &CommSettings::bps, 3},
    {"Party", &CommSettings::parity, 0},      {"Byte", &CommSettings::byteLength, 1},
    {"Stop", &CommSettings::stopBits, 0},     {"Cmd_mode", &CommSettings::cmdMode, 0},
    {"Language", &CommSettings::language, 0}, {"Debug_mode", &CommSettings::debugMode, 0},
};

// The values a key can take, and what a value outside them amounts to where it is used.
struct KeyRange {
    const char* key;
    int lowest, highest;
    int amountsTo;
    int meaning; // the text of what it amounts to
};

// amountsTo -1 leaves the value as read and warns with ProfileOutside; otherwise the value is
// replaced, e.g. Bps=12 becomes 2 and the warning cites Means9600.
constexpr KeyRange kRanges[] = {
    {"Com_no", 1, 9, -1, added::MeansNoPort},
    {"Bps", 0, 9, 2, added::Means9600},
    {"Party", 0, 2, 0, added::MeansNoParity},
    {"Byte", 0, 1, 1, added::Means8Bits},
    {"Stop", 0, 2, 0, added::MeansOneStop},
    {"Cmd_mode", 0, 1, 0, added::MeansNormalFrames},
    {"Language", 0, kLanguageFolders - 1, 0, added::MeansLanguage1},
};

} // namespace

void loadCommSettings(const Profile& profile, CommSettings& settings, std::vector<std::string>* warnings)
{
    const IniFile& ini = profile.ini();
    for (const KeyRef& k : kKeys)
        settings.*k.field = ini.intValue(kProfileSection, k.key, k.defaultValue);
    // Ranges are matched to keys by name, so warnings come in kRanges order, not kKeys order.
    for (const KeyRange& r : kRanges) {
        for (const KeyRef& k : kKeys) {
            int& v = settings.*k.field;
            if (std::string_view(k.key) != r.key || (v >= r.lowest && v <= r.highest))
                continue;
            if (warnings)
                warnings->push_back(say(r.amountsTo < 0 ? added::ProfileOutside : added::ProfileOutsideUsed,
                                        {r.key, std::to_string(v), std::to_string(r.lowest), std::to_string(r.highest),
                                         say(r.meaning)}));
            if (r.amountsTo >= 0)
                v = r.amountsTo;
        }
    }
    settings.onOffFlag = ini.intValue(kProfileSection, "OnOff_flg", 0);
    // Language has already been forced into 0 to kLanguageFolders-1 here, so the folder is
    // language1 to language5.
    settings.languageFolder = languageFolderName(settings.language);
    settings.portDevices.clear();
    // Only COM1 to COM9 are read and empty values are dropped, so comDevicePath uses its default
    // device for those ports.
    for (int n = 1; n <= 9; ++n) {
        if (auto dev = ini.value(kPortsSection, "COM" + std::to_string(n)); dev && !dev->empty())
            settings.portDevices[n] = *dev;
    }
    const int net = ini.intValue(kPortsSection, "NetFirstByteMs", 100);
    // The unclamped value stays in net to detect clamping: NetFirstByteMs=20000 is stored as 10000
    // and the warning reports 10000 as the value used.
    settings.netFirstByteMs = std::clamp(net, 0, 10000);
    // Any non-zero RestorePoints becomes 1, with no warning.
    settings.restorePoints = ini.intValue("Downloads", "RestorePoints", 1) != 0 ? 1 : 0;
    if (net != settings.netFirstByteMs && warnings)
        warnings->push_back(say(added::ProfileOutsideUsed, {"NetFirstByteMs", std::to_string(net), "0", "10000",
                                                             std::to_string(settings.netFirstByteMs)}));
    const int rotate = ini.intValue("Trend", "RotateMB", 64);
    // 1 << 20 is 1048576, the upper bound printed in the warning.
    settings.rotateMB = std::clamp(rotate, 0, 1 << 20);
    if (rotate != settings.rotateMB && warnings)
        warnings->push_back(say(added::ProfileOutsideUsed,
                                {"RotateMB", std::to_string(rotate), "0", "1048576", std::to_string(settings.rotateMB)}));
}

// The result of reload is not checked; the eight keys are set on whatever the IniFile then holds.
bool saveCommSettings(Profile& profile, const CommSettings& settings, std::string* error)
{
    // Read the file again so that what another program wrote meanwhile is kept.
    profile.reload();
    // Only the eight table keys are written; OnOff_flg, NetFirstByteMs, RotateMB and RestorePoints
    // stay as the file has them.
    for (const KeyRef& k : kKeys)
        profile.ini().setInt(kProfileSection, k.key, settings.*k.field);
    // The devices chosen for the COM ports; the others stay as the file has them.
    for (const auto& [n, path] : settings.portDevices) {
        if (n >= 1 && n <= 9)
            profile.ini().setValue("Ports", "COM" + std::to_string(n), path);
    }
    return profile.save(error);
}

std::string languageFolderName(int languageIndex)
{
    // An index outside the five folders keeps its number; such a folder simply has no files.
    return "language" + std::to_string(languageIndex + 1);
}

std::string languageFolderPath(const CommSettings& settings)
{
    return joinPath(joinPath(settings.workingDir, "file"), settings.languageFolder);
}

std::string definitionPath(const CommSettings& settings, std::string_view fileName)
{
    return joinPath(languageFolderPath(settings), fileName);
}

std::string dataPath(const CommSettings& settings, std::string_view fileName)
{
    return joinPath(joinPath(settings.workingDir, "DATA"), fileName);
}

std::string comDevicePath(const CommSettings& settings, int comNo)
{
    if (comNo < 1 || comNo > 9)
        return {};
    if (auto it = settings.portDevices.find(comNo); it != settings.portDevices.end())
        return it->second;
    // Default naming shifts by one: COM1 is /dev/ttyUSB0 and COM9 is /dev/ttyUSB8.
    return "/dev/ttyUSB" + std::to_string(comNo - 1);
}

std::vector<std::string> languageList(const std::string& workingDir)
{
    std::vector<std::string> names;
    for (int i = 0; i < kLanguageFolders; ++i) {
        std::string path = joinPath(joinPath(joinPath(workingDir, "file"), languageFolderName(i)), "language.csv");
        char buffer[256];
        // A negative result ends the list, so a folder after an unreadable one is never listed; a
        // file of zero bytes gives an empty name.
        long long n = readAt(path, 0, buffer, sizeof buffer);
        if (n < 0)
            break;
        std::string_view line(buffer, static_cast<std::size_t>(n));
        // CR LF is looked for first so the CR is not kept; a first line longer than the buffer is
        // cut at 256 bytes.
        if (std::size_t crlf = line.find("\r\n"); crlf != std::string_view::npos)
            line = line.substr(0, crlf);
        else if (std::size_t lf = line.find('\n'); lf != std::string_view::npos)
            line = line.substr(0, lf);
        names.emplace_back(line);
    }
    return names;
}

} // namespace vok
