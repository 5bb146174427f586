/*
 * Finds the running executable's directory from the /proc/self/exe link, and answers empty with an
 * optional error message when it cannot.
 */
#include "ModulePath/ModulePath.h"

#include <limits.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tark {

std::string GetModuleCurrentPath(std::string* err) {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) {
        if (err) *err = std::string("readlink /proc/self/exe: ") + std::strerror(errno);
        return {};
    }
    // readlink writes no terminating null, so the string is built from the returned length n.
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        if (err) *err = "executable path has no directory: " + path;
        return {};
    }
    return path.substr(0, slash);
}

}  // namespace tark
