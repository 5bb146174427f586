#pragma once
// Faults of the disk for tests: a small tmpfs mounted in a mount namespace of this test's own, so
// that a write can meet a full disk without touching the machine's file systems.
#include <string>

namespace tark::test {

// Moves the calling thread, and every thread it starts from now on, into a mount namespace of its
// own whose mounts do not reach the rest of the machine. Throws when that cannot be done, saying
// which of what it needs is missing (CAP_SYS_ADMIN, a mount namespace, "/" as a mount point).
void enter_private_mount_namespace();

// A tmpfs of `bytes` mounted on `dir` (created when missing) until destroyed. Throws when it
// cannot be mounted, saying why as above.
class ScratchDisk {
public:
    ScratchDisk(std::string dir, size_t bytes);
    ~ScratchDisk();
    ScratchDisk(const ScratchDisk&) = delete;
    ScratchDisk& operator=(const ScratchDisk&) = delete;

private:
    std::string dir_;
};

}  // namespace tark::test
