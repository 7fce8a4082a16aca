#include "shell/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <algorithm>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The urgency hint's levels.
constexpr uchar kNormal = 1;
constexpr uchar kCritical = 2;

QString Summary(LineEvent kind) {
    switch (kind) {
        case LineEvent::Call:
            return QStringLiteral("Call");
        case LineEvent::PageSent:
            return QStringLiteral("Page sent");
        case LineEvent::PageFailed:
            return QStringLiteral("Page not delivered");
        case LineEvent::PortLost:
            return QStringLiteral("Port lost");
        case LineEvent::PortBack:
            return QStringLiteral("Port open again");
    }
    return QStringLiteral("Lumido");
}

}  // namespace

CDesktopNotifier::CDesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

QString CDesktopNotifier::EscapedBody(const QString& text) {
    QString body;
    body.reserve(text.size());
    // One pass over the source text, so the ampersand of an entity just written is not escaped a
    // second time.
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            body += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            body += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            body += QStringLiteral("&gt;");
        else
            body += c;
    }
    return body;
}

void CDesktopNotifier::Unavailable(const QString& why) {
    // Events still waiting are dropped at each failure, also when the sentence has been sent
    // before, so a missing service does not let the queue grow.
    m_queue.clear();
    if (m_said)
        return;
    m_said = true;
    Q_EMIT unavailable(QStringLiteral("No desktop notifications: ") + why);
}

void CDesktopNotifier::Probe() {
    if (!m_bus.isConnected()) {
        Unavailable(QStringLiteral("there is no session bus"));
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, QStringLiteral("GetServerInformation"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // The watcher is still emitting its signal here, so its deletion has to wait until control
        // is back in the event loop.
        w->deleteLater();
        if (w->isError())
            Unavailable(QStringLiteral("no notification service answers on the session bus (") +
                        w->error().message() + QLatin1Char(')'));
        Q_EMIT answered(!w->isError(), 0);
    });
}

void CDesktopNotifier::Notify(LineEvent kind, const QString& text) {
    const bool port = kind == LineEvent::PortLost || kind == LineEvent::PortBack;
    Pending event{kind, text, port, port ? 0 : (kind == LineEvent::Call ? ++m_calls : m_calls),
                  kind == LineEvent::Call};
    // What still waits of the same call (or of the port) would be replaced on
    // screen at once: the newer event takes its place in the queue, and
    // still opens the call's notification when the older one would have.
    const auto same = std::find_if(m_queue.begin(), m_queue.end(), [&](const Pending& p) {
        return p.port == event.port && p.call == event.call;
    });
    if (same != m_queue.end()) {
        event.opens = event.opens || same->opens;
        *same = event;
    } else {
        m_queue.push_back(event);
    }
    // The oldest calls give way to the newest.
    auto calls =
        std::count_if(m_queue.begin(), m_queue.end(), [](const Pending& p) { return !p.port; });
    for (auto it = m_queue.begin(); std::size_t(calls) > kMaxWaitingCalls;) {
        if (!it->port) {
            it = m_queue.erase(it);
            --calls;
        } else {
            ++it;
        }
    }
    // Tried again for every event: a service that starts later is used then.
    SendNext();
}

void CDesktopNotifier::SendNext() {
    if (m_sending || m_queue.empty())
        return;
    if (!m_bus.isConnected()) {
        Unavailable(QStringLiteral("there is no session bus"));
        return;
    }
    const Pending next = m_queue.front();
    m_queue.pop_front();
    // A new call starts a notification of its own; what follows the call
    // (its page, the page's result) takes its place.
    const bool port = next.kind == LineEvent::PortLost || next.kind == LineEvent::PortBack;
    uint replaces = 0;
    if (port)
        replaces = m_portId;
    else if (!next.opens)
        replaces = m_cycleId;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(next.kind == LineEvent::PageFailed ? kCritical : kNormal));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.lumido.Lumido"));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Lumido") << replaces << QStringLiteral("org.lumido.Lumido")
         << Summary(next.kind) << EscapedBody(next.text) << QStringList() << hints << -1;
    m_sending = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, port](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                m_sending = false;
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    Unavailable(QStringLiteral("the notification service refused: ") +
                                reply.error().message());
                    Q_EMIT answered(false, 0);
                    return;
                }
                (port ? m_portId : m_cycleId) = reply.value();
                Q_EMIT answered(true, reply.value());
                SendNext();
            });
}
