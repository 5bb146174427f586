// Login, heartbeat, logout and the caller checks, driven on the test clock.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/passwords.h"
#include "core/sessions.h"
#include "support/accounts.h"
#include "support/json_view.h"

using namespace tark;
using namespace tark::test;
using namespace std::chrono;

namespace {

// Drives login, heartbeat and logout through the HTTP routes of a fresh TestApp whose clock each
// test moves by hand, then asks checkUserIfOnline and checkIsSysUserOnline about the caller. A
// login answers r, a version-4 uuid and the account's role, department and start page, and a
// heartbeat renews a session by name and uuid. The timings pinned here are a 7 s online window
// after a login or renewal, a second login refused with r=1 while the first is under 6 s old, and
// ExpireTimeSpan after which a heartbeat no longer renews.
struct Sessions : ::testing::Test {
    TestApp app;
    core::Context& ctx() { return app.app().context(); }

    // Names and passwords are pasted into the JSON unescaped, so they must hold no quote or
    // backslash; every value these tests pass holds none.
    HttpReply login_raw(const std::string& user, const std::string& pw) {
        return app.post("/ptark/login", R"({"username":")" + user + R"(","password":")" + pw + R"("})");
    }
    // Returns the reply's r: 0 when the session was renewed, -1 when it was refused.
    int64_t heartbeat(const std::string& user, const std::string& uuid) {
        return J(app.post("/ptark/refreshUser", R"({"username":")" + user + R"(","uuid":")" + uuid + R"("})").body)["r"]
            .num();
    }
    bool online(const Caller& c) { return core::checkUserIfOnline(ctx(), c.user, c.uuid); }
};

// The rows run in order against one app: the fifth logs qa in, so the sixth and seventh meet a
// live session and get r=1 whether the password is right or not.
TEST_F(Sessions, LoginOutcomes) {
    add_user_row(app, {.username = "qa", .department = "质量检验", .department_id = 9});
    add_user_row(app,
                 {.username = "boss", .role_name = "管理员", .role_id = 1, .department = "交付", .department_id = 4});
    struct Case {
        const char* user;
        const char* pw;
        int r;
        int roleid, did;
        const char* url;
    };
    // Refused rows expect zero ids and still the account's start page: qa gets main1.html even
    // with a wrong password, while an unknown name gets main.html. "PW" failing where "pw" passes
    // shows the compare is case-sensitive.
    const Case cases[] = {
        {"nobody", "", -1, 0, 0, "main.html"},
        {"qa", "wrong", -1, 0, 0, "main1.html"},
        {"boss", "PW", -1, 0, 0, "main.html"},
        {"boss", "pw", 0, 1, 4, "main.html"},
        {"qa", "pw", 0, 2, 9, "main1.html"},
        {"qa", "pw", 1, 0, 0, "main1.html"},  // live session: refused whatever the password
        {"qa", "nope", 1, 0, 0, "main1.html"},
    };
    for (const auto& c : cases) {
        auto j = J(login_raw(c.user, c.pw).body);
        // The keys and their order are the same for refusals and successes.
        EXPECT_EQ(j.keys(), "r,uuid,roleid,url,did");
        EXPECT_EQ(j["r"].num(), c.r) << c.user << "/" << c.pw;
        EXPECT_EQ(j["roleid"].num(), c.roleid) << c.user;
        EXPECT_EQ(j["did"].num(), c.did) << c.user;
        EXPECT_EQ(j["url"].str(), c.url) << c.user;
        if (c.r == 0)
            EXPECT_TRUE(std::regex_match(
                j["uuid"].str(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        else
            EXPECT_EQ(j["uuid"].str(), "");
    }
}

// Online holds at 6 900 ms and not at 7 000 ms, so the 7 s bound is excluded; the name and the
// uuid must both match.
TEST_F(Sessions, CheckWindowEndsAtSevenWholeSeconds) {
    auto c = member(app, "w");
    app.clock().advance(milliseconds(6900));
    EXPECT_TRUE(online(c));
    EXPECT_FALSE(core::checkUserIfOnline(ctx(), c.user, c.uuid + "x"));
    EXPECT_FALSE(core::checkUserIfOnline(ctx(), "other", c.uuid));
    app.clock().advance(milliseconds(100));
    EXPECT_FALSE(online(c));
}

// At 5 900 ms a new login is refused with r=1; from 6 000 ms it succeeds although the first
// session still counts as online, and the new uuid ends the old one at once.
TEST_F(Sessions, LoginRefusedWhileLiveThenReplaces) {
    auto first = member(app, "w");
    app.clock().advance(milliseconds(5900));
    EXPECT_EQ(J(login_raw("w", "pw").body)["r"].num(), 1);
    app.clock().advance(milliseconds(100));  // 6.0 s: no longer live, though still online
    EXPECT_TRUE(online(first));
    auto second = login(app, "w");
    EXPECT_NE(second.uuid, first.uuid);
    EXPECT_FALSE(online(first));
    EXPECT_TRUE(online(second));
}

// A heartbeat with a wrong uuid or an unknown name returns -1 and moves no window, so the session
// still ends 7 s after its login.
TEST_F(Sessions, HeartbeatRenewsUnexpiredSessionsOnly) {
    auto c = member(app, "w");
    app.clock().advance(seconds(3));
    EXPECT_EQ(heartbeat("w", "not-the-uuid"), -1);
    EXPECT_EQ(heartbeat("ghost", c.uuid), -1);
    app.clock().advance(milliseconds(3900));  // 6.9 s after login: the wrong heartbeat renewed nothing
    EXPECT_TRUE(online(c));
    app.clock().advance(milliseconds(100));
    EXPECT_FALSE(online(c));

    // Logout answers 0 but leaves the uuid renewable: an hour later its heartbeat returns 0 and
    // the caller is online again.
    EXPECT_EQ(J(app.post("/ptark/loginOut", R"({"username":"w"})").body)["r"].num(), 0);
    app.clock().advance(hours(1));
    EXPECT_EQ(heartbeat("w", c.uuid), 0);  // offline after logout, renewed by its heartbeat
    EXPECT_TRUE(online(c));

    // After ExpireTimeSpan with no renewal the heartbeat is refused and the session stays offline.
    app.clock().advance(core::ExpireTimeSpan);
    EXPECT_EQ(heartbeat("w", c.uuid), -1);
    EXPECT_FALSE(online(c));
    login(app, "w");  // an expired session does not block a login
}

// Moving the wall clock 13 h ahead changes neither the online check nor the heartbeat, so session
// age does not follow the time set_wall changes.
TEST_F(Sessions, ExpiryIgnoresWallClockChanges) {
    auto c = member(app, "w");
    app.clock().set_wall(app.clock().now() + hours(13));
    EXPECT_TRUE(online(c));
    EXPECT_EQ(heartbeat("w", c.uuid), 0);
}

// checkIsSysUserOnline answers from the role read at login: editing role_id leaves the admin
// session a system user until a new login, 7 s later, reads role 2, which is online but not a
// system user.
TEST_F(Sessions, RoleIsTheOneReadAtLogin) {
    auto a = admin(app);
    EXPECT_TRUE(core::checkIsSysUserOnline(ctx(), a.user, a.uuid));
    app.db().exec("update [user] set [role_id]=2 where [username]='admin'");
    EXPECT_TRUE(core::checkIsSysUserOnline(ctx(), a.user, a.uuid));
    app.clock().advance(seconds(7));
    auto again = login(app, "admin");
    EXPECT_FALSE(core::checkIsSysUserOnline(ctx(), again.user, again.uuid));
    EXPECT_TRUE(core::checkUserIfOnline(ctx(), again.user, again.uuid));

    auto m = member(app, "w");
    EXPECT_FALSE(core::checkIsSysUserOnline(ctx(), m.user, m.uuid));
}

// With two rows of one name getUserInfo keeps the last row read; Userid and State stay at their
// defaults because the lookup selects neither ID nor state.
TEST_F(Sessions, LastRowOfOneNameWins) {
    add_user_row(app, {.username = "twin", .role_id = 2, .department = "生产", .department_id = 1});
    add_user_row(app, {.username = "twin", .role_id = 3, .department = "质检", .department_id = 2});
    core::useInfo u;
    EXPECT_TRUE(core::getUserInfo(ctx(), "twin", u).ok());
    EXPECT_EQ(u.RoleId, 3);
    EXPECT_EQ(u.Department, "质检");
    EXPECT_EQ(u.Userid, 0);
    EXPECT_EQ(u.State, "");
}

// A NULL role_id makes the row unreadable: the login answers -1 and the log holds the query error
// at [I] and the getUserInfo error at [E].
TEST_F(Sessions, UnreadableRowFailsTheLogin) {
    app.db().exec(
        "insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state]) "
        "values ('broken','pw','x',NULL,'生产',1,'状态1')");
    auto j = J(login_raw("broken", "pw").body);
    EXPECT_EQ(j["r"].num(), -1);
    EXPECT_NE(app.log_text().find("[I] Query Error"), std::string::npos);
    EXPECT_NE(app.log_text().find("[E] login::getUserInfo err:"), std::string::npos);
}

// A password stored in the clear must match exactly ("secre" fails); the first good login rewrites
// it as a hash, and the login after the 7 s window passes against that hash.
TEST_F(Sessions, ClearPasswordFromBeforeIsHashedAtFirstLogin) {
    app.db().exec(
        "insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state]) "
        "values ('old','secret','管理员',1,'生产',1,'状态1')");
    EXPECT_EQ(J(login_raw("old", "secre").body)["r"].num(), -1);
    auto c = login(app, "old", "secret");
    auto rows = app.db().query("select [password] from [user] where [username]='old'");
    ASSERT_TRUE(rows.next());
    std::string stored = rows.text(0);
    EXPECT_TRUE(core::is_password_hash(stored));
    EXPECT_TRUE(core::verify_password(stored, "secret").ok);
    app.clock().advance(seconds(7));
    login(app, "old", "secret");
}

// A name without an account runs one hash check, as a wrong password of a real account does, so
// the answer's time does not tell names apart; accounts kept in the clear run one as well.
TEST_F(Sessions, EveryRefusedPasswordRunsOneHashCheck) {
    add_user_row(app, {.username = "known"});
    app.db().exec(
        "insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state]) "
        "values ('clear','secret','普通',2,'生产',1,'状态1')");
    // Unknown, known, clear-text and empty names each add exactly one to the hash-check counter.
    for (const char* user : {"unknown", "known", "clear", ""}) {
        const uint64_t before = core::hash_checks_run();
        EXPECT_EQ(J(login_raw(user, "wrong").body)["r"].num(), -1) << user;
        EXPECT_EQ(core::hash_checks_run() - before, 1u) << user;
    }
}

// Bodies that do not parse get r=-1 from login and refreshUser, while loginOut answers exactly
// {"r":0} even to an empty body.
TEST_F(Sessions, BodiesThatAreNotJson) {
    EXPECT_EQ(J(app.post("/ptark/login", "not json").body)["r"].num(), -1);
    EXPECT_EQ(J(app.post("/ptark/refreshUser", "{").body)["r"].num(), -1);
    EXPECT_EQ(app.post("/ptark/loginOut", "").body, R"({"r":0})");
}

// After a failed login and a heartbeat, neither the session's uuid nor the mistyped password may
// appear in the log.
TEST_F(Sessions, NoSecretReachesTheLog) {
    auto c = member(app, "w");
    login_raw("w", "pw-typed-wrong");
    heartbeat("w", c.uuid);
    auto log = app.log_text();
    EXPECT_EQ(log.find(c.uuid), std::string::npos);
    EXPECT_EQ(log.find("pw-typed-wrong"), std::string::npos);
}

// Each of 1000 ids must match the version-4 form with a variant digit from 8 to b, and a set of
// size 1000 shows none repeats.
TEST(SessionIds, AreDistinctVersion4Uuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = core::getUuid();
        ASSERT_TRUE(
            std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
