#pragma once

#include <QMetaObject>
#include <QObject>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define LUMIDO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMIDO_TSAN 1
#endif
#endif

#ifdef LUMIDO_TSAN
#include <sanitizer/tsan_interface.h>
// In the runtime, not declared by every compiler's header.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

// Runs call() later on the thread of `receiver`, from its event queue, as a
// queued invokeMethod does: everything the caller wrote before is seen there.
//
// Under ThreadSanitizer the hand-over is said aloud: Qt is built without the
// sanitizer, so the lock of its event queue is not seen, and every queued
// call would look like a race with its poster. The poster releases on the
// receiver before the post and the call acquires it first; Qt's own storage
// for the call, written between the two, is left out of the sanitizer's view.
template <typename F>
void PostQueued(QObject* receiver, F&& call) {
#ifdef LUMIDO_TSAN
    __tsan_release(receiver);
    __tsan_ignore_thread_begin();
    QMetaObject::invokeMethod(
        receiver,
        [receiver, call = std::forward<F>(call)]() mutable {
            __tsan_acquire(receiver);
            call();
        },
        Qt::QueuedConnection);
    __tsan_ignore_thread_end();
#else
    QMetaObject::invokeMethod(receiver, std::forward<F>(call), Qt::QueuedConnection);
#endif
}
