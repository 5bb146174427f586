#pragma once
// Multipart form bodies for the upload tests.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tark::test {

inline constexpr const char* kFormBoundary = "t-b0undary";
inline const std::string kFormContentType = std::string("Content-Type: multipart/form-data; boundary=") + kFormBoundary;

// Text fields and, when `file` is set, one file part {client name, bytes} named `file_field`,
// with the part header "Content-Type: `file_type`" (none when it is empty).
inline std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields,
                             const std::optional<std::pair<std::string, std::string>>& file,
                             const std::string& file_field = "file",
                             const std::string& file_type = "application/octet-stream") {
    std::string b;
    for (const auto& [k, v] : fields)
        b += std::string("--") + kFormBoundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v +
             "\r\n";
    if (file)
        b += std::string("--") + kFormBoundary + "\r\nContent-Disposition: form-data; name=\"" + file_field +
             "\"; filename=\"" + file->first + "\"\r\n" +
             (file_type.empty() ? "" : "Content-Type: " + file_type + "\r\n") + "\r\n" + file->second + "\r\n";
    return b + "--" + kFormBoundary + "--\r\n";
}

}  // namespace tark::test
