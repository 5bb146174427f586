#pragma once
// JSON records: each record declares its fields once, as a table of (key, member) pairs, and
// decoding and encoding both come from that table.
//
//   struct LoginReq {
//       std::string username;
//       std::string password;
//       TARK_JSON_FIELDS(F("username", &LoginReq::username), F("password", &LoginReq::password))
//   };
//
// Decoding: keys are matched exactly first, then without regard to case; unknown keys are ignored;
// a value of the wrong type leaves only its field as it was; JSON null leaves a scalar as it was
// and empties a list; a text that is not JSON leaves the whole record as it was.
// Bounds: what one decoding allocates, the parsed document included, is limited (json.h, Budget);
// a body past that decodes as a text that is not JSON does.
// Encoding: keys in declared order; a std::vector that is empty is written as null; a
// std::optional<std::vector> is null only when absent, so an empty one is written as [].
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/json/json.h"

namespace tark::json {

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
};

template <class T, class M>
constexpr Field<T, M> F(std::string_view key, M T::*m) {
    return {key, m};
}

#define TARK_JSON_FIELDS(...) \
    static constexpr auto json_fields() { return std::make_tuple(__VA_ARGS__); }

// A value kept as JSON text: decoded from any JSON value, written back unchanged.
struct Raw {
    std::string text;  // empty means absent, written as null
    bool operator==(const Raw&) const = default;
};

template <class T>
concept IsRecord = requires {
    T::json_fields();
};

template <class T>
struct is_vector : std::false_type {};
template <class E, class A>
struct is_vector<std::vector<E, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class E>
struct is_optional<std::optional<E>> : std::true_type {};

namespace detail {

bool key_matches_folded(std::string_view a, std::string_view b);

template <class V>
bool read_value(Node n, V& out, Budget& b);

template <class R>
void read_record(Node obj, R& out, Budget& b);

template <class V>
bool read_value(Node n, V& out, Budget& b) {
    using T = Node::Type;
    if constexpr (std::is_same_v<V, std::string>) {
        if (n.type() != T::String) return false;
        if (!b.take(n.as_string().size())) return false;
        out = std::string(n.as_string());
        return true;
    } else if constexpr (std::is_same_v<V, bool>) {
        if (n.type() != T::Bool) return false;
        out = n.as_bool();
        return true;
    } else if constexpr (std::is_integral_v<V>) {
        if (n.type() == T::Int) {
            int64_t v = n.as_int();
            if constexpr (std::is_signed_v<V>) {
                if (v < std::numeric_limits<V>::min() || v > std::numeric_limits<V>::max()) return false;
            } else {
                if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<V>::max()) return false;
            }
            out = static_cast<V>(v);
            return true;
        }
        if constexpr (std::is_unsigned_v<V> && sizeof(V) == 8) {
            if (n.type() == T::UInt) {
                out = n.as_uint();
                return true;
            }
        }
        return false;
    } else if constexpr (std::is_floating_point_v<V>) {
        if (n.type() != T::Int && n.type() != T::UInt && n.type() != T::Double) return false;
        out = static_cast<V>(n.as_double());
        return true;
    } else if constexpr (std::is_same_v<V, Raw>) {
        std::string text = n.to_json();
        if (!b.take(text.size())) return false;
        out.text = std::move(text);
        return true;
    } else if constexpr (is_vector<V>::value) {
        using E = typename V::value_type;
        if (n.type() != T::Array) return false;
        // Charged before a byte is allocated: every element, of the wrong type too, becomes a
        // whole empty element, so the count is what a small body inflates.
        if (!b.take(n.size() * sizeof(E))) return false;
        V list;
        list.resize(n.size());
        for (size_t i = 0; i < n.size(); ++i) {
            Node e = n.at(i);
            if (!e.is_null()) read_value(e, list[i], b);  // a wrong element stays empty, the rest go on
            if (b.refused()) return false;
        }
        out = std::move(list);
        return true;
    } else if constexpr (is_optional<V>::value) {
        typename V::value_type v{};
        if (!read_value(n, v, b)) return false;
        out = std::move(v);
        return true;
    } else if constexpr (IsRecord<V>) {
        if (n.type() != T::Object) return false;
        read_record(n, out, b);
        return true;
    } else {
        static_assert(sizeof(V) == 0, "unsupported JSON field type");
    }
}

// Without a budget of the caller's: for texts the system stored itself.
template <class V>
bool read_value(Node n, V& out) {
    Budget b;
    return read_value(n, out, b) && !b.refused();
}

template <class V>
void read_field(Node n, V& out, Budget& b) {
    if (n.is_null()) {
        // Null empties a list (and an optional) and leaves everything else as it was.
        if constexpr (is_vector<V>::value)
            out.clear();
        else if constexpr (is_optional<V>::value)
            out.reset();
        return;
    }
    read_value(n, out, b);
}

// Fields read before the caller is checked: the scalars. Lists and nested records, where a body
// grows into many records, come after.
template <class V>
inline constexpr bool is_head = !is_vector<V>::value && !is_optional<V>::value && !IsRecord<V>;

enum class Part { Head, Rest, All };

template <class R>
struct Table {
    static constexpr auto fields = R::json_fields();
    static constexpr size_t N = std::tuple_size_v<decltype(fields)>;
    using Setter = void (*)(R&, Node, Budget&, Part);

    template <size_t I>
    static void set(R& r, Node n, Budget& b, Part part) {
        auto& m = r.*(std::get<I>(fields).member);
        constexpr bool head = is_head<std::remove_reference_t<decltype(m)>>;
        if (part == Part::All || (part == Part::Head) == head) read_field(n, m, b);
    }
    template <size_t I>
    static void clear(R& r) {
        auto& m = r.*(std::get<I>(fields).member);
        if constexpr (!is_head<std::remove_reference_t<decltype(m)>>) m = {};
    }
    template <size_t... I>
    static constexpr std::array<Setter, N> make_setters(std::index_sequence<I...>) {
        return {&set<I>...};
    }
    template <size_t... I>
    static constexpr std::array<std::string_view, N> make_keys(std::index_sequence<I...>) {
        return {std::get<I>(fields).key...};
    }
    template <size_t... I>
    static void clear_rest(R& r, std::index_sequence<I...>) {
        (clear<I>(r), ...);
    }
    static constexpr std::array<Setter, N> setters = make_setters(std::make_index_sequence<N>{});
    static constexpr std::array<std::string_view, N> keys = make_keys(std::make_index_sequence<N>{});

    static int find(std::string_view k) {
        for (size_t i = 0; i < N; ++i)
            if (keys[i] == k) return static_cast<int>(i);
        for (size_t i = 0; i < N; ++i)
            if (key_matches_folded(keys[i], k)) return static_cast<int>(i);
        return -1;
    }
};

template <class R>
void read_record(Node obj, R& out, Budget& b, Part part) {
    using Tb = Table<R>;
    for (size_t i = 0; i < obj.size() && !b.refused(); ++i) {
        int f = Tb::find(obj.key_at(i));
        if (f >= 0) Tb::setters[static_cast<size_t>(f)](out, obj.value_at(i), b, part);
    }
}

template <class R>
void read_record(Node obj, R& out, Budget& b) {
    read_record(obj, out, b, Part::All);
}

template <class V>
void write_value(Writer& w, const V& v);

template <class R>
void write_record(Writer& w, const R& r) {
    w.begin_object();
    std::apply([&](const auto&... f) { ((w.key(f.key), write_value(w, r.*(f.member))), ...); }, R::json_fields());
    w.end_object();
}

template <class V>
void write_value(Writer& w, const V& v) {
    if constexpr (std::is_same_v<V, std::string>) {
        w.string(v);
    } else if constexpr (std::is_same_v<V, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        w.int64(v);
    } else if constexpr (std::is_integral_v<V>) {
        w.uint64(v);
    } else if constexpr (std::is_floating_point_v<V>) {
        w.number(static_cast<double>(v));
    } else if constexpr (std::is_same_v<V, Raw>) {
        if (v.text.empty())
            w.null();
        else
            w.raw(v.text);
    } else if constexpr (is_vector<V>::value) {
        if (v.empty()) {
            w.null();
            return;
        }
        w.begin_array();
        for (const auto& e : v) write_value(w, e);
        w.end_array();
    } else if constexpr (is_optional<V>::value) {
        if (!v) {
            w.null();
            return;
        }
        if constexpr (is_vector<typename V::value_type>::value) {
            w.begin_array();
            for (const auto& e : *v) write_value(w, e);
            w.end_array();
        } else {
            write_value(w, *v);
        }
    } else if constexpr (IsRecord<V>) {
        write_record(w, v);
    } else {
        static_assert(sizeof(V) == 0, "unsupported JSON field type");
    }
}

}  // namespace detail

// A request body decoded in two steps, so that a handler checks the caller a body names before
// the bulk of it becomes records:
//
//   json::Staged<importTarkReq> in(req.body);
//   if (!checkUserIfOnline(ctx, in.head().opuser, in.head().opuser_uuid)) return refuse();
//   if (!in.rest()) return refuse();  // past the decode bound
//
// The document is parsed once, charged to a budget of limits::kDecodeBound; the records made from
// it are charged to the same budget.
template <class R>
class Staged {
public:
    explicit Staged(std::string_view text, uint64_t bound = limits::kDecodeBound) : budget_(bound) {
        doc_ = Document::parse(text, budget_);
        if (doc_ && doc_->root().type() == Node::Type::Object)
            detail::read_record(doc_->root(), rec_, budget_, detail::Part::Head);
        else
            doc_.reset();
        if (budget_.refused()) rec_ = R{};
    }
    // The scalar fields; all of the record is empty when the body is not a JSON object or is past
    // the bound.
    R& head() { return rec_; }
    // Adds the lists and nested records. False when the body is not a JSON object or would make
    // more of itself than the bound; the record then keeps only its head.
    bool rest() {
        if (!doc_) return false;
        detail::read_record(doc_->root(), rec_, budget_, detail::Part::Rest);
        doc_.reset();  // its share of the budget is no longer needed
        if (!budget_.refused()) return true;
        detail::Table<R>::clear_rest(rec_, std::make_index_sequence<detail::Table<R>::N>{});
        return false;
    }
    // Past the bound: worth a line in the log.
    bool refused() const { return budget_.refused(); }
    R& record() { return rec_; }

private:
    Budget budget_;  // before the document, which charges it
    std::optional<Document> doc_;
    R rec_{};
};

// A request body of one large list, decoded as Staged decodes it but for that list: its elements
// stay the texts they are in the body (list_key names the list's field), read one at a time with
// element(). A large import then holds its body and a place in it per row, never a record per
// row. The decode bound still counts each element as a whole E, so a body is refused exactly when
// its list would be past the bound decoded whole; what one element makes is held only while it
// is read.
//
//   json::StagedList<importTarkReq, tark> in(req.body, "data");
//   if (!checkUserIfOnline(ctx, in.head().opuser, in.head().opuser_uuid)) return refuse();
//   if (!in.rest()) return refuse();  // past the decode bound
//   for (size_t i = 0; i < in.size(); ++i) { tark row; if (!in.element(i, row)) return refuse(); ... }
//
// The record's own list field stays empty.
template <class R, class E>
class StagedList {
public:
    StagedList(std::string_view text, std::string_view list_key, uint64_t bound = limits::kDecodeBound)
        : budget_(bound) {
        // Views into `text` and into members of this object are kept: neither may move.
        std::optional<std::string_view> checked = checked_text(text, mended_, budget_);
        if (!checked) return;
        const std::vector<Member> members = object_members(*checked);
        const size_t trimmed = checked->find_first_not_of(" \t\n\r");
        if (trimmed == std::string_view::npos || (*checked)[trimmed] != '{') return;
        // The document keeps one member per key, where the key first stood, with its last value.
        std::vector<const Member*> kept;
        std::unordered_map<std::string_view, size_t> at;
        for (const Member& m : members) {
            auto [it, fresh] = at.emplace(m.key, kept.size());
            if (fresh)
                kept.push_back(&m);
            else
                kept[it->second] = &m;
        }
        using Tb = detail::Table<R>;
        const int list_field = Tb::find(list_key);
        std::string others = "{";
        for (const Member* m : kept) {
            const int f = Tb::find(m->key);
            if (f < 0) continue;
            if (f == list_field) {
                // Null empties the list; a value of another type leaves it as it was.
                if (m->value == "null")
                    list_.reset();
                else if (m->value.front() == '[')
                    list_ = m->value;
                continue;
            }
            if (others.size() > 1) others += ',';
            others.append(m->key_text).append(":").append(m->value);
        }
        others += '}';
        others_ = std::move(others);
        doc_ = Document::parse(others_, budget_);
        if (doc_) detail::read_record(doc_->root(), rec_, budget_, detail::Part::Head);
        if (budget_.refused()) {
            rec_ = R{};
            doc_.reset();
        }
    }
    StagedList(const StagedList&) = delete;
    StagedList& operator=(const StagedList&) = delete;
    R& head() { return rec_; }
    // Finds the list's elements and decodes the record's other lists. False when the body is not a
    // JSON object or its list is past the bound; the record then keeps only its head.
    bool rest() {
        if (!doc_) return false;
        detail::read_record(doc_->root(), rec_, budget_, detail::Part::Rest);
        doc_.reset();
        if (list_ && !budget_.refused())
            array_elements(*list_, [&](std::string_view e) {
                if (elements_.size() == elements_.capacity() &&
                    !budget_.take(std::max<size_t>(elements_.capacity(), 16) * sizeof(std::string_view)))
                    return false;
                if (!budget_.take(sizeof(E))) return false;
                elements_.push_back(e);
                return true;
            });
        if (!budget_.refused()) return true;
        elements_ = {};
        detail::Table<R>::clear_rest(rec_, std::make_index_sequence<detail::Table<R>::N>{});
        return false;
    }
    bool refused() const { return budget_.refused(); }
    R& record() { return rec_; }
    size_t size() const { return elements_.size(); }
    // Element i decoded into `out`, a fresh E, as the list's decoding would have made it (an element
    // that is not an object stays empty). False when it alone would pass what the bound has left.
    bool element(size_t i, E& out) const {
        Budget b(budget_.left());
        out = E{};
        auto doc = Document::parse(elements_[i], b);
        if (doc && !doc->root().is_null()) detail::read_value(doc->root(), out, b);
        return !b.refused();
    }

private:
    Budget budget_;  // before what charges it
    std::string mended_;
    std::string others_;  // the object without its list: the head and any other field
    std::optional<Document> doc_;
    std::optional<std::string_view> list_;
    std::vector<std::string_view> elements_;
    R rec_{};
};

// Decodes `text` into `out` over what it already holds. Answers false when the text is not JSON
// or not an object (out is then untouched), or past the decode bound (out may then hold part of
// it).
template <class R>
bool decode_into(std::string_view text, R& out) {
    Budget budget;
    auto doc = Document::parse(text, budget);
    if (!doc) return false;
    Node root = doc->root();
    if (root.type() != Node::Type::Object) return false;
    detail::read_record(root, out, budget);
    return !budget.refused();
}

// The record of `text`; empty when decode_into answers false, so that a body past the bound fails
// the caller check like a body that is not JSON.
template <class R>
R decode(std::string_view text) {
    R r{};
    if (!decode_into(text, r)) return R{};
    return r;
}

namespace detail {
// What the last encoding of a V on this thread took, and an eighth more: a route's replies are
// much alike, so a page of rows is written into room made once rather than grown step by step.
template <class V>
inline thread_local size_t encode_room = 256;
}  // namespace detail

template <class V>
std::string encode(const V& v) {
    std::string out;
    out.reserve(detail::encode_room<V>);
    Writer w(out);
    detail::write_value(w, v);
    detail::encode_room<V> = std::clamp<size_t>(out.size() + out.size() / 8, 256, size_t{1} << 20);
    return out;
}

template <class V>
void encode_into(Writer& w, const V& v) {
    detail::write_value(w, v);
}

}  // namespace tark::json
