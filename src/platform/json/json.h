#pragma once
// A parsed JSON document seen through small value handles, and a writer. The parser behind them
// stays inside this folder; records (record.h) are decoded and encoded through these two types.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/limits.h"

namespace tark::json {

// What one decoding may still allocate, shared by the parsed document and the records made from
// it. Once a charge does not fit, the decoding is refused and stays refused.
class Budget {
public:
    explicit Budget(uint64_t bytes = limits::kDecodeBound) : left_(bytes) {}
    bool take(uint64_t n) {
        if (refused_ || n > left_) {
            refused_ = true;
            return false;
        }
        left_ -= n;
        return true;
    }
    void give_back(uint64_t n) { left_ += n; }
    uint64_t left() const { return left_; }
    void refuse() { refused_ = true; }
    bool refused() const { return refused_; }

private:
    uint64_t left_;
    bool refused_ = false;
};

class Node {
public:
    enum class Type { Null, Bool, Int, UInt, Double, String, Array, Object };

    Type type() const;
    bool is_null() const { return type() == Type::Null; }
    bool as_bool() const;
    int64_t as_int() const;    // Type::Int
    uint64_t as_uint() const;  // Type::UInt (only values above INT64_MAX)
    double as_double() const;  // any number
    std::string_view as_string() const;

    // Arrays and objects.
    size_t size() const;
    Node at(size_t i) const;                  // array element
    std::string_view key_at(size_t i) const;  // object member key
    Node value_at(size_t i) const;            // object member value
    // The value again as compact JSON text.
    std::string to_json() const;

    explicit Node(const void* v) : v_(v) {}

private:
    const void* v_;
};

class Document {
public:
    // nullopt when the text is not one complete JSON value (trailing text included), or when the
    // parsed document would need more than the budget holds (the budget is then refused). The
    // budget must outlive the document, which gives its share back when it goes.
    static std::optional<Document> parse(std::string_view text, Budget& budget);
    // The same with a budget of its own of limits::kDecodeBound.
    static std::optional<Document> parse(std::string_view text);
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();
    Node root() const;

private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl_;
};

// A large text read in place rather than made into a document: checked whole as Document::parse
// checks it, then cut into the texts of its values, each a complete JSON text of its own that
// Document::parse reads as the whole text's parse would have read it.
//
// The text as Document::parse reads it: `text` itself, or its copy in `mended` with the lone
// surrogate escapes mended as parse mends them (charged to `budget` while `mended` holds it);
// nullopt when parse would refuse the text.
std::optional<std::string_view> checked_text(std::string_view text, std::string& mended, Budget& budget);

// One member of an object text: its key as the parser reads it, the key's own text (quoted, as
// written) and the value's text.
struct Member {
    std::string key;
    std::string_view key_text;
    std::string_view value;
};
// The members of the object at the start of `object`, a text checked_text answered (or a value of
// one), in order, duplicates included.
std::vector<Member> object_members(std::string_view object);
// Calls `each` with the text of every element of the array `array` (as object_members' values),
// in order, while it answers true; false when it stopped.
bool array_elements(std::string_view array, const std::function<bool(std::string_view)>& each);

// Compact JSON writer. Keys and values are appended in call order; commas are placed for you.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void begin_object() {
        sep();
        out_.push_back('{');
        first_ = true;
    }
    void end_object() {
        out_.push_back('}');
        first_ = false;
    }
    void begin_array() {
        sep();
        out_.push_back('[');
        first_ = true;
    }
    void end_array() {
        out_.push_back(']');
        first_ = false;
    }
    void key(std::string_view k);
    void string(std::string_view s);
    void int64(int64_t v);
    void uint64(uint64_t v);
    void number(double v);  // shortest round-trip form; a value that is not finite is written as null
    void boolean(bool v);
    void null();
    void raw(std::string_view json_text);  // already valid JSON

private:
    void sep() {
        if (!first_ && !after_key_) out_.push_back(',');
        first_ = false;
        after_key_ = false;
    }
    std::string& out_;
    bool first_ = true;
    bool after_key_ = false;
};

// Appends `s` as a JSON string literal: quotes, escapes, "<", ">" and "&" as \u escapes, and
// invalid UTF-8 replaced by U+FFFD.
void append_quoted(std::string& out, std::string_view s);

}  // namespace tark::json
