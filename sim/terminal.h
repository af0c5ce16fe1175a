#pragma once

// The pseudo-terminal the device sits on, and a fixed name for it.

#include <string>
#include <string_view>

#include "sim/sender.h"

namespace kolmir {

class Descriptor {
public:
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

struct PseudoTerminal {
    Descriptor master;
    // Held open and never read: closing and reopening the port on the other side then never
    // hangs up the master, and the raw mode set through it means nothing is echoed back.
    Descriptor slave;
    std::string path;
};

// Opens a raw pseudo-terminal whose master side does not block.
bool openPseudoTerminal(PseudoTerminal& pty, std::string& error);

// The master side as the device's line: a full line takes nothing and is not an error.
class MasterLine : public SimLine {
public:
    explicit MasterLine(int master)
        : m_master(master)
    {
    }
    long write(std::string_view bytes) override;

private:
    int m_master;
};

// A symbolic link to the device under a fixed name. Only a symbolic link is ever replaced, and
// at the end the link is removed only while it still points at this device.
class DeviceLink {
public:
    DeviceLink() = default;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    ~DeviceLink() { remove(); }

    bool make(const std::string& path, const std::string& target, std::string& error);
    void remove();

private:
    std::string m_path;
    std::string m_target;
};

} // namespace kolmir
