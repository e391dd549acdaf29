/*
 * Makes the first loader of a user the one that answers later starts: whoever takes the lock file
 * listens on a local socket beside it, and a start that cannot take the lock writes "raise" to
 * that socket and waits for a reply. raiseWindow is read at each request, so it may be set after
 * claim().
 */
#include "singleinstance.h"

#include "localnames.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

SingleInstance::SingleInstance(const QString& name) : m_name(name) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Result SingleInstance::claim()
{
    std::string why;
    m_path = QString::fromStdString(vok::perUserName(m_name.toStdString(), &why));
    if (m_path.isEmpty()) {
        m_problem = QStringLiteral("Another start of the loader will not find this one: %1.").arg(QString::fromStdString(why));
        return Result::First;
    }
    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0);
    // Failing within 100 ms means another process holds the lock, so this start only asks that one
    // to come forward.
    if (!m_lock->tryLock(100)) {
        QLocalSocket socket;
        socket.connectToServer(m_path);
        if (socket.waitForConnected(2000)) {
            socket.write("raise\n");
            socket.flush();
            if (socket.waitForReadyRead(3000) && socket.readLine().trimmed() == "ok")
                return Result::RaisedOther;
        }
        // No connection, no reply within 3 s, or "starting" (that loader has no window yet) all
        // end here.
        return Result::OtherStarting;
    }
    // A socket left by a loader that was killed; we hold the lock, so it is no one's now.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        m_problem = QStringLiteral("Another start of the loader will not find this one: %1: %2.").arg(m_path, m_server->errorString());
        return Result::First;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::readyRead, client, [this, client] {
                // A partial line waits for the next readyRead; only a whole line gets a reply.
                if (!client->canReadLine())
                    return;
                client->readLine();
                // An unset raiseWindow counts as not raised, so the asker hears "starting".
                const bool raised = raiseWindow && raiseWindow();
                client->write(raised ? "ok\n" : "starting\n");
                client->flush();
                client->disconnectFromServer();
            });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    return Result::First;
}
