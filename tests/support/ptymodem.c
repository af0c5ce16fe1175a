/* A serial port's modem lines for pseudo-terminals, preloaded into Wine when
 * the Windows build runs against the simulator (windowsports.sh).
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
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

/* Unix 98 pseudo-terminal slaves: majors 136 to 143. */
static int is_pty_slave(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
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
