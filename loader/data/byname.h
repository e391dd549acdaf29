#pragma once
// Parameters by name: finding one by its key or name on a station and channel, its value as
// the grid shows it with its unit, and a parameter file as text (one line per value, and
// whatever else the file holds) that a version control system compares line by line and that
// gives back the same file.

#include "definitions.h"
#include "store.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vok {

// One parameter on one station and channel.
struct NamedValue {
    int station = 0; // 1-32
    int channel = 0; // 0-3; 0 for a station without channels
    ListType list = ListType::Function;
    ParameterDefinition definition;
    int reg = 0;
};

// The list kind (1-7, as the parameter list numbers them) of a station: by its model class,
// or the communication family's. 0 when none fits.
int stationKind(const DataStore& store, int family, int stationIndex);
// How many channels a station of a kind has values for.
int channelsOfKind(int kind);

// The definitions of a main list's rows, read once for many stations.
class DefinitionCache {
public:
    explicit DefinitionCache(DefinitionTables& tables);
    const std::vector<ParameterDefinition>& of(ListType type);

private:
    DefinitionTables& m_tables;
    std::map<int, std::vector<ParameterDefinition>> m_lists;
};

// Every parameter of a present station and channel, in the order of its main list; a
// register shown by two rows is taken once, at its first.
std::vector<NamedValue> namedValues(DefinitionTables& tables, const DataStore& store, int family, int station);
std::vector<NamedValue> namedValues(DefinitionCache& cache, const DataStore& store, int family, int station);

// The parameter of `station` (1-32) and `channel` (1-4, or 0 for a station without channels)
// whose key or name (in UTF-8, either case) is `keyOrName`. Nothing, with the reason (a
// station not present, a channel outside the station's, an unknown key with the nearest ones
// suggested), in `error`.
std::optional<NamedValue> findNamed(DefinitionTables& tables, const DataStore& store, int family, int station,
                                    int channel, const std::string& keyOrName, std::string* error);

// The value as the grid shows it ("-" for one never read), in UTF-8, and its unit.
std::string shownValue(const DefinitionTables& tables, const DataStore& store, const NamedValue& v);
std::string unitOf(const DefinitionTables& tables, const DataStore& store, const NamedValue& v);
// A name or other text of the language folder in UTF-8.
std::string utf8(const std::string& folderText);

// The export of a parameter file: CSV with a header line, LF line ends, UTF-8, fields quoted
// only where they hold a comma or a quote. Columns: station, channel, key, name, value,
// unit, raw, edited. Besides the parameters, lines whose key starts with "#" carry the rest of
// each station's record (presence, module code, reserved bytes, incomplete mark) and every
// non-zero register no parameter line covers, so that nothing of the file is lost.
std::string exportCsv(DefinitionTables& tables, const DataStore& store, int family, const std::vector<int>& stations);
std::string exportJson(DefinitionTables& tables, const DataStore& store, int family, const std::vector<int>& stations);

// One line of an import that was changed by hand: its shown value differs from its raw one's.
struct ChangedLine {
    int lineNumber;
    NamedValue value;
    std::string shown;
};
// Reads an export back into `store` (cleared first). Lines whose shown value is the display
// of their raw value are taken raw; the others are returned in `changed`, for the caller to
// convert and check as a typed value. False with every line it cannot take (with its number)
// in `problems`; the store is then not to be used.
bool importCsv(DefinitionTables& tables, DataStore& store, int family, const std::string& text,
               std::vector<ChangedLine>& changed, std::vector<std::string>& problems);

} // namespace vok
