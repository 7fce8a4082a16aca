#include "settings/PinStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qt6keychain/keychain.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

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
        QMetaObject::invokeMethod(
            context, [context, job = std::move(job)] { job(context); }, Qt::QueuedConnection);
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
};

// The promise of one job's answer; a job that never finishes (its thread
// stopped) still answers, with an error.
struct Reply {
    std::promise<Answer> promise;
    bool answered = false;
    void Give(Answer answer) {
        if (answered)
            return;
        answered = true;
        promise.set_value(std::move(answer));
    }
    ~Reply() { Give({}); }
};

enum class JobKind { kRead, kWrite, kDelete };

Answer RunJob(JobKind kind, const QByteArray& data = {}) {
    KeyringThread* thread = Keyring();
    if (!thread)
        return {};
    auto reply = std::make_shared<Reply>();
    std::future<Answer> answer = reply->promise.get_future();
    thread->Post([reply, kind, data](QObject* context) {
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
        QObject::connect(job, &QKeychain::Job::finished, job, [reply, kind](QKeychain::Job* done) {
            Answer a;
            a.error = done->error();
            if (kind == JobKind::kRead && a.error == QKeychain::NoError) {
                a.data = static_cast<QKeychain::ReadPasswordJob*>(done)->binaryData();
            }
            reply->Give(std::move(a));
        });
        job->start();
    });
    // From here on only the job holds the reply, so that a job dropped
    // unstarted answers at once.
    reply.reset();
    if (answer.wait_for(kKeyringPatience) != std::future_status::ready)
        return {};
    return answer.get();
}

// The first line of $CREDENTIALS_DIRECTORY/lumido-pin, for services that run
// without a desktop session.
std::optional<std::string> ReadCredential() {
    const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
    if (!dir || !dir[0])
        return std::nullopt;
    const std::string path = std::string(dir) + "/lumido-pin";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
            if (text.find('\n') != std::string::npos || text.size() >= sizeof buf)
                break;
        }
    }
    ::close(fd);
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.empty())
        return std::nullopt;
    return text;
}

class CKeyringPinStore : public CPinStore {
  public:
    std::optional<std::string> Load() override {
        const Answer a = RunJob(JobKind::kRead);
        if (a.error == QKeychain::NoError && !a.data.isEmpty()) {
            return std::string(a.data.constData(), static_cast<std::size_t>(a.data.size()));
        }
        return ReadCredential();
    }

    // An empty PIN removes the entry: the keyring then holds none.
    bool Store(const std::string& pin) override {
        if (pin.empty()) {
            const QKeychain::Error error = RunJob(JobKind::kDelete).error;
            return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
        }
        const QByteArray data(pin.data(), static_cast<qsizetype>(pin.size()));
        return RunJob(JobKind::kWrite, data).error == QKeychain::NoError;
    }
};

}  // namespace

CPinStore& DefaultPinStore() {
    static CKeyringPinStore store;
    return store;
}
