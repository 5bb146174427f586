#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/text.h"

namespace tark {

namespace {

std::string failure(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

bool digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

}  // namespace

bool is_temporary_name(std::string_view name) {
    for (std::string_view prefix : {std::string_view(".part."), std::string_view(".tmp.")}) {
        if (name.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = name.substr(prefix.size());
        const size_t dot = rest.find('.');
        return dot != std::string_view::npos && digits(rest.substr(0, dot)) && digits(rest.substr(dot + 1));
    }
    return false;
}

size_t remove_temporary_files(const std::string& dir) {
    size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temporary_name(it->path().filename().string())) continue;
        std::error_code fe;
        if (it->is_regular_file(fe) && std::filesystem::remove(it->path(), fe)) ++removed;
    }
    return removed;
}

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
