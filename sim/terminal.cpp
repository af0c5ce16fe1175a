/*
 * Opens a raw pseudo-terminal pair, writes to its master side and keeps a symbolic link under a
 * fixed name. A step that fails while opening returns false with a text made from errno, and
 * descriptors opened by then stay with the PseudoTerminal, which closes them. The link stands
 * apart: make() records what it created, and remove() relies on that record.
 */
#include "sim/terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kolmir {

namespace {

// Reads errno, so it has to follow the failed call directly.
std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

void Descriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool openPseudoTerminal(PseudoTerminal& pty, std::string& error)
{
    pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY));
    if (pty.master.get() < 0) {
        error = systemError("cannot open a pseudo-terminal");
        return false;
    }
    // The slave side cannot be opened until the master is unlocked.
    if (::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0) {
        error = systemError("cannot unlock the pseudo-terminal");
        return false;
    }
    const char* name = ::ptsname(pty.master.get());
    if (name == nullptr) {
        error = systemError("cannot name the pseudo-terminal");
        return false;
    }
    pty.path = name;
    pty.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (pty.slave.get() < 0) {
        error = systemError("cannot open " + pty.path);
        return false;
    }
    termios raw {};
    if (::tcgetattr(pty.slave.get(), &raw) != 0) {
        error = systemError("cannot read the settings of " + pty.path);
        return false;
    }
    ::cfmakeraw(&raw);
    if (::tcsetattr(pty.slave.get(), TCSANOW, &raw) != 0) {
        error = systemError("cannot set " + pty.path + " raw");
        return false;
    }
    // F_SETFL ignores the access mode, so the master stays open for reading and writing.
    if (::fcntl(pty.master.get(), F_SETFL, O_NONBLOCK) != 0) {
        error = systemError("cannot make the pseudo-terminal non-blocking");
        return false;
    }
    return true;
}

long MasterLine::write(std::string_view bytes)
{
    const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
    if (n >= 0)
        return static_cast<long>(n);
    // After a full buffer or an interrupting signal the sender keeps its bytes for a later try.
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

bool DeviceLink::make(const std::string& path, const std::string& target, std::string& error)
{
    struct stat st {};
    // lstat() looks at the link itself, so a link whose target is gone is still found and
    // replaced.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = path + " exists and is not a symbolic link; it is left as it is";
            return false;
        }
        if (::unlink(path.c_str()) != 0) {
            error = systemError("cannot replace the symbolic link " + path);
            return false;
        }
    } else if (errno != ENOENT) {
        error = systemError("cannot look at " + path);
        return false;
    }
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        error = systemError("cannot make the symbolic link " + path);
        return false;
    }
    m_path = path;
    m_target = target;
    return true;
}

void DeviceLink::remove()
{
    if (m_path.empty())
        return;
    // readlink() cuts a long target without saying so; with room beyond m_target's length, a
    // longer one still compares unequal.
    std::vector<char> pointee(m_target.size() + 2);
    const ssize_t n = ::readlink(m_path.c_str(), pointee.data(), pointee.size());
    if (n >= 0 && std::string(pointee.data(), std::size_t(n)) == m_target)
        ::unlink(m_path.c_str());
    // Makes a second call, such as the destructor's, do nothing.
    m_path.clear();
}

} // namespace kolmir
