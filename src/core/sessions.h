#pragma once
// Login sessions, held in memory only, and the two caller checks every handler uses.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/outcome.h"
#include "core/users_info.h"
#include "platform/http/http.h"

namespace tark::core {

// The heartbeat window and the lifetime of a session between heartbeats.
inline constexpr int64_t refreshSpan = 5;
inline constexpr std::chrono::hours ExpireTimeSpan{12};

// One login session.
struct VornUserStat {
    std::string Uuid;
    std::string Username;
    int32_t State = 0;
    Clock::mono_time RefreshTime{};  // monotonic, so a change of the wall clock has no effect
    Clock::mono_time ExpireTime{};
    int32_t UserRole = 0;
    mutable std::shared_mutex lck;
};

// vornUserStatMap with its lock. A thread never holds the map's lock and an entry's lock at once.
class SessionTable {
public:
    // Also makes, once per process, the hash that a login naming no account is checked against,
    // so that no login pays for making it.
    SessionTable();
    std::shared_ptr<VornUserStat> find(const std::string& username) const;
    void put(const std::string& username, std::shared_ptr<VornUserStat> s);

private:
    mutable std::shared_mutex vornUserStatMaplck;
    std::unordered_map<std::string, std::shared_ptr<VornUserStat>> vornUserStatMap;
};

// Whole seconds since `refresh` on the monotonic clock, fraction dropped.
int64_t whole_seconds_since(const Clock& clock, Clock::mono_time refresh);

bool checkUserIfOnline(const Context& ctx, const std::string& username, const std::string& uuid);
bool checkIsSysUserOnline(const Context& ctx, const std::string& username, const std::string& uuid);

// The user's name, password, role and department as read from `user` into `u`; the last row read
// wins. Fails with the error as its message when the query failed (`u` then empty) or the last row
// could not be read (`u` as far as it was read).
Outcome getUserInfo(const Context& ctx, const std::string& username, useInfo& u);
// Every row of `user` that could be read, with its state, into `users`. Fails with the error as its
// message when the query failed (`users` then empty); a row that cannot be read is logged and left
// out.
Outcome get_all_user(const Context& ctx, std::vector<useInfo>& users);

// A new random version-4 UUID, canonical lower-case form.
std::string getUuid();

void Login(Context& ctx, const http::Request& req, http::Response& res);
void refreshUser(Context& ctx, const http::Request& req, http::Response& res);
void LoginOut(Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::core
