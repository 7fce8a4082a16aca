#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstddef>
#include <deque>

#include "watch/LineEvent.h"

// Announces the line's events through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for [Lumido] Notify=1.
// A call's notification is replaced by its page's, and the page's by its
// result's, so one call leaves one notification; a port lost is replaced by
// its coming back. Calls to the service never wait: one goes out at a time,
// the next once the service has answered with the number to replace. While
// a slow service has not answered, only the newest event of each call (and
// of the port) waits, for at most the few newest calls: a long run of calls
// never piles up notifications.
class CDesktopNotifier : public QObject {
    Q_OBJECT
  public:
    explicit CDesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);

    // Asks the service who it is: without one, unavailable() comes at once.
    void Probe();
    void Notify(LineEvent kind, const QString& text);

    // At most this many calls have a notification waiting for the service.
    static constexpr std::size_t kMaxWaitingCalls = 4;
    // The notifications waiting for the service to answer the one sent.
    std::size_t Waiting() const { return m_queue.size(); }

    // The body as the service's markup takes it: the line's text stays text.
    static QString EscapedBody(const QString& text);

  Q_SIGNALS:
    // No notification service answers: one sentence, sent once.
    void unavailable(const QString& sentence);
    // The service answered a call (or the call failed): ok with the
    // notification's number.
    void answered(bool ok, uint id);

  private:
    struct Pending {
        LineEvent kind;
        QString text;
        // Whose notification it is: the port's, or a call's (by its number).
        bool port = false;
        quint64 call = 0;
        // The first of its call: a notification of its own, replacing none.
        bool opens = false;
    };
    void SendNext();
    void Unavailable(const QString& why);

    QDBusConnection m_bus;
    std::deque<Pending> m_queue;
    bool m_sending = false;
    bool m_said = false;
    // The number of the latest call.
    quint64 m_calls = 0;
    // What the next notification of a call's cycle, or of the port, replaces.
    uint m_cycleId = 0;
    uint m_portId = 0;
};
