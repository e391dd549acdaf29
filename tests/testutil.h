/*
 * Gives tests a scratch directory made with mkdtemp under the system temp folder and deleted with
 * all its contents when the TempDir goes out of scope. It also offers helpers to write files into
 * that directory, run a shell command capturing its exit code and combined output, and read a file
 * back as raw bytes.
 */
#pragma once
// Helpers shared by the tests: a scratch folder that removes itself.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/wait.h>

namespace vok::test {

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "voktest.XXXXXX").string();
        // mkdtemp replaces the XXXXXX of the writable buffer in place and creates the directory
        // with that name.
        m_path = ::mkdtemp(tmpl.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }

    std::string write(std::string_view name, std::string_view bytes) const
    {
        std::string p = file(name);
        // Creates any subfolders named in name first, so write("a/b.csv", ...) works on a fresh
        // directory.
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::string m_path;
};

// A shell command's exit status and its standard output and error together.
struct ShellRun {
    int status;
    std::string output;
};

inline ShellRun runShell(const std::string& cmd)
{
    // Standard error is redirected into the pipe, so output holds both streams as the shell
    // interleaved them.
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    ShellRun r{-1, {}};
    if (!p)
        return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        r.output += buf;
    const int status = ::pclose(p);
    // A command ended by a signal reports -1, as a failed popen does.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace vok::test
