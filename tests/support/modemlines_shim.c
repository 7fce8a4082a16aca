/* Gives a pseudo-terminal the modem lines of a real serial port, for the
 * tests and the bench (preloaded with LD_PRELOAD).
 *
 * Only the device named by LUMIDO_MODEMLINES_DEVICE is touched; every other
 * ioctl goes to the C library as it is. On that device:
 *   TIOCMGET     DSR, CTS and CD, and RI while the controller raises it;
 *   TIOCMIWAIT   sleeps until the ring line changes or a signal comes
 *                (EINTR);
 *   TIOCGICOUNT  the number of ring-line changes so far;
 *   TIOCMBIS, TIOCMBIC, TIOCMSET are taken and do nothing.
 * The controller (tests/support/ModemLines.h) writes the state to the file
 * named by LUMIDO_MODEMLINES_CONTROL, whole by a rename: "<ri> <changes>
 * <refuse> [<errno>]". With refuse 1, TIOCMIWAIT and TIOCGICOUNT fail with
 * errno (EINVAL when not given) as on a driver that cannot wait for modem
 * lines; with refuse 2 only TIOCMIWAIT does, as on a driver that counts the
 * changes but cannot wait for them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct lines_state {
    int ri;
    int changes;
    int refuse;
    int error; /* what a refusal sets errno to */
};

static atomic_int g_waits;

/* How many times TIOCMIWAIT was entered on the device; also tells a program
 * that the shim is loaded. */
int lumido_modemlines_waits(void) {
    return atomic_load(&g_waits);
}

typedef int (*ioctl_fn)(int, unsigned long, ...);

static ioctl_fn real_ioctl(void) {
    static ioctl_fn fn;
    if (!fn)
        fn = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    return fn;
}

static int is_device(int fd) {
    const char* device = getenv("LUMIDO_MODEMLINES_DEVICE");
    struct stat named, opened;
    if (!device || !*device || stat(device, &named) != 0 || fstat(fd, &opened) != 0)
        return 0;
    return S_ISCHR(named.st_mode) && S_ISCHR(opened.st_mode) && named.st_rdev == opened.st_rdev;
}

static struct lines_state read_state(void) {
    struct lines_state s = {0, 0, 0, EINVAL};
    const char* control = getenv("LUMIDO_MODEMLINES_CONTROL");
    char text[64] = {0};
    if (!control)
        return s;
    const int fd = open(control, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return s;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n > 0 && sscanf(text, "%d %d %d %d", &s.ri, &s.changes, &s.refuse, &s.error) < 3) {
        memset(&s, 0, sizeof s);
        s.error = EINVAL;
    }
    return s;
}

/* Watches the folder of the control file, where each new state arrives by a
 * rename. One watch for the process, kept: closing an inotify instance
 * waits for the kernel's grace period, which would add tens of milliseconds
 * to every wait. One thread waits at a time. */
static pthread_mutex_t g_watch_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_watch = -1;
static int g_watched = -1;
static char g_folder[4096];

static int watch_control(void) {
    const char* control = getenv("LUMIDO_MODEMLINES_CONTROL");
    if (!control)
        return -1;
    char folder[sizeof g_folder];
    snprintf(folder, sizeof folder, "%s", control);
    char* slash = strrchr(folder, '/');
    if (slash)
        *slash = '\0';
    else
        snprintf(folder, sizeof folder, ".");
    pthread_mutex_lock(&g_watch_lock);
    if (g_watch < 0)
        g_watch = inotify_init1(IN_CLOEXEC);
    if (g_watch >= 0 && (g_watched < 0 || strcmp(folder, g_folder) != 0)) {
        if (g_watched >= 0)
            inotify_rm_watch(g_watch, g_watched);
        g_watched = inotify_add_watch(g_watch, folder, IN_MOVED_TO | IN_CLOSE_WRITE);
        snprintf(g_folder, sizeof g_folder, "%s", g_watched >= 0 ? folder : "");
    }
    const int fd = g_watched >= 0 ? g_watch : -1;
    pthread_mutex_unlock(&g_watch_lock);
    return fd;
}

/* With LUMIDO_MODEMLINES_ENTRY_DELAY_US, the wait begins that long after the
 * call, and a signal that comes meanwhile is lost, as one that comes just
 * before a real driver's wait is. */
static void entry_delay(void) {
    const char* text = getenv("LUMIDO_MODEMLINES_ENTRY_DELAY_US");
    const long us = text ? atol(text) : 0;
    if (us <= 0)
        return;
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += us / 1000000;
    until.tv_nsec += (us % 1000000) * 1000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
    }
}

/* Sleeps in a read, which a signal ends with EINTR, or which the kernel
 * restarts when the signal's handler asks for it (SA_RESTART), as it does a
 * driver's wait. A hang-up is left to the port's own error path. */
static int wait_for_change(void) {
    atomic_fetch_add(&g_waits, 1);
    entry_delay();
    const int watch = watch_control();
    if (watch < 0) {
        errno = EIO;
        return -1;
    }
    const struct lines_state start = read_state();
    if (start.refuse) {
        errno = start.error;
        return -1;
    }
    /* Events left from before this wait only make the loop look once more. */
    for (;;) {
        char events[4096];
        if (read(watch, events, sizeof events) < 0)
            return -1;
        if (read_state().changes != start.changes)
            return 0;
    }
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if ((request == TIOCMGET || request == TIOCMIWAIT || request == TIOCGICOUNT ||
         request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET) &&
        is_device(fd)) {
        if (request == TIOCMIWAIT)
            return wait_for_change();
        const struct lines_state s = read_state();
        if (request == TIOCMGET) {
            *(int*)arg = TIOCM_DSR | TIOCM_CTS | TIOCM_CD | (s.ri ? TIOCM_RNG : 0);
            return 0;
        }
        if (request == TIOCGICOUNT) {
            if (s.refuse == 1) {
                errno = s.error;
                return -1;
            }
            struct serial_icounter_struct* counts = arg;
            memset(counts, 0, sizeof *counts);
            counts->rng = s.changes;
            return 0;
        }
        return 0;
    }
    return real_ioctl()(fd, request, arg);
}
