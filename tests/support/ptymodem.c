/* What a serial port has and a pseudo-terminal lacks, preloaded into Wine when
 * the Windows build runs against the simulator (windowsports.sh): its modem
 * lines, and its being open for one program at a time.
 *
 * A pseudo-terminal has no modem lines: TIOCMGET and its kin fail there. A
 * serial port behind Windows' WaitCommEvent is watched by Wine through those
 * lines, and Wine ends the wait as aborted when it cannot read them, so a
 * Windows program would see its port fail as soon as the line falls quiet.
 * Here a pseudo-terminal answers as a port with a device plugged in (CTS, DSR
 * and carrier on), and takes DTR and RTS as set. Every other request, and
 * every other file, goes to the system unchanged; so does the error of a
 * pseudo-terminal whose other side has closed (EIO, as an adapter pulled out),
 * which ends Wine's wait with an error.
 *
 * Windows opens a serial port for one program at a time and refuses every
 * other open with access denied. Wine's server, which opens the devices for
 * all of Wine's programs, checks sharing for files only, so any number of them
 * would open the same port. Preloaded into the server, a second open of a
 * pseudo-terminal it holds open already fails with EACCES, which Wine reports
 * as access denied, as Windows does.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* Unix 98 pseudo-terminal slaves: majors 136 to 143. */
static int is_pty_slave(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

/* Whether another descriptor of this process is open on the device `fd` is. */
static int held_elsewhere(int fd)
{
    struct stat mine, other;
    struct dirent *entry;
    DIR *dir;
    int held = 0;

    if (fstat(fd, &mine) != 0 || !(dir = opendir("/proc/self/fd")))
        return 0;
    while (!held && (entry = readdir(dir))) {
        char *end;
        const long n = strtol(entry->d_name, &end, 10);
        if (*end || end == entry->d_name || n == fd || n == dirfd(dir))
            continue;
        held = fstat((int)n, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == mine.st_rdev;
    }
    closedir(dir);
    return held;
}

/* A pseudo-terminal just opened as `fd`: refused when it is open already. */
static int one_at_a_time(int fd)
{
    if (fd < 0 || !is_pty_slave(fd) || !held_elsewhere(fd))
        return fd;
    close(fd);
    errno = EACCES;
    return -1;
}

static mode_t mode_of(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...)
{
    static int (*real_open)(const char *, int, ...);
    va_list args;
    mode_t mode;

    va_start(args, flags);
    mode = mode_of(flags, args);
    va_end(args);
    if (!real_open)
        real_open = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    return one_at_a_time(real_open(path, flags, mode));
}

int open64(const char *path, int flags, ...)
{
    static int (*real_open64)(const char *, int, ...);
    va_list args;
    mode_t mode;

    va_start(args, flags);
    mode = mode_of(flags, args);
    va_end(args);
    if (!real_open64)
        real_open64 = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open64");
    return one_at_a_time(real_open64(path, flags, mode));
}

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real_ioctl)(int, unsigned long, ...);
    va_list args;
    void *arg;
    int result, saved;

    va_start(args, request);
    arg = va_arg(args, void *);
    va_end(args);
    if (!real_ioctl)
        real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");

    result = real_ioctl(fd, request, arg);
    if (result == 0 || (errno != ENOTTY && errno != EINVAL))
        return result;
    saved = errno;
    switch (request) {
    case TIOCMGET:
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        if (!is_pty_slave(fd))
            break;
        if (request == TIOCMGET && arg)
            *(int *)arg = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_DTR | TIOCM_RTS;
        return 0;
    }
    errno = saved;
    return result;
}
