#pragma once
// The download routes that serve stored files of one folder by name: entries of the folder that
// are never served, and a table of requests with the reply each must get.
#include <string>
#include <vector>

#include "support/test_app.h"

namespace tark::test {

// Puts into the folder `dir` (under the program directory) what someone with a shell on the
// machine could: "link<ext>", a link to "secret.txt" beside the folders; "alias<ext>", a link to
// the folder's own `served`; "pipe<ext>", a named pipe.
void plant_unservable_entries(TestApp& app, const std::string& dir, const std::string& served, const std::string& ext);

struct DownloadCase {
    const char* name;
    std::string method, target, body, content_type;  // content_type "": no Content-Type sent
    const char* type;                                // Content-Type of the reply
    std::string got;                                 // the body of the reply
};
// Sends each case and checks its status 200, its Content-Type and its body.
void expect_downloads(TestApp& app, const std::vector<DownloadCase>& cases);

}  // namespace tark::test
