#pragma once
// Prepared statements kept per connection by their text, so that a statement run again on the same
// connection, row after row of a bulk request or request after request, skips the prepare.
// Generic over the handle so that the keeping rule can be checked without a driver.
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tark::db::detail {

template <class H>
class StatementCache {
public:
    explicit StatementCache(size_t capacity) : cap_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // An idle handle of `sql`, taken out of the cache; when there is none, prepare(sql) makes one.
    // A handle is out while its statement runs, so two open result sets of one text on one
    // connection each get their own.
    template <class Prepare>
    H take(std::string_view sql, Prepare&& prepare) {
        auto it = index_.find(sql);
        if (it == index_.end()) {
            ++prepared_;
            return prepare(sql);
        }
        auto entry = it->second;
        index_.erase(it);
        H h = std::move(entry->handle);
        lru_.erase(entry);
        return h;
    }

    // Keeps a handle whose statement ended cleanly. Beyond the capacity the least recently used
    // handle is dropped (freed by its destructor). A handle whose statement failed is never given
    // back: the driver may have left it in any state.
    void give_back(std::string sql, H h) {
        if (cap_ == 0) return;
        lru_.push_front(Entry{std::move(sql), std::move(h)});
        index_.emplace(std::string_view(lru_.front().sql), lru_.begin());
        if (lru_.size() > cap_) {
            auto last = std::prev(lru_.end());
            auto [lo, hi] = index_.equal_range(std::string_view(last->sql));
            for (auto i = lo; i != hi; ++i)
                if (i->second == last) {
                    index_.erase(i);
                    break;
                }
            lru_.pop_back();
        }
    }

    void clear() {
        index_.clear();
        lru_.clear();
    }
    size_t size() const { return lru_.size(); }
    // How many handles prepare() made: what the cache did not save.
    size_t prepared() const { return prepared_; }

private:
    struct Entry {
        std::string sql;
        H handle;
    };
    size_t cap_;
    size_t prepared_ = 0;
    std::list<Entry> lru_;  // most recently given back first; nodes never move, so keys stay valid
    std::unordered_multimap<std::string_view, typename std::list<Entry>::iterator> index_;
};

}  // namespace tark::db::detail
