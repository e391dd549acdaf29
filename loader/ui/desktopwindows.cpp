/*
 * Lists, closes and raises the desktop's top-level windows through Xlib. Each function that talks
 * to the server opens its own connection through Connection, which swaps in an error handler that
 * swallows X errors and restores the previous one on close, so a window that vanishes mid-scan
 * leaves no trace. clientList supplies the windows to scan, from the window manager's
 * _NET_CLIENT_LIST or else the root's children, and titleOf and pidOf read each one's properties.
 * windowsOpenedFor needs no connection: it compares a remembered id list with a snapshot from
 * topLevelWindows.
 */
#include "desktopwindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <memory>

namespace desktop {

namespace {

// A window may vanish between listing and asking; such errors are not worth a word.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

struct Connection {
    Connection() : display(XOpenDisplay(nullptr))
    {
        if (display)
            previous = XSetErrorHandler(ignoreErrors);
    }
    ~Connection()
    {
        if (display) {
            // The sync comes first so that errors of requests still queued arrive under
            // ignoreErrors, not under the handler being restored.
            XSync(display, False);
            XSetErrorHandler(previous);
            XCloseDisplay(display);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* display;
    XErrorHandler previous = nullptr;
};

std::vector<Window> clientList(Display* d)
{
    std::vector<Window> out;
    const Window root = DefaultRootWindow(d);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // With only-if-exists set, the atom is None when no client ever created it, and the property
    // is then not asked for; at most 4096 entries are read.
    const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", True);
    if (list != None && XGetWindowProperty(d, root, list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
        && data && format == 32) {
        // For format 32, Xlib returns each item as a C long whatever its width, so the data is
        // read as unsigned long.
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        out.assign(ids, ids + count);
    }
    if (data)
        XFree(data);
    // An empty client list is handled like a missing one: the root's children are used.
    if (!out.empty())
        return out;
    // No window manager: the root's children are the top-level windows.
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &n) && children) {
        // These children can include unmapped windows; topLevelWindows keeps only the viewable
        // ones.
        out.assign(children, children + n);
        XFree(children);
    }
    return out;
}

QString titleOf(Display* d, Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", True);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
    QString title;
    // The UTF-8 _NET_WM_NAME is preferred; for format 8, count is the byte length.
    if (netName != None && utf8 != None
        && XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success && data
        && format == 8)
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(count));
    if (data)
        XFree(data);
    // An empty or missing _NET_WM_NAME falls back to WM_NAME in the local encoding.
    if (title.isEmpty()) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            title = QString::fromLocal8Bit(name);
            XFree(name);
        }
    }
    return title;
}

long pidOf(Display* d, Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    const Atom atom = XInternAtom(d, "_NET_WM_PID", True);
    // A pid is taken only when exactly one 32-bit cardinal comes back; otherwise the result stays
    // 0.
    if (atom != None && XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data && format == 32 && count == 1)
        pid = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

void askToClose(Display* d, Window w)
{
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    // A WM_DELETE_WINDOW message leaves the decision to close to the window's client, which may
    // first ask the user.
    e.xclient.data.l[0] = static_cast<long>(deleteWindow);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
}

} // namespace

std::vector<TopLevel> topLevelWindows()
{
    std::vector<TopLevel> out;
    Connection c;
    if (!c.display)
        return out;
    for (Window w : clientList(c.display)) {
        XWindowAttributes a{};
        // Windows that are unmapped or have an unmapped ancestor are not listed.
        if (!XGetWindowAttributes(c.display, w, &a) || a.map_state != IsViewable)
            continue;
        out.push_back({w, titleOf(c.display, w), pidOf(c.display, w)});
    }
    return out;
}

int closeWindows(const QString& part, bool exact)
{
    // An empty part would match every title by contains, so nothing is asked.
    if (part.isEmpty())
        return 0;
    Connection c;
    if (!c.display)
        return 0;
    int asked = 0;
    for (Window w : clientList(c.display)) {
        const QString title = titleOf(c.display, w);
        // The comparison is case-sensitive; without exact, part "Trend" matches the title "Trend -
        // group 1".
        if (exact ? title != part : !title.contains(part))
            continue;
        askToClose(c.display, w);
        ++asked;
    }
    XFlush(c.display);
    return asked;
}

std::vector<unsigned long> windowsOpenedFor(const QString& name, const std::vector<unsigned long>& before,
                                            const std::vector<TopLevel>& now, long self)
{
    std::vector<unsigned long> out;
    if (name.isEmpty())
        return out;
    for (const TopLevel& w : now) {
        // A window without _NET_WM_PID has pid 0, so it passes the self test unless self is 0.
        if (std::find(before.begin(), before.end(), w.id) == before.end() && w.pid != self && w.title.contains(name))
            out.push_back(w.id);
    }
    return out;
}

int closeWindowsById(const std::vector<unsigned long>& ids)
{
    if (ids.empty())
        return 0;
    Connection c;
    if (!c.display)
        return 0;
    int asked = 0;
    // Only ids still in the current client list are asked, so windows already gone add nothing to
    // the returned count.
    for (Window w : clientList(c.display)) {
        if (std::find(ids.begin(), ids.end(), w) == ids.end())
            continue;
        askToClose(c.display, w);
        ++asked;
    }
    XFlush(c.display);
    return asked;
}

bool activateWindow(const QString& title)
{
    Connection c;
    if (!c.display)
        return false;
    for (Window w : clientList(c.display)) {
        if (titleOf(c.display, w) != title)
            continue;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(c.display, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // a request from a pager-like tool
        e.xclient.data.l[1] = CurrentTime;
        // The request goes to the root with the substructure masks so the window manager receives
        // it; XMapRaised also maps and raises the window directly.
        XSendEvent(c.display, DefaultRootWindow(c.display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XMapRaised(c.display, w);
        XFlush(c.display);
        // Only the first window with exactly this title is activated.
        return true;
    }
    return false;
}

} // namespace desktop
