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
// Encoding: keys in declared order; a std::vector that is empty is written as null; a
// std::optional<std::vector> is null only when absent, so an empty one is written as [].
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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
concept IsRecord = requires { T::json_fields(); };

template <class T> struct is_vector : std::false_type {};
template <class E, class A> struct is_vector<std::vector<E, A>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class E> struct is_optional<std::optional<E>> : std::true_type {};

namespace detail {

bool key_matches_folded(std::string_view a, std::string_view b);

template <class V>
bool read_value(Node n, V& out);

template <class R>
void read_record(Node obj, R& out);

template <class V>
bool read_value(Node n, V& out) {
    using T = Node::Type;
    if constexpr (std::is_same_v<V, std::string>) {
        if (n.type() != T::String) return false;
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
        out.text = n.to_json();
        return true;
    } else if constexpr (is_vector<V>::value) {
        if (n.type() != T::Array) return false;
        V list;
        list.resize(n.size());
        for (size_t i = 0; i < n.size(); ++i) {
            Node e = n.at(i);
            if (!e.is_null()) read_value(e, list[i]);  // a wrong element stays empty, the rest go on
        }
        out = std::move(list);
        return true;
    } else if constexpr (is_optional<V>::value) {
        typename V::value_type v{};
        if (!read_value(n, v)) return false;
        out = std::move(v);
        return true;
    } else if constexpr (IsRecord<V>) {
        if (n.type() != T::Object) return false;
        read_record(n, out);
        return true;
    } else {
        static_assert(sizeof(V) == 0, "unsupported JSON field type");
    }
}

template <class V>
void read_field(Node n, V& out) {
    if (n.is_null()) {
        // Null empties a list (and an optional) and leaves everything else as it was.
        if constexpr (is_vector<V>::value) out.clear();
        else if constexpr (is_optional<V>::value) out.reset();
        return;
    }
    read_value(n, out);
}

template <class R>
struct Table {
    static constexpr auto fields = R::json_fields();
    static constexpr size_t N = std::tuple_size_v<decltype(fields)>;
    using Setter = void (*)(R&, Node);

    template <size_t I>
    static void set(R& r, Node n) {
        read_field(n, r.*(std::get<I>(fields).member));
    }
    template <size_t... I>
    static constexpr std::array<Setter, N> make_setters(std::index_sequence<I...>) {
        return {&set<I>...};
    }
    template <size_t... I>
    static constexpr std::array<std::string_view, N> make_keys(std::index_sequence<I...>) {
        return {std::get<I>(fields).key...};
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
void read_record(Node obj, R& out) {
    using Tb = Table<R>;
    for (size_t i = 0; i < obj.size(); ++i) {
        int f = Tb::find(obj.key_at(i));
        if (f >= 0) Tb::setters[static_cast<size_t>(f)](out, obj.value_at(i));
    }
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
        if (v.text.empty()) w.null();
        else w.raw(v.text);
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

// Decodes `text` into `out` over what it already holds. Answers false when the text is not JSON
// (out is then untouched) or not an object (likewise).
template <class R>
bool decode_into(std::string_view text, R& out) {
    auto doc = Document::parse(text);
    if (!doc) return false;
    Node root = doc->root();
    if (root.type() != Node::Type::Object) return false;
    detail::read_record(root, out);
    return true;
}

template <class R>
R decode(std::string_view text) {
    R r{};
    decode_into(text, r);
    return r;
}

template <class V>
std::string encode(const V& v) {
    std::string out;
    out.reserve(256);
    Writer w(out);
    detail::write_value(w, v);
    return out;
}

template <class V>
void encode_into(Writer& w, const V& v) {
    detail::write_value(w, v);
}

}  // namespace tark::json
