#pragma once
// The desktop's top-level windows by title: find them, ask them to close, bring one to the
// front. Through Xlib where an X server is reachable; elsewhere every call finds nothing and
// does nothing.

#include <QString>
#include <vector>

namespace desktop {

struct TopLevel {
    unsigned long id = 0;
    QString title;
    long pid = 0; // the owner's process, 0 when the window does not say
};

// The managed top-level windows (the window manager's client list, else the root's
// children), with their titles.
std::vector<TopLevel> topLevelWindows();

// Posts a close request (WM_DELETE_WINDOW) to every top-level window whose title contains
// `part` (or equals it when `exact`); returns how many were asked.
int closeWindows(const QString& part, bool exact = false);

// The windows of `now` that a viewer opened for the document `name`: not there `before`, not
// of the process `self`, and naming the document in their titles.
std::vector<unsigned long> windowsOpenedFor(const QString& name, const std::vector<unsigned long>& before,
                                            const std::vector<TopLevel>& now, long self);

// Posts a close request to each of these windows that still exists; returns how many.
int closeWindowsById(const std::vector<unsigned long>& ids);

// Brings the first window titled `title` to the front; false when there is none.
bool activateWindow(const QString& title);

} // namespace desktop
