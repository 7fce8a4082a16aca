#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <deque>

#include "watch/LineEvent.h"

// Announces the line's events through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for [Lumido] Notify=1.
// A call's notification is replaced by its page's, and the page's by its
// result's, so one call leaves one notification; a port lost is replaced by
// its coming back. Calls to the service never wait: one goes out at a time,
// the next once the service has answered with the number to replace.
class CDesktopNotifier : public QObject {
    Q_OBJECT
  public:
    explicit CDesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);

    // Asks the service who it is: without one, unavailable() comes at once.
    void Probe();
    void Notify(LineEvent kind, const QString& text);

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
    };
    void SendNext();
    void Unavailable(const QString& why);

    QDBusConnection m_bus;
    std::deque<Pending> m_queue;
    bool m_sending = false;
    bool m_said = false;
    // What the next notification of a call's cycle, or of the port, replaces.
    uint m_cycleId = 0;
    uint m_portId = 0;
};
