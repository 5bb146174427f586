#include "support/pdf_text.h"

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>

namespace tark::test {

std::string pdf_text(const std::string& pdf_path) {
    std::FILE* p = ::popen(("pdftotext '" + pdf_path + "' - 2>/dev/null").c_str(), "r");
    if (!p) throw std::runtime_error("cannot start pdftotext");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        throw std::runtime_error("pdftotext not found: install poppler-utils (scripts/setup.sh)");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("pdftotext could not read " + pdf_path);
    return out;
}

}  // namespace tark::test
