/*
 * Holds the chassis file as one open descriptor and does its locking and positioned transfers with
 * POSIX calls. Open drops an earlier file first and sets the members only after its checks, so a
 * failed Open leaves the object closed. ReadAt and WriteAt take no lock themselves; callers hold
 * Lock around them.
 */
#include "usb/backends/simulator/sim_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace slu::sim {

CSimFile::~CSimFile() { Close(); }

bool CSimFile::Open(const std::string& path, std::string* reason) {
    Close();
    // The flock lock belongs to the open file, so a descriptor inherited across exec would keep it
    // held after this process had gone; O_CLOEXEC prevents that.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = "not a regular file";
        ::close(fd);
        return false;
    }
    m_file = fd;
    m_path = path;
    return true;
}

void CSimFile::Close() {
    if (m_file == -1) return;
    ::close(static_cast<int>(m_file));
    m_file = -1;
    m_path.clear();
}

bool CSimFile::Lock() {
    for (;;) {
        if (::flock(static_cast<int>(m_file), LOCK_EX) == 0) return true;
        // A signal that interrupts the wait is no failure; the wait starts again.
        if (errno != EINTR) return false;
    }
}

void CSimFile::Unlock() { ::flock(static_cast<int>(m_file), LOCK_UN); }

std::int64_t CSimFile::Size() {
    struct stat st {};
    if (::fstat(static_cast<int>(m_file), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool CSimFile::ReadAt(std::int64_t offset, void* data, std::size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t got = ::pread(static_cast<int>(m_file), p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the end of the file: a range reaching past it fails, though the bytes before
        // the end are already in data.
        if (got <= 0) return false;
        p += got;
        offset += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool CSimFile::WriteAt(std::int64_t offset, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = ::pwrite(static_cast<int>(m_file), p, n, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        offset += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace slu::sim
