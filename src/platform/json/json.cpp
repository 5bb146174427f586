#include "platform/json/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "platform/text.h"

namespace tark::json {

namespace bj = boost::json;

namespace {
const bj::value& V(const void* p) { return *static_cast<const bj::value*>(p); }
}  // namespace

Node::Type Node::type() const {
    switch (V(v_).kind()) {
        case bj::kind::null:
            return Type::Null;
        case bj::kind::bool_:
            return Type::Bool;
        case bj::kind::int64:
            return Type::Int;
        case bj::kind::uint64:
            return Type::UInt;
        case bj::kind::double_:
            return Type::Double;
        case bj::kind::string:
            return Type::String;
        case bj::kind::array:
            return Type::Array;
        case bj::kind::object:
            return Type::Object;
    }
    return Type::Null;
}

bool Node::as_bool() const { return V(v_).get_bool(); }
int64_t Node::as_int() const { return V(v_).get_int64(); }
uint64_t Node::as_uint() const { return V(v_).get_uint64(); }

double Node::as_double() const {
    const auto& v = V(v_);
    switch (v.kind()) {
        case bj::kind::int64:
            return static_cast<double>(v.get_int64());
        case bj::kind::uint64:
            return static_cast<double>(v.get_uint64());
        case bj::kind::double_:
            return v.get_double();
        default:
            return 0;
    }
}

std::string_view Node::as_string() const {
    const auto& s = V(v_).get_string();
    return {s.data(), s.size()};
}

size_t Node::size() const {
    const auto& v = V(v_);
    if (v.is_array()) return v.get_array().size();
    if (v.is_object()) return v.get_object().size();
    return 0;
}

Node Node::at(size_t i) const { return Node(&V(v_).get_array()[i]); }

std::string_view Node::key_at(size_t i) const {
    const auto& kv = *(V(v_).get_object().begin() + static_cast<std::ptrdiff_t>(i));
    return {kv.key().data(), kv.key().size()};
}

Node Node::value_at(size_t i) const {
    const auto& kv = *(V(v_).get_object().begin() + static_cast<std::ptrdiff_t>(i));
    return Node(&kv.value());
}

namespace {
void write_node(Writer& w, const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::null:
            w.null();
            break;
        case bj::kind::bool_:
            w.boolean(v.get_bool());
            break;
        case bj::kind::int64:
            w.int64(v.get_int64());
            break;
        case bj::kind::uint64:
            w.uint64(v.get_uint64());
            break;
        case bj::kind::double_:
            w.number(v.get_double());
            break;
        case bj::kind::string:
            w.string({v.get_string().data(), v.get_string().size()});
            break;
        case bj::kind::array:
            w.begin_array();
            for (const auto& e : v.get_array()) write_node(w, e);
            w.end_array();
            break;
        case bj::kind::object:
            w.begin_object();
            for (const auto& kv : v.get_object()) {
                w.key({kv.key().data(), kv.key().size()});
                write_node(w, kv.value());
            }
            w.end_object();
            break;
    }
}
}  // namespace

std::string Node::to_json() const {
    std::string out;
    Writer w(out);
    write_node(w, V(v_));
    return out;
}

namespace {

// Charges what the parser allocates to the decoding's budget. The parser's working stack comes
// from the heap and is freed as the parse goes. The document itself is laid out in blocks that
// live as long as it does: the first ones, small and doubling, come from the heap, so a request's
// small body or a record's text costs no system call and no address-space lock; once a document
// has outgrown them, its blocks are mapped straight from the kernel and unmapped with it, so what
// a large body made goes back to the system at once instead of staying with the allocator of the
// worker thread that parsed it.
class Charged final : public bj::memory_resource {
public:
    enum class From { Heap, Blocks };
    Charged(Budget& b, From from) : b_(b), from_(from) {}
    ~Charged() override {
        for (auto [p, n] : blocks_) {
            if (n >= kMapped)
                munmap(p, n);
            else
                ::operator delete(p);
        }
    }

private:
    static constexpr size_t kFirstBlock = 4 << 10;
    static constexpr size_t kLastHeapBlock = 64 << 10;  // under 128 KiB from the heap in all
    static constexpr size_t kMapped = 1 << 20;

    void* do_allocate(std::size_t n, std::size_t align) override {
        if (!b_.take(n)) throw std::bad_alloc();
        try {
            return from_ == From::Heap ? ::operator new(n, std::align_val_t(align)) : from_block(n, align);
        } catch (...) {
            b_.give_back(n);
            throw;
        }
    }
    void do_deallocate(void* p, std::size_t n, std::size_t align) override {
        // A block's memory stays until the document goes; the budget counts what is held.
        if (from_ == From::Heap) ::operator delete(p, std::align_val_t(align));
        b_.give_back(n);
    }
    bool do_is_equal(const bj::memory_resource& o) const noexcept override { return this == &o; }

    void* from_block(size_t n, size_t align) {
        auto base = [&] { return reinterpret_cast<uintptr_t>(blocks_.back().first); };
        size_t at = blocks_.empty() ? 0 : ((base() + used_ + align - 1) & ~(align - 1)) - base();
        if (blocks_.empty() || at + n > blocks_.back().second) {
            blocks_.reserve(blocks_.size() + 1);  // the block, once had, is always recorded
            const size_t size = next_block_size(n + align);
            blocks_.emplace_back(size >= kMapped ? map_block(size) : ::operator new(size), size);
            at = ((base() + align - 1) & ~(align - 1)) - base();
        }
        used_ = at + n;
        return static_cast<char*>(blocks_.back().first) + at;
    }

    size_t next_block_size(size_t need) {
        if (next_heap_ <= kLastHeapBlock && need <= kLastHeapBlock) {
            const size_t size = std::max(next_heap_, need);
            next_heap_ = 2 * size;
            return size;
        }
        next_heap_ = kMapped;
        return std::max(kMapped, (need + 4095) & ~size_t{4095});
    }

    static void* map_block(size_t size) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }

    Budget& b_;
    const From from_;
    std::vector<std::pair<void*, size_t>> blocks_;
    size_t used_ = 0;
    size_t next_heap_ = kFirstBlock;
};

}  // namespace

struct Document::Impl {
    Budget own;                      // before the value, which charges it until it is gone
    std::optional<bj::value> value;  // moved in by construction, which keeps the value's resource
    ~Impl() { value.reset(); }
};

Document::Document(std::unique_ptr<Impl> i) : impl_(std::move(i)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

namespace {

// The code unit of the escape "\uXXXX" at text[i], or -1 when there is none.
int escaped_unit(std::string_view text, size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int h = hex_value(text[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// `text` with every escaped surrogate that is not half of a pair ("\ud83d" alone, as a browser's
// JSON.stringify writes a string cut inside an emoji) written as "\ufffd"; nullopt when it has
// none. A backslash stands only inside a string in JSON, and each escape is stepped over whole,
// so an escaped backslash before a "u" is never read as an escape of its own.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
    std::optional<std::string> out;
    size_t copied = 0;
    for (size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
        const int unit = escaped_unit(text, i);
        if (unit < 0) {
            i += 2;  // any other escape, or one the parser refuses
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int next = escaped_unit(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 12;
                continue;
            }
        } else if (unit < 0xDC00 || unit > 0xDFFF) {
            i += 6;
            continue;
        }
        if (!out) out.emplace();
        out->append(text.substr(copied, i - copied)).append("\\ufffd");
        i += 6;
        copied = i;
    }
    if (out) out->append(text.substr(copied));
    return out;
}

bool parse_charged(std::string_view text, Budget& budget, std::optional<bj::value>& out) {
    bj::parse_options opt;
    opt.allow_invalid_utf8 = true;  // kept as sent; the writer replaces bad bytes when writing
    opt.max_depth = 64;
    bj::storage_ptr sp = bj::make_shared_resource<Charged>(budget, Charged::From::Blocks);
    bj::storage_ptr stack = bj::make_shared_resource<Charged>(budget, Charged::From::Heap);
    bool ok = false;
    try {
        bj::parser p(stack, opt);
        p.reset(sp);
        bj::error_code ec;
        p.write(text.data(), text.size(), ec);
        if (!ec) {
            out.emplace(p.release());
            ok = true;
        }
    } catch (const std::bad_alloc&) {
        budget.refuse();
    }
    return ok;
}

// The parser refuses an escaped surrogate that is not half of a pair; such a text is parsed again
// with U+FFFD in its place, so that only the string it stands in is touched. The mended copy is
// charged to the budget while it lives.
bool parse_mended(std::string_view text, Budget& budget, std::optional<bj::value>& out) {
    if (parse_charged(text, budget, out)) return true;
    if (budget.refused()) return false;
    std::optional<std::string> mended = mend_lone_surrogates(text);
    if (!mended || !budget.take(mended->size())) return false;
    const bool ok = parse_charged(*mended, budget, out);
    budget.give_back(mended->size());
    return ok;
}
}  // namespace

namespace {

// What the document's parser checks, without keeping a value: its limits are the document's.
struct CheckOnly {
    static constexpr std::size_t max_object_size = bj::object::max_size();
    static constexpr std::size_t max_array_size = bj::array::max_size();
    static constexpr std::size_t max_key_size = bj::string::max_size();
    static constexpr std::size_t max_string_size = bj::string::max_size();
    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) { return true; }
    bool on_object_end(std::size_t, bj::error_code&) { return true; }
    bool on_array_begin(bj::error_code&) { return true; }
    bool on_array_end(std::size_t, bj::error_code&) { return true; }
    bool on_key_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
    bool on_key(bj::string_view, std::size_t, bj::error_code&) { return true; }
    bool on_string_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
    bool on_string(bj::string_view, std::size_t, bj::error_code&) { return true; }
    bool on_number_part(bj::string_view, bj::error_code&) { return true; }
    bool on_int64(std::int64_t, bj::string_view, bj::error_code&) { return true; }
    bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) { return true; }
    bool on_double(double, bj::string_view, bj::error_code&) { return true; }
    bool on_bool(bool, bj::error_code&) { return true; }
    bool on_null(bj::error_code&) { return true; }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

bool parses(std::string_view text) {
    bj::parse_options opt;
    opt.allow_invalid_utf8 = true;
    opt.max_depth = 64;
    bj::basic_parser<CheckOnly> p(opt);
    bj::error_code ec;
    const size_t n = p.write_some(false, text.data(), text.size(), ec);
    return !ec && n == text.size();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_blanks(std::string_view t, size_t i) {
    while (i < t.size() && is_blank(t[i])) ++i;
    return i;
}

// Past the string that starts at t[i]. An escape is stepped over whole: no character of one
// closes the string.
size_t skip_string(std::string_view t, size_t i) {
    for (++i;;) {
        i = t.find_first_of("\"\\", i);
        if (i == std::string_view::npos) return t.size();
        if (t[i] == '"') return i + 1;
        i += 2;
    }
}

// Past the value that starts at t[i], in a text known to be JSON.
size_t skip_value(std::string_view t, size_t i) {
    if (i >= t.size()) return i;
    if (t[i] == '"') return skip_string(t, i);
    if (t[i] == '{' || t[i] == '[') {
        size_t depth = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = skip_string(t, i);
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    while (i < t.size() && !is_blank(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
    return i;
}

std::string key_of(std::string_view quoted) {
    std::string_view inner = quoted.substr(1, quoted.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return std::string(inner);
    bj::parse_options opt;
    opt.allow_invalid_utf8 = true;
    bj::error_code ec;
    bj::value v = bj::parse(bj::string_view(quoted.data(), quoted.size()), ec, {}, opt);
    if (ec || !v.is_string()) return std::string(inner);
    return std::string(v.get_string().data(), v.get_string().size());
}

}  // namespace

std::optional<std::string_view> checked_text(std::string_view text, std::string& mended, Budget& budget) {
    if (parses(text)) return text;
    std::optional<std::string> copy = mend_lone_surrogates(text);
    if (!copy || !parses(*copy)) return std::nullopt;
    if (!budget.take(copy->size())) return std::nullopt;
    mended = std::move(*copy);
    return std::string_view(mended);
}

std::vector<Member> object_members(std::string_view t) {
    std::vector<Member> out;
    size_t i = skip_blanks(t, 0);
    if (i >= t.size() || t[i] != '{') return out;
    i = skip_blanks(t, i + 1);
    while (i < t.size() && t[i] == '"') {
        const size_t key_end = skip_string(t, i);
        Member m;
        m.key_text = t.substr(i, key_end - i);
        m.key = key_of(m.key_text);
        i = skip_blanks(t, key_end);
        i = skip_blanks(t, i + 1);  // the ':'
        const size_t value_end = skip_value(t, i);
        m.value = t.substr(i, value_end - i);
        out.push_back(std::move(m));
        i = skip_blanks(t, value_end);
        if (i >= t.size() || t[i] != ',') break;
        i = skip_blanks(t, i + 1);
    }
    return out;
}

bool array_elements(std::string_view t, const std::function<bool(std::string_view)>& each) {
    size_t i = skip_blanks(t, 0);
    if (i >= t.size() || t[i] != '[') return true;
    i = skip_blanks(t, i + 1);
    while (i < t.size() && t[i] != ']') {
        const size_t end = skip_value(t, i);
        if (!each(t.substr(i, end - i))) return false;
        i = skip_blanks(t, end);
        if (i >= t.size() || t[i] != ',') break;
        i = skip_blanks(t, i + 1);
    }
    return true;
}

std::optional<Document> Document::parse(std::string_view text, Budget& budget) {
    auto impl = std::make_unique<Impl>();
    if (!parse_mended(text, budget, impl->value)) return std::nullopt;
    return Document(std::move(impl));
}

std::optional<Document> Document::parse(std::string_view text) {
    auto impl = std::make_unique<Impl>();
    if (!parse_mended(text, impl->own, impl->value)) return std::nullopt;
    return Document(std::move(impl));
}

Node Document::root() const { return Node(&*impl_->value); }

// --- writing ---

namespace {
// What append_quoted does with a byte: 0 copies it as it is, 1 escapes it, 2 checks the sequence
// it starts.
constexpr std::array<unsigned char, 256> kQuoteClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    return t;
}();
}  // namespace

void append_quoted(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    size_t start = 0;
    auto flush = [&](size_t upto) {
        if (upto > start) out.append(s.data() + start, upto - start);
    };
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        const unsigned char what = kQuoteClass[c];
        if (what == 0) {
            ++i;
            continue;
        }
        if (what == 2) {
            size_t n = utf8_sequence_length(s, i);
            if (n == 0) {
                flush(i);
                out.append("\xEF\xBF\xBD");
                ++i;
                start = i;
                continue;
            }
            // U+2028 and U+2029 break JavaScript string literals.
            if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
                flush(i);
                out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
                i += 3;
                start = i;
                continue;
            }
            i += n;
            continue;
        }
        flush(i);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
        ++i;
        start = i;
    }
    flush(s.size());
    out.push_back('"');
}

void Writer::key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_quoted(out_, k);
    out_.push_back(':');
    after_key_ = true;
}

void Writer::string(std::string_view s) {
    sep();
    append_quoted(out_, s);
}

void Writer::int64(int64_t v) {
    sep();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::uint64(uint64_t v) {
    sep();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::number(double v) {
    sep();
    if (!std::isfinite(v)) {
        out_.append("null");
        return;
    }
    char buf[64];
    double a = std::fabs(v);
    // Plain decimal in the usual range, exponent form outside it, as JavaScript readers expect.
    if (a == 0 || (a >= 1e-6 && a < 1e21)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        out_.append(buf, r.ptr);
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string t(buf, r.ptr);
    // "1e-07" -> "1e-7"
    auto e = t.find('e');
    if (e != std::string::npos && e + 2 < t.size() && t[e + 2] == '0') t.erase(e + 2, 1);
    out_.append(t);
}

void Writer::boolean(bool v) {
    sep();
    out_.append(v ? "true" : "false");
}

void Writer::null() {
    sep();
    out_.append("null");
}

void Writer::raw(std::string_view json_text) {
    sep();
    out_.append(json_text);
}

namespace detail {
bool key_matches_folded(std::string_view a, std::string_view b) { return iequals(a, b); }
}  // namespace detail

}  // namespace tark::json
