/*
 * Builds the loader's shared objects in dependency order and tears them down again: the link feeds
 * the Modbus master, the store attaches to the master, and the transfer context, workers and
 * editor hold references to the master, store and tables. loadDefinitions takes the language
 * folder from the settings and the special registers from the texts, so it follows
 * loadSettingsAndTexts. The trend logger is made on the first call to logger().
 */
#include "loadercore.h"
#include "uitext.h"

#include "fileutil.h"
#include "journal.h"
#include "textcodec.h"

LoaderCore::LoaderCore(vok::Reporter& r) : reporter(r)
{
    // Each object takes references to those made before it, so this order has to stay; the tables
    // start with family 0 until loadDefinitions picks one.
    link = std::make_unique<vok::Link>(settings, reporter);
    master = std::make_unique<vok::ModbusMaster>(*link);
    store.attach(master.get(), &reporter);
    tables = std::make_unique<vok::DefinitionTables>(vok::languageFolderPath(settings), 0);
    transfer = std::make_unique<vok::TransferContext>(*master, store, *tables, reporter);
    workers = std::make_unique<vok::Workers>(*transfer);
    editor = std::make_unique<edit::Editor>(store, *tables, *workers, settings);
}

LoaderCore::~LoaderCore()
{
    // The logger and the workers are stopped before the members they use are destroyed, and the
    // saying table set in loadSettingsAndTexts is forgotten before texts goes.
    if (trendLogger)
        trendLogger->stop();
    workers->stopAllWorkers();
    vok::forgetSayingTable(&texts);
}

vok::TrendLogger& LoaderCore::logger()
{
    if (!trendLogger)
        trendLogger = std::make_unique<vok::TrendLogger>(*master, store, tables->specials(), &trendSection);
    return *trendLogger;
}

void LoaderCore::loadSettingsAndTexts()
{
    profile.reload();
    vok::loadCommSettings(profile, settings, nullptr);
    settings.online = settings.onOffFlag;
    vok::makeDirectories(vok::joinPath(settings.workingDir, "DATA"));
    texts.load(vok::languageFolderPath(settings), vok::joinPath(settings.workingDir, "NameStringTBL_trd.csv"));
    vok::setSayingTable(&texts);
    // What the profile holds that cannot be used, said in the language the profile chose.
    vok::CommSettings checked = settings;
    // A copy is loaded a second time with the warning list, so settings keeps its values and only
    // startWarnings gains the messages.
    vok::loadCommSettings(profile, checked, &startWarnings);
    // Said in the folder's language, so after its texts.
    if (std::string w = vok::DownloadJournal(settings.workingDir).pendingWarning(); !w.empty())
        startWarnings.push_back(w);
}

void LoaderCore::loadDefinitions(int chosenFamily)
{
    family = chosenFamily;
    master->setModuleFamily(family);
    // The tables are reloaded in place: the transfer context and the workers keep them.
    workers->stopAllWorkers();
    tables->reset(vok::languageFolderPath(settings), family);
    tables->loadSpecialRegisters(texts);
    tables->buildRegisterMaps();
}

QString LoaderCore::text(int id, const char* fallback) const
{
    return uiText(texts, id, fallback);
}

vok::TextEncoding LoaderCore::textEncoding() const
{
    auto bytes = vok::readWholeFile(vok::definitionPath(settings, "NameStringTBL.csv"));
    // A text table that cannot be read counts as UTF-8.
    return bytes ? vok::detectEncoding(bytes->view()) : vok::TextEncoding::Utf8;
}
