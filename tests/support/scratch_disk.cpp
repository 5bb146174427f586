/*
 * Sets up a test-only full-disk fault: the process moves into a private mount namespace, then
 * mounts a size-limited tmpfs that writes can fill. Each failure throws with strerror and a likely
 * cause. That cause comes from reading the effective capabilities in /proc/self/status or the
 * mount table in /proc/self/mountinfo. ScratchDisk does not check whether the namespace was
 * entered first; a mount made without it lands in the caller's current namespace.
 */
#include "support/scratch_disk.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tark::test {

namespace {

// CapEff is a hex mask and CAP_SYS_ADMIN is bit 21. For example, 000001ffffffffff has that bit
// set. stoull skips the tab left after the prefix, and a missing line answers false.
bool has_cap_sys_admin() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);) {
        if (!line.starts_with("CapEff:")) continue;
        constexpr int kCapSysAdmin = 21;
        return (std::stoull(line.substr(7), nullptr, 16) >> kCapSysAdmin) & 1;
    }
    return false;
}

// Whether a mount has "/" as its mount point, as this process sees the tree: not so in a chroot
// into a plain directory.
bool root_is_mount_point() {
    std::ifstream f("/proc/self/mountinfo");
    for (std::string line; std::getline(f, line);) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, mount_point;
        // In each mountinfo line the fifth field is the mount point, after the id, the parent id,
        // major:minor and the root.
        if (fields >> id >> parent >> devno >> root >> mount_point && mount_point == "/") return true;
    }
    return false;
}

constexpr const char* kNoCap = "the disk-fault tests need CAP_SYS_ADMIN, which this process lacks: run them as root";

// Reads errno when called, so callers that run other checks first save and restore it.
[[noreturn]] void fail(const std::string& what, const std::string& missing) {
    throw std::runtime_error(what + ": " + std::strerror(errno) + " (" + missing + ")");
}

}  // namespace

void enter_private_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        // has_cap_sys_admin reads a file, which can overwrite errno before fail reports it.
        const int err = errno;
        const bool cap = has_cap_sys_admin();
        errno = err;
        fail("unshare(CLONE_NEWNS)", cap ? "no mount namespace of its own is given to this process, though it has "
                                           "CAP_SYS_ADMIN (a container or seccomp rule forbidding unshare?)"
                                         : kNoCap);
    }
    // Without this, a shared root would carry the test's mounts back into the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Saved for the same reason: root_is_mount_point reads a file before fail formats errno.
        const int err = errno;
        const bool mount_point = root_is_mount_point();
        errno = err;
        fail("mount --make-rprivate /",
             mount_point ? "the mounts cannot be made private here"
                         : "/ is not a mount point here (a chroot into a plain directory?), so the test's mounts "
                           "cannot be kept from the machine: make the directory a mount point before entering it "
                           "(mount --bind DIR DIR)");
    }
}

ScratchDisk::ScratchDisk(std::string dir, size_t bytes) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    // size caps the tmpfs, so writes beyond it fail with ENOSPC, and mode 0777 lets any user write
    // there. For bytes 65536 the options read "size=65536,mode=0777".
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
        const int err = errno;
        const bool cap = has_cap_sys_admin();
        errno = err;
        // A missing capability is blamed first, and ENODEV alone is taken to mean tmpfs is
        // unavailable.
        fail("mount tmpfs on " + dir_, !cap ? kNoCap
                                       : err == ENODEV
                                           ? "this kernel offers no tmpfs"
                                           : "mounting a tmpfs is not permitted here, though the process "
                                             "has CAP_SYS_ADMIN (a container's or security module's rule?)");
    }
}

// MNT_DETACH unmounts even while files on it are still open; the result is ignored and the
// directory itself is left in place.
ScratchDisk::~ScratchDisk() { ::umount2(dir_.c_str(), MNT_DETACH); }

}  // namespace tark::test
