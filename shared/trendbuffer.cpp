#include "trendbuffer.h"

#include "addedtexts.h"
#include "texttable.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vok {

std::int32_t loadNewestSlot(const TrendBuffer& b)
{
    // The struct is packed: the field's address is taken by its offset, not by binding it.
    auto* at = reinterpret_cast<std::int32_t*>(const_cast<char*>(reinterpret_cast<const char*>(&b)) + offsetof(TrendBuffer, newestSlot));
    return std::atomic_ref<std::int32_t>(*at).load(std::memory_order_acquire);
}

void publishNewestSlot(TrendBuffer& b, std::int32_t slot)
{
    auto* at = reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(&b) + offsetof(TrendBuffer, newestSlot));
    std::atomic_ref<std::int32_t>(*at).store(slot, std::memory_order_release);
}

std::string trendSectionName()
{
    // Another name for tests that run side by side; both programs read the same variable.
    if (const char* name = std::getenv("VOK_TREND_SECTION"); name && name[0] == '/')
        return name;
    return "/LDTrendBuffer." + std::to_string(::getuid());
}

namespace {

// The mapped sections of this process, for the SIGBUS handler: a section that another
// process truncates would otherwise kill us at the next access.
struct Guard {
    std::atomic<char*> begin{nullptr};
    std::atomic<std::atomic<int>*> broken{nullptr};
};
constexpr int kGuards = 8;
Guard g_guards[kGuards];
struct sigaction g_previousBus {};

void onBus(int sig, siginfo_t* info, void* context)
{
    char* at = static_cast<char*>(info->si_addr);
    for (Guard& g : g_guards) {
        char* begin = g.begin.load();
        if (begin && at >= begin && at < begin + kTrendBufferSize) {
            // Private zero pages over the whole mapping: the access goes through when the
            // handler returns.
            ::mmap(begin, kTrendBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (std::atomic<int>* b = g.broken.load())
                b->store(1);
            return;
        }
    }
    // Not a section of ours: what would have happened without us.
    if (g_previousBus.sa_flags & SA_SIGINFO) {
        if (g_previousBus.sa_sigaction) {
            g_previousBus.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
        g_previousBus.sa_handler(sig);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void installBusHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = onBus;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGBUS, &sa, &g_previousBus);
    });
}

int addGuard(void* begin, std::atomic<int>* broken)
{
    installBusHandler();
    for (int i = 0; i < kGuards; ++i) {
        char* expected = nullptr;
        if (g_guards[i].begin.compare_exchange_strong(expected, static_cast<char*>(begin))) {
            g_guards[i].broken.store(broken);
            return i;
        }
    }
    return -1;
}

std::string modeText(mode_t mode)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

void removeGuard(int i)
{
    if (i < 0)
        return;
    g_guards[i].broken.store(nullptr);
    g_guards[i].begin.store(nullptr);
}

} // namespace

TrendSection::~TrendSection()
{
    release(false);
}

bool TrendSection::open(std::string* error, const std::string& name)
{
    release(false);
    auto fail = [&](const std::string& why) {
        if (error)
            *error = say(added::SectionProblem, {name, why});
        return false;
    };
    int fd = -1;
    struct stat st {};
    // A second round only after a section of ours that was open to others was removed.
    for (int round = 0;; ++round) {
        fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (round > 0 ? O_EXCL : 0), 0600);
        if (fd < 0) {
            const int e = errno;
            // Another user's section that is closed to us cannot be opened at all: say whose.
            struct stat other {};
            if (e == EACCES && ::stat(("/dev/shm" + name).c_str(), &other) == 0 && other.st_uid != ::geteuid())
                return fail(say(added::SectionOtherUser, {std::to_string(other.st_uid)}));
            return fail(say(added::SectionCannotOpen, {std::strerror(e)}));
        }
        if (::fstat(fd, &st) != 0) {
            const int e = errno;
            ::close(fd);
            return fail(say(added::SectionCannotCheck, {std::strerror(e)}));
        }
        // Made beforehand by someone else: what it holds is theirs to write, never ours to trust.
        if (st.st_uid != ::geteuid()) {
            ::close(fd);
            return fail(say(added::SectionOtherUser, {std::to_string(st.st_uid)}));
        }
        if ((st.st_mode & 077) == 0)
            break;
        ::close(fd);
        if (round > 0)
            return fail(say(added::SectionOpenNew, {modeText(st.st_mode)}));
        // Ours but open to others, who may hold it open already: a chmod would not shut them
        // out, a new section does.
        if (::shm_unlink(name.c_str()) != 0)
            return fail(say(added::SectionOpenToOthers, {modeText(st.st_mode), std::strerror(errno)}));
    }
    // Only a new (empty) section is sized; an existing one of the right size is taken as is.
    if (st.st_size != static_cast<off_t>(kTrendBufferSize) && ::ftruncate(fd, static_cast<off_t>(kTrendBufferSize)) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(say(added::SectionCannotSize, {std::strerror(e)}));
    }
    void* p = ::mmap(nullptr, kTrendBufferSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        return fail(say(added::SectionCannotMap, {std::strerror(e)}));
    }
    m_buffer = static_cast<TrendBuffer*>(p);
    m_name = name;
    m_fd = fd;
    m_writer = false;
    m_broken = 0;
    m_guard = addGuard(p, &m_broken);
    return true;
}

bool TrendSection::claimWriter(std::string* error)
{
    if (m_writer)
        return true;
    if (m_fd < 0) {
        if (error)
            *error = say(added::SectionNotOpen);
        return false;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (error)
            *error = errno == EWOULDBLOCK ? say(added::SectionOtherWriter, {m_name})
                                          : say(added::SectionCannotLock, {m_name, std::strerror(errno)});
        return false;
    }
    m_writer = true;
    return true;
}

void TrendSection::releaseWriter()
{
    if (m_writer && m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
    m_writer = false;
}

void TrendSection::clear()
{
    if (m_buffer)
        std::memset(static_cast<void*>(m_buffer), 0, kTrendBufferSize);
}

void TrendSection::reset()
{
    clear();
    if (m_buffer)
        m_buffer->newestSlot = -1;
}

bool TrendSection::release(bool unlink)
{
    if (!m_buffer)
        return true;
    m_buffer->viewerOpen = 0;
    removeGuard(m_guard);
    m_guard = -1;
    const bool ok = ::munmap(m_buffer, kTrendBufferSize) == 0;
    m_buffer = nullptr;
    releaseWriter();
    ::close(m_fd);
    m_fd = -1;
    if (unlink)
        ::shm_unlink(m_name.c_str());
    return ok;
}

} // namespace vok
