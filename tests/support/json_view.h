/*
 * Wraps a parsed JSON reply so tests can chain lookups without checking each step. J parses a body
 * once into a shared document. Each JV holds that document, a copy of one node and a flag saying
 * whether the node exists. A missing key, a bad index or a lookup on a non-container gives an
 * absent JV rather than throwing, so chains like J(b)["a"][3]["x"] only fail at the final num() or
 * str() read.
 */
#pragma once
// Reading replies in tests: J(body)["data"][0]["username"].str().
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/json/json.h"

namespace tark::test {

class JV {
public:
    // A null node pointer makes an absent view; the stored node is then a JSON null that no
    // accessor reads.
    JV(std::shared_ptr<json::Document> d, const json::Node* n)
        : doc_(std::move(d)), has_(n != nullptr), node_(n ? *n : json::Node(nullptr)) {}
    bool exists() const { return has_; }
    bool is_null() const { return !has_ || node_.is_null(); }
    int64_t num() const {
        // Only an Int node passes; a JSON number with a fraction throws here even though dbl()
        // would read it.
        return has_ && node_.type() == json::Node::Type::Int ? node_.as_int()
                                                             : throw std::runtime_error("not an integer");
    }
    double dbl() const { return has_ ? node_.as_double() : throw std::runtime_error("absent"); }
    std::string str() const {
        return has_ && node_.type() == json::Node::Type::String ? std::string(node_.as_string())
                                                                : throw std::runtime_error("not a string");
    }
    // Absent views report 0, so a size check on a missing array fails cleanly instead of throwing.
    size_t size() const { return has_ ? node_.size() : 0; }
    std::string text() const { return has_ ? node_.to_json() : ""; }
    // Any integer index (a literal 0 would otherwise also read as a null key).
    template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    JV operator[](I i) const {
        return at(static_cast<size_t>(i));
    }
    JV at(size_t i) const {
        // An index past the end, or a non-array, gives an absent view: for [1,2], at(2) is absent.
        if (!has_ || node_.type() != json::Node::Type::Array || i >= node_.size()) return JV(doc_, nullptr);
        auto n = node_.at(i);
        return JV(doc_, &n);
    }
    JV operator[](const char* key) const {
        if (!has_ || node_.type() != json::Node::Type::Object) return JV(doc_, nullptr);
        // The scan is linear and stops at the first equal key, so with a duplicate key the earlier
        // member wins.
        for (size_t i = 0; i < node_.size(); ++i)
            if (node_.key_at(i) == key) {
                auto n = node_.value_at(i);
                return JV(doc_, &n);
            }
        return JV(doc_, nullptr);
    }
    // Member keys in order (objects).
    std::string keys() const {
        std::string out;
        // The type test sits in the loop condition, so a non-object or absent view gives "", and
        // {"a":1,"b":2} gives "a,b".
        for (size_t i = 0; has_ && node_.type() == json::Node::Type::Object && i < node_.size(); ++i)
            out += (i ? "," : "") + std::string(node_.key_at(i));
        return out;
    }

private:
    // Shared by every view made from one J call, so the parsed document stays alive while any of
    // them does.
    std::shared_ptr<json::Document> doc_;
    bool has_;
    json::Node node_;
};

// A JSON string literal of `s`, for request bodies.
inline std::string quoted(const std::string& s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
}

inline JV J(const std::string& body) {
    auto d = json::Document::parse(body);
    // The whole body goes into the message, so a failing test shows what the server actually
    // answered.
    if (!d) throw std::runtime_error("reply is not JSON: " + body);
    auto doc = std::make_shared<json::Document>(std::move(*d));
    auto root = doc->root();
    return JV(doc, &root);
}

}  // namespace tark::test
