// Random rows into the definition parser, and random lists into the main-list scan, the
// key index and the group collection.

#include "definitions.h"
#include "format.h"
#include "store.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& folder()
{
    // A folder of its own in the temporary folder, removed when the fuzzer ends. The name
    // outlives every static (never freed), as the exit handler runs after their destructors.
    static const std::string* path = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vokfuzz.XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        auto* kept = new std::string(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*path, ec);
        });
        return kept;
    }();
    return *path;
}

void writeFile(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    std::ofstream(folder() + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vok::ParameterDefinition d;
    vok::parseDefinition(text, d);
    vok::parseValueList(text, size % 2 == 0);
    static vok::DataStore store;
    static vok::SpecialRegisters specials;
    vok::ValueFormatter formatter(store, specials);
    for (int raw : {0, 1, 255, 32768, 65535}) {
        formatter.formatValue(raw % 8, static_cast<std::uint16_t>(raw), d);
        formatter.isValueAllowed(raw % 8, static_cast<std::uint16_t>(raw), d);
    }

    // The same bytes as both lists of a section: the first half the main list.
    const std::size_t half = size / 2;
    writeFile("FunctionList.csv", data, half);
    writeFile("AddContList.csv", data + half, size - half);
    vok::DefinitionTables tables(folder());
    tables.buildRegisterMaps();
    tables.loadGroup(vok::ListType::Function, 1);
    for (const std::string& key : tables.mainListKeys(vok::ListType::Function))
        tables.findDefinition(vok::ListType::Function, key, d);
    return 0;
}
