// The file that holds a simulated chassis's hardware when the backend string
// names one, so that the hardware outlives the process that drives it and
// every process that names the file drives the same chassis, as every
// program on a station reaches the one real chassis.
//
// The file is the hardware: each driver call that looks at the registers
// reads them from it, and each one that changes them writes them back,
// under an exclusive lock of the file (flock; LockFileEx), which the system
// lets go of when a process dies, however it dies. A register write is one
// positioned write of the module's registers, so that a process killed in a
// call leaves either the old registers or the new ones.
#pragma once

#include <cstdint>
#include <string>

namespace slu::sim {

class CSimFile {
public:
    CSimFile() = default;
    ~CSimFile();
    CSimFile(const CSimFile&) = delete;
    CSimFile& operator=(const CSimFile&) = delete;

    // Opens path for reading and writing, created (empty) when missing.
    // False with *reason when it cannot be, or is no regular file.
    bool Open(const std::string& path, std::string* reason);
    void Close();
    bool IsOpen() const { return m_file != -1; }
    const std::string& Path() const { return m_path; }

    // The exclusive lock of the whole file, waited for.
    bool Lock();
    void Unlock();

    // The file's size in bytes; -1 when it cannot be told.
    std::int64_t Size();
    // Reads or writes n bytes at offset, whole; false when fewer moved.
    bool ReadAt(std::int64_t offset, void* data, std::size_t n);
    bool WriteAt(std::int64_t offset, const void* data, std::size_t n);

private:
    // A descriptor on POSIX, a HANDLE on Windows; -1 for none.
    std::intptr_t m_file = -1;
    std::string m_path;
};

}  // namespace slu::sim
