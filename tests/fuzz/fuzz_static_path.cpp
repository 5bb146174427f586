// libFuzzer target for static path resolution: whatever the path below the prefix, the reply
// never carries a file from outside the served directory, also through a symbolic link that
// points out of it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/http/http.h"

using namespace tark::http;
namespace fs = std::filesystem;

using tark::fuzz::require;

namespace {

// Its text must never appear in any reply body, whatever path is asked for.
constexpr std::string_view kSecret = "SECRET-OUTSIDE-THE-ROOT";

// Builds a served root "file" with "secret.txt" beside it, outside the root. It adds two links
// that lead out of the root (out.txt to the secret, up to the top directory) and one that stays
// inside it (sub/in.csv). tree() builds it once per process.
struct Tree {
    tark::fuzz::ScratchDir scratch{"static"};
    fs::path top = scratch.path, root = top / "file";
    Tree() {
        fs::create_directories(root / "sub" / "deeper");
        std::ofstream(top / "secret.txt") << kSecret;
        std::ofstream(root / "a.csv") << "x,y\n";
        std::ofstream(root / "sub" / "b.txt") << "inside";
        std::ofstream(root / "sub" / "index.html") << "<p>index</p>";
        fs::create_symlink(top / "secret.txt", root / "out.txt");
        fs::create_symlink(top, root / "up");
        fs::create_symlink(root / "a.csv", root / "sub" / "in.csv");
    }
};

const Tree& tree() {
    static Tree t;
    return t;
}

bool inside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(p, ec);
    if (ec) return false;
    auto [r, q] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return r == root.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rel(reinterpret_cast<const char*>(data), size);
    for (const char* method : {"GET", "HEAD"}) {
        Request req;
        req.method = method;
        Response res;
        serve_static(tree().root, rel, req, res);
        // A body held in memory is searched for the secret's text, and a file passed by path is
        // checked with inside().
        require(res.body.find(kSecret) == std::string::npos);
        if (res.file) require(inside(fs::canonical(tree().root), *res.file));
    }
    return 0;
}
