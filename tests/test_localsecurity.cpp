// What the programs of one user share on the machine, and who else can reach it: the private
// folder of the local sockets and locks, the owner and the one writer of the shared trend
// section, the newest slot handed over whole, a failed append said; with the windows, the
// loader's lock and socket, and Trend known to run by its socket or its process.

#include "definitions.h"
#include "fileutil.h"
#include "localnames.h"
#include "runtimedir.h"
#include "simfixture.h"
#include "testutil.h"
#include "texttable.h"
#include "trendbuffer.h"
#include "trendlog.h"

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifdef VOK_TEST_WINDOWS
#include "launcher.h"
#include "loaderfixture.h"
#include "singleinstance.h"
#include "trenddefdlg.h"

#include <QLocalServer>
#include <QProcess>
#include <QPushButton>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#endif

namespace {

constexpr uid_t kNobody = 65534;

// An environment variable set (or, with nullptr, unset) for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Every test here has a private folder of its own, never the user's: a loader or Trend that
// the user runs is never met, and nothing is left behind.
class PrivateRuntime : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<vok::test::TempDir>();
        m_env = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", m_dir->path().c_str());
    }
    void TearDown() override
    {
        m_env.reset();
        m_dir.reset();
    }

private:
    std::unique_ptr<vok::test::TempDir> m_dir;
    std::unique_ptr<ScopedEnv> m_env;
};

[[maybe_unused]] ::testing::Environment* const g_runtime = ::testing::AddGlobalTestEnvironment(new PrivateRuntime);

std::string sectionName(const char* what)
{
    static int count = 0;
    return "/voktest-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

// Removes a section's name however the test ends.
struct UnlinkAtEnd {
    std::string name;
    ~UnlinkAtEnd() { ::shm_unlink(name.c_str()); }
};

} // namespace

// $XDG_RUNTIME_DIR, else ~/.cache/vok-tools made 0700; any folder that another user could
// enter, replace or own is refused, and the refusal names it.
TEST(PrivateFolder, OnlyAFolderOfTheUsersOwnIsUsed)
{
    struct Case {
        const char* name;
        bool runtime; // $XDG_RUNTIME_DIR names the folder, else $HOME holds it
        mode_t mode;  // of the folder made beforehand; 0: none
        bool link;    // the name is a symbolic link to such a folder
        bool nobody;  // the folder belongs to another user (only root can give it away)
        bool used;
        const char* says;
    };
    const Case cases[] = {
        {"runtime folder 0700", true, 0700, false, false, true, ""},
        {"runtime folder open to the group", true, 0750, false, false, false, "open to group or others"},
        {"runtime folder a link", true, 0700, true, false, false, "symbolic link"},
        {"runtime folder of another user", true, 0700, false, true, false, "belongs to user 65534"},
        {"cache folder made when missing", false, 0, false, false, true, ""},
        {"cache folder open to others", false, 0755, false, false, false, "open to group or others"},
        {"cache folder a link", false, 0700, true, false, false, "symbolic link"},
        {"cache folder of another user", false, 0700, false, true, false, "belongs to user 65534"},
    };
    vok::test::TempDir scratch;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.nobody && ::geteuid() != 0)
            continue;
        const std::string base = scratch.file(std::to_string(++n));
        const std::string folder = c.runtime ? base + "/run" : base + "/.cache/vok-tools";
        std::filesystem::create_directories(base);
        if (c.mode) {
            std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
            const std::string real = c.link ? base + "/elsewhere" : folder;
            ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
            if (c.nobody) {
                ASSERT_EQ(::chown(real.c_str(), kNobody, kNobody), 0);
            }
            if (c.link) {
                ASSERT_EQ(::symlink(real.c_str(), folder.c_str()), 0);
            }
        }
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime ? folder.c_str() : nullptr);
        ScopedEnv home("HOME", base.c_str());
        std::string why;
        const std::string dir = vok::privateRuntimeDir(&why);
        if (c.used) {
            EXPECT_EQ(dir, folder) << why;
            struct stat st {};
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(vok::perUserName(vok::kTrendTitle), folder + "/" + vok::kTrendTitle);
        } else {
            EXPECT_EQ(dir, "");
            EXPECT_NE(why.find(folder), std::string::npos) << "the folder is named: " << why;
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
            EXPECT_EQ(vok::perUserName(vok::kTrendTitle), "") << "no socket name outside a private folder";
        }
    }
}

// A section of the trend's name made beforehand: ours but open to others is made anew, closed
// to them; another user's is refused; neither is ever written.
TEST(TrendSectionOwner, ASectionMadeBeforehandIsCheckedBeforeUse)
{
    enum class Maker { Us, GivenAway, AsNobody };
    struct Case {
        const char* name;
        Maker maker;
        mode_t mode;
        bool opens;
        bool madeAnew;
    };
    const Case cases[] = {
        {"ours, closed to others", Maker::Us, 0600, true, false},
        {"ours, readable by all", Maker::Us, 0644, true, true},
        {"ours, writable by the group", Maker::Us, 0660, true, true},
        {"another user's, open to all", Maker::GivenAway, 0666, false, false},
        {"another user's, closed to us", Maker::AsNobody, 0600, false, false},
    };
    const char marker[] = "made beforehand";
    constexpr off_t kSmall = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.maker != Maker::Us && ::geteuid() != 0)
            continue;
        const std::string name = sectionName("owner");
        const UnlinkAtEnd gone{name};
        if (c.maker == Maker::AsNobody && ::seteuid(kNobody) != 0)
            continue; // no right to change the effective user here
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (c.maker == Maker::AsNobody) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::fchmod(fd, c.mode), 0); // whatever the umask
        if (c.maker == Maker::GivenAway) {
            ASSERT_EQ(::fchown(fd, kNobody, kNobody), 0);
        }
        ASSERT_EQ(::ftruncate(fd, kSmall), 0);
        ASSERT_EQ(::pwrite(fd, marker, sizeof marker, offsetof(vok::TrendBuffer, groupName)), static_cast<ssize_t>(sizeof marker));
        struct stat before {};
        ASSERT_EQ(::fstat(fd, &before), 0);

        vok::TrendSection section;
        std::string why;
        EXPECT_EQ(section.open(&why, name), c.opens) << why;
        if (c.opens) {
            EXPECT_EQ(std::string(section.buffer()->groupName) == marker, !c.madeAnew);
            const int now = ::shm_open(name.c_str(), O_RDONLY, 0);
            struct stat after {};
            ASSERT_EQ(::fstat(now, &after), 0);
            ::close(now);
            EXPECT_EQ(after.st_mode & 07777, 0600u);
            EXPECT_EQ(after.st_uid, ::geteuid());
            EXPECT_EQ(after.st_ino == before.st_ino, !c.madeAnew) << "made anew, not changed in place";
        } else {
            EXPECT_FALSE(section.isOpen());
            EXPECT_NE(why.find(name), std::string::npos) << "the section is named: " << why;
            EXPECT_NE(why.find("belongs to user 65534"), std::string::npos) << why;
        }
        // What was there before is never written by us, nor resized, unless it is ours and closed.
        if (!(c.opens && !c.madeAnew)) {
            char back[sizeof marker] = {};
            ASSERT_EQ(::pread(fd, back, sizeof back, offsetof(vok::TrendBuffer, groupName)), static_cast<ssize_t>(sizeof back));
            EXPECT_STREQ(back, marker);
            struct stat still {};
            ASSERT_EQ(::fstat(fd, &still), 0);
            EXPECT_EQ(still.st_size, kSmall);
        }
        ::close(fd);
    }
}

// Trend takes the newest slot with acquire and finds that slot whole: its time and its value
// (under ThreadSanitizer a plain store or load of the index is a race). A second writer of the
// same section is refused and leaves it to the first.
TEST(TrendPublication, TheViewerSeesWholeCyclesFromOneWriter)
{
    vok::sim::LineConfig config;
    config.stations = {{1, "VOKA112N01000"}};
    vok::test::SimulatedLine line(config);
    ASSERT_TRUE(line.started()) << line.error();
    vok::TextTable texts;
    texts.load(vok::test::kSampleLanguage, "");
    vok::DefinitionTables tables(vok::test::kSampleLanguage);
    tables.loadSpecialRegisters(texts);
    vok::ParameterDefinition sv;
    ASSERT_EQ(tables.findDefinition(vok::ListType::Function, "SV", sv), vok::kTableOk);
    vok::test::TempDir dir;
    auto setupOf = [&](const char* group) {
        vok::TrendLogger::Setup s;
        s.csvPath = dir.file(std::string(group) + ".csv");
        s.headers = {"Station-(Channel)", "Item", "Unit"};
        s.group.name = group;
        s.group.cycle = 1;
        vok::TrendPenDef& pen = s.group.pens[0];
        pen.unused = false;
        pen.itemName = sv.name;
        pen.scaleMax = 100;
        s.definitions[0] = sv;
        return s;
    };
    const std::string name = sectionName("publish");
    const UnlinkAtEnd gone{name};
    vok::TrendSection section;
    vok::TrendSection other; // the same section opened by another program
    ASSERT_TRUE(section.open(nullptr, name));
    section.reset();
    ASSERT_TRUE(other.open(nullptr, name));
    vok::DataStore store;
    vok::TrendLogger writer(*line.master, store, tables.specials(), &section);
    ASSERT_TRUE(writer.start(setupOf("First")));

    const vok::TrendBuffer& b = *section.buffer();
    std::set<int> seen;
    int torn = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500); std::chrono::steady_clock::now() < end;) {
        const int newest = vok::loadNewestSlot(b);
        if (newest >= 0 && newest < vok::TREND_SLOTS) {
            seen.insert(newest);
            if (b.timeStamps[newest][0] == 0 || b.pens[0].samples[newest] == vok::TREND_NO_VALUE)
                ++torn;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(seen.size(), 2u) << "cycles were published";
    EXPECT_EQ(torn, 0) << "a slot was new before its time or value";

    vok::TrendLogger second(*line.master, store, tables.specials(), &other);
    ASSERT_TRUE(second.start(setupOf("Second")));
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         second.status().cycles < 1 && second.running() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const vok::TrendLogger::Status st = second.status();
    second.stop();
    writer.stop();
    EXPECT_GE(st.cycles, 1) << "the second one logs into its file";
    EXPECT_NE(st.sectionRefused.find(name), std::string::npos) << "the second writer is refused: " << st.sectionRefused;
    EXPECT_EQ(std::string(b.groupName), "First") << "the section stays the first writer's";
}

// A write that fails after the file opened (a full disk) is said by both append helpers.
TEST(AppendHelpers, AFailedWriteIsSaid)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> append;
    };
    const Case cases[] = {
        {"appendToFile", [](const std::string& p) { return vok::appendToFile(p, "a,b\r\n") == vok::AppendResult::Ok; }},
        {"appendWhole", [](const std::string& p) { return vok::appendWhole(p, "a,b\r\n"); }},
    };
    vok::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name);
        EXPECT_TRUE(c.append(file));
        EXPECT_TRUE(c.append(file));
        EXPECT_EQ(vok::test::readFile(file), "a,b\r\na,b\r\n");
        EXPECT_FALSE(c.append("/dev/full")) << "the write failed";
    }
}

#ifdef VOK_TEST_WINDOWS

// The loader's lock and socket are in the private folder, never in $TMPDIR; without a private
// folder the loader runs alone and says why.
TEST(SingleInstanceFolder, LockAndSocketLiveInThePrivateFolderOnly)
{
    vok::test::TempDir runtime;
    vok::test::TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    {
        SingleInstance first(QStringLiteral("vok-loader"));
        ASSERT_EQ(first.claim(), SingleInstance::Result::First);
        EXPECT_TRUE(first.problem().isEmpty()) << first.problem().toStdString();
        EXPECT_EQ(first.serverPath().toStdString(), runtime.file("vok-loader"));
        struct stat st {};
        ASSERT_EQ(::lstat(runtime.file("vok-loader").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_TRUE(std::filesystem::exists(runtime.file("vok-loader.lock")));
    }
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0755), 0);
    SingleInstance alone(QStringLiteral("vok-loader"));
    EXPECT_EQ(alone.claim(), SingleInstance::Result::First);
    EXPECT_NE(alone.problem().toStdString().find(runtime.path()), std::string::npos) << alone.problem().toStdString();
    EXPECT_FALSE(std::filesystem::exists(runtime.file("vok-loader.lock"))) << "nothing made in a folder open to others";
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "nothing in $TMPDIR";
}

// Trend runs while its socket answers or the process started for it lives: a socket that a
// killed Trend left behind, or a killed process, is no Trend.
TEST(TrendWatch, TrendRunsWhileItsSocketAnswersOrItsProcessLives)
{
    const std::string path = vok::perUserName(vok::kTrendTitle);
    ASSERT_FALSE(path.empty());
    launcher::TrendWatch watch;
    EXPECT_FALSE(watch.running());
    {
        QLocalServer trend;
        trend.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(trend.listen(QString::fromStdString(path))) << trend.errorString().toStdString();
        EXPECT_TRUE(watch.running()) << "a Trend started by hand";
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    EXPECT_FALSE(watch.running()) << "a socket nobody listens on";
    ::unlink(path.c_str());

    qint64 pid = 0;
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("30")}, QString(), &pid));
    watch.watch(pid);
    EXPECT_TRUE(watch.running()) << "started, not listening yet";
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    bool ended = false;
    for (int i = 0; i < 150 && !ended; ++i) {
        ended = !watch.running();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended) << "a killed Trend is seen to have ended";
}

// "Show trend" follows Trend itself: not offered while it runs, Start's clear of the section
// included, and offered again once it is gone though it never wrote viewerOpen = 0.
TEST(TrendDialog, ShowTrendFollowsTrendNotTheSectionsFlag)
{
    vok::sim::LineConfig c;
    c.stations = {{1, "VOKA112N01000"}};
    vok::test::LoaderOnSim loader(c);
    ASSERT_TRUE(loader.ready());
    LoaderCore& core = loader.core();
    ASSERT_TRUE(core.trendSection.isOpen());
    auto trend = std::make_unique<QLocalServer>();
    trend->setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(trend->listen(QString::fromStdString(vok::perUserName(vok::kTrendTitle))));

    loader.frame->commandTrendDef();
    auto* dialog = loader.frame->findChild<CTrendDefDlg*>();
    ASSERT_TRUE(dialog);
    QPushButton* show = dialog->button("trendDisp");
    EXPECT_FALSE(show->isEnabled()) << "a Trend that runs is not started twice";

    dialog->startLogging();
    vok::test::waitFor([] { return false; }, 1500); // the viewer's poll ticks
    EXPECT_FALSE(show->isEnabled()) << "Start's clear does not offer a second Trend";
    EXPECT_EQ(core.trendSection.buffer()->viewerOpen, 1);
    dialog->stopLogging();

    trend.reset();
    EXPECT_TRUE(vok::test::waitFor([&] { return show->isEnabled(); }, 3000)) << "Trend is gone";
    EXPECT_EQ(core.trendSection.buffer()->viewerOpen, 1) << "the flag alone did not decide";
}

#endif
