/*
 * Keeps login sessions in an in-memory table keyed by user name, and serves the login, heartbeat
 * and logout routes. A login reads the user's row, refuses a name whose session is still live,
 * checks the password, stores a newer hash when needed, and puts a fresh session under a new
 * random UUID. The heartbeat pushes a session's expiry forward under the entry's write lock. The
 * online checks copy a session under its read lock and compare its identifier and its seconds
 * since the last heartbeat. find releases the map lock before any entry lock is taken, so the two
 * locks are never held together.
 */
#include "core/sessions.h"
#include "core/handler.h"

#include <mutex>

#include <uuid/uuid.h>

#include "core/passwords.h"
#include "core/trace.h"
#include "platform/db/db.h"

namespace tark::core {

namespace {

struct LoginReq {
    std::string username;
    std::string password;
    TARK_JSON_FIELDS(json::F("username", &LoginReq::username), json::F("password", &LoginReq::password))
};

// r is 0 on success, 1 when the name is still logged in elsewhere and -1 otherwise. url is picked
// by department whatever the outcome.
struct LoginResp {
    int32_t r = 0;
    std::string uuid;
    int32_t roleid = 0;
    std::string url;
    int32_t did = 0;
    TARK_JSON_FIELDS(json::F("r", &LoginResp::r), json::F("uuid", &LoginResp::uuid),
                     json::F("roleid", &LoginResp::roleid), json::F("url", &LoginResp::url),
                     json::F("did", &LoginResp::did))
};

struct RefreshUserReq {
    std::string uuid;
    std::string username;
    TARK_JSON_FIELDS(json::F("uuid", &RefreshUserReq::uuid), json::F("username", &RefreshUserReq::username))
};

struct LoginOutReq {
    std::string username;
    TARK_JSON_FIELDS(json::F("username", &LoginOutReq::username))
};

// The session's identifier, last refresh and role, copied under the entry's read lock.
struct Snapshot {
    std::string uuid;
    Clock::mono_time refresh;
    // The online checks ignore this; only the login compares it with the clock.
    Clock::mono_time expire;
    int32_t role;
};

// Copies the session so the checks below run with no lock held. It is nullopt when the name has no
// session.
std::optional<Snapshot> snapshot(const Context& ctx, const std::string& username) {
    auto s = ctx.sessions->find(username);  // map lock taken and released inside
    if (!s) return std::nullopt;
    std::shared_lock lk(s->lck);
    return Snapshot{s->Uuid, s->RefreshTime, s->ExpireTime, s->UserRole};
}

// This allows one second more than the login does. For example, with refreshSpan 5, a heartbeat
// 6.9 s ago truncates to 6, and 6 <= 6 means online; at 7.0 s the value is 7 and the check fails.
// Expiry is not checked here.
bool online(const Context& ctx, const Snapshot& s, const std::string& uuid) {
    return s.uuid == uuid && whole_seconds_since(*ctx.clock, s.refresh) <= refreshSpan + 1;
}

using db::Echo;

// Both user reads select the same six columns first, in the order scan_user reads them. Neither
// is shown: they run for the login, the menu and the task handlers, whose lines are their own.
constexpr db::Query kUserByName{
    "getUserInfo",
    "select [username],[password],[role_name],[role_id],[department],[department_id] from [user] where [username]=?",
    Echo::Silent};
// The seventh column, state, is read by get_all_user only.
constexpr db::Query kAllUsers{
    "get_all_user",
    "select [username],[password],[role_name],[role_id],[department],[department_id],[state] from [user] ",
    Echo::Silent};
// Replaces a password kept in the clear by its hash, unless it changed meanwhile.
constexpr db::Query kRehash{"Login", "update [user] set [password]=? where [username]=? and [password]=?",
                            Echo::Silent};

// A ScanError on any column leaves `u` filled up to that column.
void scan_user(db::Rows& rows, useInfo& u) {
    u.Username = rows.text(0);
    u.Password = rows.text(1);
    u.RoleName = rows.text(2);
    u.RoleId = rows.i32(3);
    u.Department = rows.text(4);
    u.DepartmentId = rows.i32(5);
}

}  // namespace

SessionTable::SessionTable() { prepare_no_account_hash(); }

// It returns the shared pointer, so the entry outlives the map lock even if put replaces it
// meanwhile.
std::shared_ptr<VornUserStat> SessionTable::find(const std::string& username) const {
    std::shared_lock lk(vornUserStatMaplck);
    auto it = vornUserStatMap.find(username);
    return it == vornUserStatMap.end() ? nullptr : it->second;
}

// This replaces any earlier session of the name. Holders of the old pointer keep that entry, but
// later finds see only the new one.
void SessionTable::put(const std::string& username, std::shared_ptr<VornUserStat> s) {
    std::unique_lock lk(vornUserStatMaplck);
    vornUserStatMap[username] = std::move(s);
}

// For example, 6.9 s becomes 6.
int64_t whole_seconds_since(const Clock& clock, Clock::mono_time refresh) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.steady() - refresh).count();
}

bool checkUserIfOnline(const Context& ctx, const std::string& username, const std::string& uuid) {
    auto s = snapshot(ctx, username);
    return s && online(ctx, *s, uuid);
}

// It also requires the stored role to be 1.
bool checkIsSysUserOnline(const Context& ctx, const std::string& username, const std::string& uuid) {
    auto s = snapshot(ctx, username);
    return s && online(ctx, *s, uuid) && s->role == 1;
}

Outcome getUserInfo(const Context& ctx, const std::string& username, useInfo& u) {
    u = {};
    std::optional<std::string> last_error;
    try {
        auto rows = ctx.db->query(kUserByName, {username});
        while (rows.next()) {
            try {
                scan_user(rows, u);  // every row fills the same record: the last one wins
                // A later row that reads cleanly clears an earlier row's scan error, so only a
                // failure on the last row makes the call fail.
                last_error.reset();
            } catch (const db::ScanError& e) {
                ctx.log->info(std::string("Query Error ") + e.what());
                last_error = e.what();
            }
        }
    } catch (const db::Error& e) {
        ctx.log->info(std::string("getUserInfo Query Error ") + e.what());
        // Rows read before the error may have filled `u`, so it is emptied again.
        u = {};
        return Outcome::failed(-1, e.what());
    }
    if (last_error) return Outcome::failed(-1, std::move(*last_error));
    return Outcome::done();
}

Outcome get_all_user(const Context& ctx, std::vector<useInfo>& users) {
    users.clear();
    try {
        auto rows = ctx.db->query(kAllUsers);
        while (rows.next()) {
            try {
                useInfo u;
                scan_user(rows, u);
                u.State = rows.text(6);
                users.push_back(std::move(u));
            } catch (const db::ScanError& e) {
                ctx.log->info(std::string("get_all_user scan Error ") + e.what());
            }
        }
    } catch (const db::Error& e) {
        ctx.log->info(std::string("get_all_user Query Error ") + e.what());
        // It empties the rows gathered before the failure.
        users.clear();
        return Outcome::failed(-1, e.what());
    }
    return Outcome::done();
}

std::string getUuid() {
    uuid_t id;
    uuid_generate_random(id);  // from the kernel's random source
    // This holds the 36 characters of the canonical form plus the terminating NUL.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

namespace {

void log_in(Context& ctx, const LoginReq& q, LoginResp& resp) {
    useInfo user;
    const Outcome found = getUserInfo(ctx, q.username, user);
    // This is set before the failure check, from whatever was read; an empty record has department
    // 0 and gets main.html.
    resp.url = user.DepartmentId == 9 ? "main1.html" : "main.html";
    if (!found.ok()) {
        resp.r = -1;
        ctx.log->error("login::getUserInfo err: " + found.message.value_or(""));
        return;
    }
    // A session counts as live only if it has not expired and its last heartbeat is at most
    // refreshSpan whole seconds old. That is one second less than checkUserIfOnline accepts.
    if (auto live = snapshot(ctx, q.username);
        live && ctx.clock->steady() < live->expire && whole_seconds_since(*ctx.clock, live->refresh) <= refreshSpan) {
        resp.r = 1;  // still logged in elsewhere; the password is not looked at
        return;
    }
    std::string uuid = getUuid();
    PasswordCheck pc;
    // An unknown name still costs a hash check against the prepared hash. Its result is discarded
    // and pc keeps its default.
    if (!user.Username.empty())
        pc = verify_password(user.Password, q.password);
    else
        verify_no_account(q.password);
    if (!pc.ok) {
        resp.r = -1;
        return;
    }
    // The update matches the stored value, so a password changed since it was read is not
    // overwritten. A failed update is only logged, and the login still succeeds.
    if (pc.needs_rehash) {
        try {
            ctx.db->exec(kRehash, {hash_password(q.password), q.username, user.Password});
        } catch (const std::exception& e) {
            ctx.log->error(std::string("Login rehash err: ") + e.what());
        }
    }
    resp.r = 0;
    resp.roleid = user.RoleId;
    resp.did = user.DepartmentId;
    resp.uuid = uuid;
    // The new session replaces any older one of the name, whose identifier then stops passing the
    // checks.
    auto s = std::make_shared<VornUserStat>();
    s->Username = q.username;
    s->Uuid = uuid;
    s->RefreshTime = ctx.clock->steady();
    s->ExpireTime = s->RefreshTime + ExpireTimeSpan;
    s->UserRole = user.RoleId;
    ctx.sessions->put(q.username, std::move(s));
}

// Done when the session of the name and identifier had not expired and now lives on.
Outcome refresh_session(Context& ctx, const RefreshUserReq& q) {
    // The write lock is held across the comparison and both stores, so a concurrent snapshot sees
    // either the old pair of times or the new pair. An expired session fails even with the right
    // identifier and stays in the table.
    auto s = ctx.sessions->find(q.username);
    if (!s) return Outcome::failed();
    std::unique_lock lk(s->lck);
    auto now = ctx.clock->steady();
    if (q.uuid != s->Uuid || now >= s->ExpireTime) return Outcome::failed();
    s->RefreshTime = now;
    s->ExpireTime = now + ExpireTimeSpan;
    return Outcome::done();
}

// The session stays; it goes offline once the client stops its heartbeat.
Outcome log_out(Context&, const LoginOutReq&) { return Outcome::done(); }

}  // namespace

// The login, the heartbeat and the logout name no caller: each keeps its own form.
void Login(Context& ctx, const http::Request& req, http::Response& res) {
    serve(ctx, req, res, {"Login", TraceTo::Console}, log_in);
}

// The heartbeat writes no begin or end line.
void refreshUser(Context& ctx, const http::Request& req, http::Response& res) {
    // The route decodes and answers itself, giving the code of the outcome as its r.
    auto q = json::decode<RefreshUserReq>(req.body);
    res.body = json::encode(CommonResp{refresh_session(ctx, q).code});
}

void LoginOut(Context& ctx, const http::Request& req, http::Response& res) {
    serve<CommonResp>(ctx, req, res, {"LoginOut", TraceTo::Console}, log_out);
}

}  // namespace tark::core
