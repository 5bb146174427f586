#include "support/scratch_disk.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tark::test {

namespace {
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno) +
                             " (the disk-fault tests need CAP_SYS_ADMIN: run them as root)");
}
}  // namespace

void enter_private_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
    // Without this, a shared root would carry the test's mounts back into the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount --make-rprivate /");
}

ScratchDisk::ScratchDisk(std::string dir, size_t bytes) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) != 0) fail("mount tmpfs on " + dir_);
}

ScratchDisk::~ScratchDisk() { ::umount2(dir_.c_str(), MNT_DETACH); }

}  // namespace tark::test
