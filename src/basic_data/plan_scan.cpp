// The unpacking rule read straight off the stored text. An export unpacks every plan of the
// master, and a parsed document per row costs more than the rest of the export together, so the
// usual texts (the ones this system writes) are read in one pass without building anything. A
// text the pass is not sure of (escaped keys, a "process" key twice, numbers it would have to
// convert, deep nesting, surrogate escapes, anything malformed) goes the long way through the
// parsed document, which decides as decoding a plan_t does.
#include <array>
#include <cstdint>
#include <optional>

#include "basic_data/plan_rules.h"
#include "platform/json/json.h"

namespace tark::basic_data {

namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_process_key(std::string_view k) {
    static constexpr std::string_view kKey = "process";
    if (k.size() != kKey.size()) return false;
    for (size_t i = 0; i < k.size(); ++i)
        if (folded(k[i]) != kKey[i]) return false;
    return true;
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

class Scan {
public:
    Scan(std::string_view text, StepColumns& cols) : s_(text), cols_(cols) {}

    // True when the pass settled `cols`; false when the text must go the long way.
    bool run() {
        for (auto& c : cols_) c.clear();
        ws();
        if (i_ == s_.size() || s_[i_] != '{') return true;  // no object, whatever it is: no steps
        if (!root()) return false;
        ws();
        return i_ == s_.size();
    }

private:
    static constexpr int kMaxDepth = 32;
    static constexpr std::array<bool, 256> kStringStop = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = true;
        t['"'] = t['\\'] = true;
        return t;
    }();
    static constexpr size_t kSlots = 3 * kPlanSteps;

    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool eat(char c) {
        ws();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        ws();
        return i_ < s_.size() && s_[i_] == c;
    }

    // A string at s_[i_] == '"', its text appended to `out` when given. `raw` receives the text
    // when it holds no escape.
    bool string(std::string* out, std::string_view* raw = nullptr) {
        ++i_;
        const size_t begin = i_;
        // The run of plain bytes up to the closing quote, an escape or a control byte, which the
        // loop below then looks at one by one.
        const char* p = s_.data() + i_;
        const char* const end = s_.data() + s_.size();
        while (p != end && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
        i_ = static_cast<size_t>(p - s_.data());
        bool escaped = false;
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                if (raw) *raw = escaped ? std::string_view() : s_.substr(begin, i_ - begin);
                if (out && !escaped) out->append(s_.data() + begin, i_ - begin);
                ++i_;
                return !(raw && escaped);
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                if (out && escaped) out->push_back(static_cast<char>(c));
                ++i_;
                continue;
            }
            if (!escaped && out) out->append(s_.data() + begin, i_ - begin);
            escaped = true;
            if (++i_ == s_.size()) return false;
            const char e = s_[i_++];
            char plain = 0;
            switch (e) {
                case '"':
                    plain = '"';
                    break;
                case '\\':
                    plain = '\\';
                    break;
                case '/':
                    plain = '/';
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u': {
                    if (s_.size() - i_ < 4) return false;
                    uint32_t cp = 0;
                    for (int k = 0; k < 4; ++k) {
                        const char h = s_[i_++];
                        cp <<= 4;
                        if (h >= '0' && h <= '9')
                            cp |= static_cast<uint32_t>(h - '0');
                        else if (h >= 'a' && h <= 'f')
                            cp |= static_cast<uint32_t>(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F')
                            cp |= static_cast<uint32_t>(h - 'A' + 10);
                        else
                            return false;
                    }
                    if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // pairs are the parser's business
                    if (out) append_utf8(*out, cp);
                    continue;
                }
                default:
                    return false;
            }
            if (out) out->push_back(plain);
        }
        return false;
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // Only plain integers that fit any reader; anything else goes the long way.
    bool number() {
        const size_t begin = i_;
        if (s_[i_] == '-') ++i_;
        const size_t digits = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        const size_t n = i_ - digits;
        if (n == 0 || n > 18 || (n > 1 && s_[digits] == '0')) return false;
        if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
        return i_ > begin;
    }

    // Any value, checked and passed over; a string's text goes to `out` when given.
    bool value(int depth, std::string* out = nullptr) {
        ws();
        if (i_ == s_.size()) return false;
        switch (s_[i_]) {
            case '"':
                return string(out);
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            case '[': {
                if (depth >= kMaxDepth) return false;
                ++i_;
                if (eat(']')) return true;
                do {
                    if (!value(depth + 1)) return false;
                } while (eat(','));
                return eat(']');
            }
            case '{': {
                if (depth >= kMaxDepth) return false;
                ++i_;
                if (eat('}')) return true;
                do {
                    if (!peek('"') || !string(nullptr) || !eat(':') || !value(depth + 1)) return false;
                } while (eat(','));
                return eat('}');
            }
            default:
                return number();
        }
    }

    // The elements of "process": triple k fills pair k while its show flag is "1".
    bool process() {
        size_t n = 0;
        if (!eat(']')) {
            do {
                ws();
                std::string* target = nullptr;
                std::string flag;
                const size_t step = n / 3;
                if (n < kSlots) target = n % 3 == 2 ? &flag : &cols_[2 * step + n % 3];
                if (i_ < s_.size() && s_[i_] == '"') {
                    if (!string(target)) return false;
                } else if (!value(1)) {
                    return false;
                }
                if (n < kSlots && n % 3 == 2 && flag != "1") {
                    cols_[2 * step].clear();
                    cols_[2 * step + 1].clear();
                }
                ++n;
            } while (eat(','));
            if (!eat(']')) return false;
        }
        // An incomplete last triple ends the walk before it.
        if (n % 3 != 0 && n < kSlots) {
            cols_[2 * (n / 3)].clear();
            cols_[2 * (n / 3) + 1].clear();
        }
        return true;
    }

    bool root() {
        ++i_;
        if (eat('}')) return true;
        bool seen = false;
        do {
            if (!peek('"')) return false;
            std::string_view key;
            if (!string(nullptr, &key) || !eat(':')) return false;
            if (!is_process_key(key)) {
                if (!value(1)) return false;
                continue;
            }
            // Which of several wins is the parser's rule.
            if (seen) return false;
            seen = true;
            ws();
            if (peek('[')) {
                ++i_;
                if (!process()) return false;
            } else if (!value(1)) {
                return false;  // null or no list: no steps, as the walk has already left them
            }
        } while (eat(','));
        return eat('}');
    }

    std::string_view s_;
    size_t i_ = 0;
    StepColumns& cols_;
};

// The same rule over the parsed document: every key equal to "process" without regard to case is
// applied in order, null empties it, a value that is no list leaves it, and an element that is no
// text reads as "".
void unpack_parsed(std::string_view data, StepColumns& cols) {
    for (auto& c : cols) c.clear();
    auto doc = json::Document::parse(data);
    if (!doc) return;
    json::Node root = doc->root();
    if (root.type() != json::Node::Type::Object) return;
    std::optional<json::Node> list;
    for (size_t i = 0; i < root.size(); ++i) {
        if (!is_process_key(root.key_at(i))) continue;
        json::Node v = root.value_at(i);
        if (v.is_null())
            list.reset();
        else if (v.type() == json::Node::Type::Array)
            list = v;
    }
    if (!list) return;
    auto text = [&](size_t i) {
        json::Node e = list->at(i);
        return e.type() == json::Node::Type::String ? e.as_string() : std::string_view();
    };
    const size_t n = list->size();
    for (size_t s = 0; s < kPlanSteps && 3 * s + 2 < n; ++s) {
        if (text(3 * s + 2) != "1") continue;
        cols[2 * s] = text(3 * s);
        cols[2 * s + 1] = text(3 * s + 1);
    }
}

}  // namespace

void unpack_plan_data(std::string_view data, StepColumns& cols) {
    if (!Scan(data, cols).run()) unpack_parsed(data, cols);
}

StepColumns unpack_plan_data(std::string_view data) {
    StepColumns cols;
    unpack_plan_data(data, cols);
    return cols;
}

}  // namespace tark::basic_data
