#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tark {

namespace {

std::string failure(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace

std::string write_file_whole(const std::string& path, std::string_view data) {
    static std::atomic<unsigned> counter{0};
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    // The process id and a counter keep concurrent writers of one name, in this process or
    // another, off each other's temporary file; a short name fits beside any target name.
    const std::string tmp =
        dir + "/.part." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1) + 1);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return failure("cannot create", tmp, errno);

    auto give_up = [&](const char* what, int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return failure(what, tmp, err);
    };
    for (size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return give_up("cannot write", n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    // Some file systems (NFS, thin-provisioned volumes) report a full disk only when the data
    // goes out; it must show here, before the file is called stored.
    if (::fdatasync(fd) != 0) return give_up("cannot flush", errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return give_up("cannot close", errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return "cannot rename " + tmp + " to " + path + ": " + std::strerror(err);
    }
    return "";
}

}  // namespace tark
