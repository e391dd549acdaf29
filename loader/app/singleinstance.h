#pragma once
// One loader per user: the first one listens on a local socket named after the program; a
// second start asks it to raise its window and ends. The lock and the socket live in the
// user's private folder, where no other user can take the name first.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name);
    ~SingleInstance() override;

    enum class Result { First, RaisedOther, OtherStarting };
    // Claims the name, or tells the running instance to come to the front. Without a private
    // folder (or when the socket cannot listen) it is First, and problem() says why a second
    // start will not find this one.
    Result claim();

    // Called in the first instance when another start asks; returns false while there is
    // no main window yet.
    std::function<bool()> raiseWindow;

    // Why the single-instance feature is off; empty when it works.
    const QString& problem() const { return m_problem; }
    // The socket's full path (the lock is beside it); empty without a private folder.
    const QString& serverPath() const { return m_path; }

private:
    QString m_name;
    QString m_path;
    QString m_problem;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
