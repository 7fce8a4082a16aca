#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

// Watches for modal dialogs while a command runs (a command that opens one
// only returns when the dialog has closed). Each dialog that comes up is
// recorded and handed to `act`, which must end it; a dialog that `act`
// leaves open is rejected ten seconds after the act returned, and recorded as "(left open)",
// so that a failing test fails instead of hanging. The watcher checks on a
// short timer of the event loop that the dialog runs.
class ModalWatcher {
  public:
    using Act = std::function<void(QWidget*)>;

    explicit ModalWatcher(Act act = Close) : m_act(std::move(act)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Check(); });
        m_timer.start();
    }

    // Ends the dialog as the Escape key would.
    static void Close(QWidget* w) {
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
    }

    // Class names of the dialogs seen, in order.
    const QStringList& Seen() const { return m_seen; }

  private:
    static constexpr qint64 kLeftOpenMs = 10000;

    void Check() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        for (Handled& h : m_handled) {
            if (h.widget == modal) {
                // Counted from the act's end: an act may take its time.
                if (h.since.isValid() && h.since.elapsed() > kLeftOpenMs) {
                    if (!h.forced)
                        m_seen << QStringLiteral("(left open)");
                    h.forced = true;
                    Close(modal);
                    // A monitor handling a call refuses the Escape key.
                    if (auto* d = qobject_cast<QDialog*>(modal); d && d->isVisible())
                        d->done(QDialog::Rejected);
                }
                return;
            }
        }
        m_handled.push_back({QPointer<QWidget>(modal), {}, false});
        const std::size_t index = m_handled.size() - 1;
        m_seen << QString::fromLatin1(modal->metaObject()->className());
        // Act outside this timer slot: the act may itself run a loop.
        QPointer<QWidget> target = modal;
        QTimer::singleShot(0, [this, target, index] {
            if (target)
                m_act(target);
            m_handled[index].since.start();
        });
    }

    struct Handled {
        QPointer<QWidget> widget;
        QElapsedTimer since;
        bool forced = false;
    };

    Act m_act;
    QTimer m_timer;
    std::vector<Handled> m_handled;
    QStringList m_seen;
};
