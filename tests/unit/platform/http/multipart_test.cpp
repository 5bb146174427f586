/*
 * Checks parse_multipart on form-data bodies: fields and files kept in order, lenient framings
 * accepted, malformed bodies refused with an error text, and parameter floods bounded. It also
 * checks form_value, which looks in the parsed form or a URL-encoded body before the query.
 */
#include <gtest/gtest.h>

#include "platform/http/http.h"

using namespace tark::http;

namespace {

// Bodies built with this type delimit parts with "--XyZ" lines and end with "--XyZ--".
const char* kType = "multipart/form-data; boundary=XyZ";

// Every refusal must come with a non-empty error, so this wrapper checks that once for all
// callers.
std::optional<Form> parse(std::string_view body, std::string_view type = kType) {
    std::string err;
    auto f = parse_multipart(type, body, err);
    if (!f) {
        EXPECT_FALSE(err.empty());
    }
    return f;
}

TEST(Multipart, FieldsAndFilesInOrder) {
    // The length is given because the literal starts with a NUL byte. The "\r\n--XyZx" inside is
    // not a delimiter, since "x" follows the boundary instead of a line end.
    std::string bin("\0\r\n--XyZx\xff", 10);  // a near-delimiter inside data is data
    std::string body =
        "preamble to skip\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"id\"\r\n"
        "\r\n"
        "42\r\n"
        "--XyZ\r\n"
        "content-disposition: form-data; name=\"file\"; filename=\"C:\\dir\\r\\u00e9.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n" +
        bin +
        "\r\n"
        "--XyZ  \r\n"  // transport padding after the boundary
        "Content-Disposition: form-data; name=\"id\"\r\n"
        "\r\n"
        "line1\r\nline2\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n"
        "\r\n"
        "\r\n"
        "--XyZ\r\n"
        "Content-Disposition: attachment; name=\"skipped\"\r\n"
        "\r\n"
        "x\r\n"
        "--XyZ--\r\n"
        "epilogue";
    // The preamble and epilogue are skipped, the lower-case header name is accepted, and the
    // "attachment" part is dropped. That leaves two fields and two files.
    auto f = parse(body);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->fields.size(), 2u);
    EXPECT_EQ(f->fields[0], (std::pair<std::string, std::string>{"id", "42"}));
    // The CRLF just before a delimiter belongs to the delimiter, while the CRLF inside the value
    // stays.
    EXPECT_EQ(f->fields[1].second, "line1\r\nline2");
    // With "id" given twice, value returns the first, "42".
    EXPECT_EQ(f->value("id"), "42");
    EXPECT_EQ(f->value("nope"), std::nullopt);
    ASSERT_EQ(f->files.size(), 2u);
    const FilePart* file = f->file("file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename, "C:\\dir\\r\\u00e9.bin");  // unescaped backslashes are kept
    EXPECT_EQ(plain_file_name(file->filename), "u00e9.bin");
    EXPECT_EQ(file->content_type, "application/octet-stream");
    EXPECT_EQ(file->data, bin);
    // An empty filename still makes a file part, with an empty name and empty data.
    ASSERT_TRUE(f->file("empty"));
    EXPECT_EQ(f->file("empty")->filename, "");
    EXPECT_EQ(f->file("empty")->data, "");
}

TEST(Multipart, LenientForms) {
    struct Case {
        const char* what;
        std::string type;
        std::string body;
        const char* field;
        const char* value;
    } cases[] = {
        {"LF only", kType, "--XyZ\nContent-Disposition: form-data; name=\"a\"\n\nv\n--XyZ--\n", "a", "v"},
        {"quoted boundary, any case", "Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a:b c\"",
         "--a:b c\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--a:b c--", "a", "v"},
        {"escaped quote in name", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\\\"b\"\r\n\r\nv\r\n--XyZ--",
         "a\"b", "v"},
        {"folded header", kType, "--XyZ\r\nContent-Disposition: form-data;\r\n name=\"a\"\r\n\r\nv\r\n--XyZ--", "a",
         "v"},
        {"empty value right after headers", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--XyZ--",
         "a", ""},
    };
    // Each lenient case must parse, and its one field must read back with the expected value.
    for (const auto& c : cases) {
        auto f = parse(c.body, c.type);
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(f->value(c.field), c.value) << c.what;
    }
    // When both filename and filename* are given, the percent-decoded UTF-8 filename* is the one
    // kept.
    auto ext = parse(
        "--XyZ\r\nContent-Disposition: form-data; name=f; filename=\"x\"; filename*=UTF-8''%E4%B8%AD.txt\r\n"
        "\r\nd\r\n--XyZ--");
    ASSERT_TRUE(ext && ext->file("f"));
    EXPECT_EQ(ext->file("f")->filename, "\xe4\xb8\xad.txt");
    // A body holding only the closing delimiter is an empty form, not a refusal.
    auto empty = parse("--XyZ--\r\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->fields.empty() && empty->files.empty());
}

TEST(Multipart, MalformedIsRefused) {
    const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
    struct Case {
        const char* what;
        std::string type;
        std::string body;
    } cases[] = {
        {"not multipart", "application/x-www-form-urlencoded", part + "--XyZ--"},
        {"no boundary", "multipart/form-data", part + "--XyZ--"},
        {"empty boundary", "multipart/form-data; boundary=", part + "--XyZ--"},
        {"unterminated quote", "multipart/form-data; boundary=\"XyZ", part + "--XyZ--"},
        {"empty body", kType, ""},
        {"no delimiter at all", kType, "just text"},
        {"no closing delimiter", kType, part},
        {"headers never end", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n"},
        {"header without colon", kType, "--XyZ\r\nbogus header\r\n\r\nv\r\n--XyZ--"},
        {"delimiter not on its own line", kType, "--XyZjunk\r\n"},
        {"part headers past their bound", kType,
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Pad: " + std::string(17000, 'p') +
             "\r\n\r\nv\r\n--XyZ--"},
        {"content type with a parameter flood",
         "multipart/form-data; boundary=XyZ" +
             [] {
                 // Forty extra parameters on the Content-Type refuse the whole body.
                 std::string flood;
                 for (int i = 0; i < 40; ++i) flood += "; k" + std::to_string(i) + "=1";
                 return flood;
             }(),
         part + "--XyZ--"},
    };
    // Each malformed case must yield no form and a non-empty error.
    for (const auto& c : cases) {
        std::string err;
        EXPECT_FALSE(parse_multipart(c.type, c.body, err)) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
}

TEST(Multipart, AFloodOfDispositionParametersLeavesThePartOut) {
    std::string flood;
    for (int i = 0; i < 40; ++i) flood += "; k" + std::to_string(i) + "=1";
    // The same flood inside one part's Content-Disposition drops only that part, so the following
    // part "b" is still read.
    auto f = parse("--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"" + flood +
                   "\r\n\r\ndata\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nv\r\n--XyZ--");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->file("f"), nullptr);
    EXPECT_EQ(f->value("b"), "v");
}

// form_value looks in the form first and then the query. With no form it reads the query, and a
// name found in neither gives an empty string.
TEST(Multipart, FormValuePrefersTheFormOverTheQuery) {
    Request req;
    req.query = "id=7&user=q";
    std::string err;
    auto f = parse_multipart(kType, "--XyZ\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n9\r\n--XyZ--", err);
    ASSERT_TRUE(f);
    EXPECT_EQ(form_value(req, &*f, "id"), "9");
    EXPECT_EQ(form_value(req, &*f, "user"), "q");
    EXPECT_EQ(form_value(req, nullptr, "id"), "7");
    EXPECT_EQ(form_value(req, &*f, "none"), "");

    // A URL-encoded body is read as the form, before the query.
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}};
    // The URL-encoded body is percent-decoded with "+" read as a space. "x=" gives an empty value,
    // and "user", absent from the body, still comes from the query.
    req.body = "id=%E5%90%8D+1&x=";
    EXPECT_EQ(form_value(req, nullptr, "id"), "名 1");
    EXPECT_EQ(form_value(req, nullptr, "user"), "q");
    EXPECT_EQ(form_value(req, nullptr, "x"), "");
}

}  // namespace
