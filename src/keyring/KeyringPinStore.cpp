#include "keyring/KeyringPinStore.h"

#include <qt6keychain/keychain.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "modem/QueuedCall.h"

namespace {

const QString kService = QStringLiteral("lumido");
const QString kKey = QStringLiteral("CreditCardPin");

// A locked keyring asks the user to unlock it; give them time, but never wait
// for ever.
constexpr std::chrono::seconds kKeyringPatience{60};

// The keyring library queues its jobs on one object that lives in whichever
// thread started the first job and is not safe to share between threads: a
// job finished on another thread can leave that queue stuck for good. So all
// jobs run on one thread of ours whose event loop always runs, and callers on
// any thread (the window, the line) simply wait for the answer.
class KeyringThread : public QThread {
  public:
    void StartAndWait() {
        start();
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_context != nullptr || m_finished; });
    }

    // Runs job(context) on this thread; false when the thread is stopping.
    bool Post(std::function<void(QObject*)> job) {
        std::lock_guard lock(m_mutex);
        if (!m_context)
            return false;
        QObject* context = m_context;
        PostQueued(context, [context, job = std::move(job)] { job(context); });
        return true;
    }

    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_context = nullptr;
        }
        quit();
        wait();
    }

  protected:
    void run() override {
        {
            // Jobs are children of this object, so any still running when
            // the thread stops are ended with it.
            QObject context;
            {
                std::lock_guard lock(m_mutex);
                m_context = &context;
            }
            m_ready.notify_all();
            exec();
            std::lock_guard lock(m_mutex);
            m_context = nullptr;
        }
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_ready.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QObject* m_context = nullptr;
    bool m_finished = false;
};

std::mutex g_threadMutex;
KeyringThread* g_thread = nullptr;

void StopKeyringThread() {
    std::lock_guard lock(g_threadMutex);
    if (!g_thread)
        return;
    g_thread->Stop();
    delete g_thread;
    g_thread = nullptr;
}

// The keyring thread, started on first use; none without a QCoreApplication
// (the session bus needs one). It stops when the application object goes.
KeyringThread* Keyring() {
    std::lock_guard lock(g_threadMutex);
    if (!QCoreApplication::instance())
        return nullptr;
    if (!g_thread) {
        g_thread = new KeyringThread;
        g_thread->StartAndWait();
        qAddPostRoutine(&StopKeyringThread);
    }
    return g_thread;
}

struct Answer {
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
    std::string reason;  // the keyring's own words when it failed
};

// Hands one job's answer to its caller exactly once: the job's own, the end
// of the patience, or, when the job never ran (its thread stopped), an error.
class Once {
  public:
    explicit Once(std::function<void(Answer)> done) : m_done(std::move(done)) {}
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;
    ~Once() { Give({QKeychain::OtherError, {}, "the keyring's thread stopped"}); }

    void Give(Answer answer) {
        if (m_given.exchange(true))
            return;
        m_done(std::move(answer));
    }

  private:
    std::function<void(Answer)> m_done;
    std::atomic<bool> m_given{false};
};

enum class JobKind { kRead, kWrite, kDelete };

// Starts a job on the keyring thread; done(answer) is called once, on that
// thread (or on the caller's when no job can be started).
void PostJob(JobKind kind, const QByteArray& data, std::function<void(Answer)> done) {
    auto once = std::make_shared<Once>(std::move(done));
    KeyringThread* thread = Keyring();
    if (!thread) {
        once->Give({QKeychain::NoBackendAvailable, {}, "no application to reach the keyring"});
        return;
    }
    thread->Post([once, kind, data](QObject* context) {
        QKeychain::Job* job = nullptr;
        switch (kind) {
            case JobKind::kRead:
                job = new QKeychain::ReadPasswordJob(kService, context);
                break;
            case JobKind::kWrite: {
                auto* write = new QKeychain::WritePasswordJob(kService, context);
                write->setBinaryData(data);
                job = write;
                break;
            }
            case JobKind::kDelete:
                job = new QKeychain::DeletePasswordJob(kService, context);
                break;
        }
        job->setKey(kKey);
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, job, [once, kind](QKeychain::Job* ended) {
            Answer a;
            a.error = ended->error();
            if (a.error != QKeychain::NoError)
                a.reason = ended->errorString().toStdString();
            if (kind == JobKind::kRead && a.error == QKeychain::NoError)
                a.data = static_cast<QKeychain::ReadPasswordJob*>(ended)->binaryData();
            once->Give(std::move(a));
        });
        // The job itself may wait for the bus much longer (or for ever on a
        // prompt); the caller has its answer when the patience runs out.
        QTimer::singleShot(kKeyringPatience, context, [once] {
            once->Give({QKeychain::OtherError,
                        {},
                        "no answer within " + std::to_string(kKeyringPatience.count()) + " s"});
        });
        job->start();
    });
}

// The same, waiting for the answer; no longer than `limit` when given, and
// no longer at all once `stop` is asked for (the job's answer is dropped).
Answer RunJob(JobKind kind, const QByteArray& data = {},
              std::optional<std::chrono::milliseconds> limit = std::nullopt,
              const std::stop_token& stop = {}) {
    struct Waiting {
        std::mutex mutex;
        std::condition_variable_any given;
        std::optional<Answer> answer;
    };
    auto waiting = std::make_shared<Waiting>();
    PostJob(kind, data, [waiting](Answer a) {
        {
            std::lock_guard lock(waiting->mutex);
            waiting->answer = std::move(a);
        }
        waiting->given.notify_all();
    });
    // The patience timer answers in time unless the keyring thread itself is
    // stuck; even then, never wait for ever.
    const std::chrono::milliseconds wait =
        limit.value_or(kKeyringPatience + std::chrono::seconds(5));
    std::unique_lock lock(waiting->mutex);
    if (!waiting->given.wait_for(lock, stop, wait, [&] { return waiting->answer.has_value(); })) {
        if (stop.stop_requested())
            return {QKeychain::OtherError, {}, "no answer before the wait was ended"};
        if (limit)
            return {QKeychain::OtherError,
                    {},
                    "no answer within " + std::to_string(limit->count() / 1000) + " s"};
        return {QKeychain::OtherError, {}, "the keyring's thread does not answer"};
    }
    return std::move(*waiting->answer);
}

// The names under which a keyring answers on the session bus, or may be
// started by it.
const char* const kKeyringNames[] = {"org.freedesktop.secrets", "org.kde.kwalletd6",
                                     "org.kde.kwalletd5", "org.kde.kwalletd"};

// The bus daemon answers its own questions at once; it is not the keyring.
constexpr int kBusQuestionMs = 5000;

// The names that the session bus has now, or could start ("ListNames",
// "ListActivatableNames"); none when it does not say.
std::optional<QStringList> BusNames(const QDBusConnection& bus, const char* question) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(question));
    const QDBusReply<QStringList> reply = bus.call(call, QDBus::Block, kBusQuestionMs);
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}

// Why no keyring can be reached at all: no session bus (a system service, a
// container, an SSH login), or a bus with no keyring on it nor one it could
// start. None when there may be one (it then failed, or did not answer); so
// is a bus that does not answer these questions itself.
std::optional<std::string> NoKeyring() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        return "no session bus" + (why.isEmpty() ? std::string() : " (" + why.toStdString() + ")");
    }
    for (const char* question : {"ListNames", "ListActivatableNames"}) {
        const std::optional<QStringList> names = BusNames(bus, question);
        if (!names)
            return std::nullopt;
        for (const char* name : kKeyringNames) {
            if (names->contains(QString::fromLatin1(name)))
                return std::nullopt;
        }
    }
    return std::string("no keyring (Secret Service) on the session bus");
}

// What the keyring's answer to a read means.
PinAnswer Interpret(const Answer& a) {
    if (a.error == QKeychain::NoError && !a.data.isEmpty())
        return PinAnswer::Pin(
            std::string(a.data.constData(), static_cast<std::size_t>(a.data.size())));
    // The credential file serves services that run with no keyring, and users
    // whose keyring holds no PIN; never a keyring that failed to answer, which
    // may well hold a newer PIN than the file.
    const bool noEntry = a.error == QKeychain::NoError || a.error == QKeychain::EntryNotFound;
    std::optional<std::string> noKeyring;
    if (a.error == QKeychain::NoBackendAvailable)
        noKeyring = a.reason.empty() ? "no keyring" : a.reason;
    else if (!noEntry && a.error != QKeychain::AccessDenied &&
             a.error != QKeychain::AccessDeniedByUser)
        noKeyring = NoKeyring();
    if (noEntry || noKeyring) {
        if (std::optional<std::string> credential = ReadPinCredential())
            return PinAnswer::Credential(std::move(*credential));
    }
    if (noEntry)
        return PinAnswer::None();
    if (noKeyring)
        return PinAnswer::None(*noKeyring);
    return PinAnswer::Unavailable(a.reason.empty() ? "the keyring failed" : a.reason);
}

class CKeyringPinStore : public CPinStore {
  public:
    PinAnswer Load() override { return Interpret(RunJob(JobKind::kRead)); }

    // The job goes on after the limit or the stop; its answer is dropped.
    PinAnswer LoadWithin(std::chrono::milliseconds limit, const std::stop_token& stop) override {
        return Interpret(RunJob(JobKind::kRead, {}, limit, stop));
    }

    void LoadLater(std::function<void(PinAnswer)> done) override {
        PostJob(JobKind::kRead, {},
                [done = std::move(done)](const Answer& a) { done(Interpret(a)); });
    }

    // An empty PIN removes the entry: the keyring then holds none.
    PinStoreResult Store(const std::string& pin) override {
        return Stored(pin.empty(), RunJob(StoreJob(pin), PinData(pin)));
    }

    void StoreLater(const std::string& pin, std::function<void(PinStoreResult)> done) override {
        PostJob(StoreJob(pin), PinData(pin),
                [removal = pin.empty(), done = std::move(done)](const Answer& a) {
                    done(Stored(removal, a));
                });
    }

  private:
    static JobKind StoreJob(const std::string& pin) {
        return pin.empty() ? JobKind::kDelete : JobKind::kWrite;
    }
    static QByteArray PinData(const std::string& pin) {
        return QByteArray(pin.data(), qsizetype(pin.size()));
    }
    static PinStoreResult Stored(bool removal, const Answer& a) {
        // Nothing to remove is no failure: the keyring holds no PIN.
        if (a.error == QKeychain::NoError || (removal && a.error == QKeychain::EntryNotFound))
            return {};
        return PinNotStored(a.reason.empty() ? "the keyring failed" : a.reason);
    }
};

}  // namespace

CPinStore& KeyringPinStore() {
    static CKeyringPinStore store;
    return store;
}
