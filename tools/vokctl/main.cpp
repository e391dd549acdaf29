// vokctl: the loader's core for scripts and batch work.

#include "session.h"

#include <map>

// Options are parsed before the command word is checked, so --help and --version exit with 0 even
// when no command follows; usageError exits and does not return.
int main(int argc, char** argv)
{
    using namespace ctl;
    Options options = parseOptions(argc, argv);
    if (options.args.empty())
        usageError("no command");
    const std::string command = options.args[0];
    // Both "download" and "sync" reach cmdDownload; the command word stays in opt.args[0] of the
    // session the handler receives.
    static const std::map<std::string, int (*)(Session&)> commands = {
        {"scan", cmdScan}, {"upload", cmdUpload}, {"download", cmdDownload}, {"sync", cmdDownload},
        {"restore", cmdRestore}, {"read", cmdRead}, {"get", cmdGet}, {"set", cmdSet}, {"export", cmdExport},
        {"import", cmdImport},
        {"write", cmdWrite}, {"info", cmdInfo}, {"diff", cmdDiff}, {"check", cmdCheck}, {"history", cmdHistory},
        {"log", cmdLog}, {"list", cmdList}, {"ports", cmdPorts},
        {"copy-channel", cmdCopyChannel}, {"copy-station", cmdCopyStation},
    };
    auto it = commands.find(command);
    if (it == commands.end())
        usageError("unknown command " + command);
    // The session is built only once the command is known, so a bad command word exits with 1
    // before the profile, texts or tables are loaded.
    Session s(std::move(options));
    return it->second(s);
}
