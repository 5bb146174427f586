#pragma once
// The one form of a JSON handler: its begin line, the request decoded, the caller checked, the area
// function called, the reply encoded, its end line. A handler names its trace, its caller check and
// its area function, and nothing else:
//
//   void task_transfer(Context& ctx, const http::Request& req, http::Response& res) {
//       serve<task_transfer_Resp>(ctx, req, res, {"task_transfer", TraceTo::Console, Caller::OnlineLogged},
//                                 transfer);
//   }
//
// The area function takes the decoded request and either fills the reply record
// (`void f(Context&, const Req&, Resp&)`) or answers an Outcome, which sets the reply's `r` and,
// when it carries a message, its `err_text` (`Outcome f(Context&, const Req&)`, or with the reply
// as well). A caller who fails the check gets the refusal: the empty reply, with `r` -1 where the
// reply has one. A route whose rule checks its caller in another order, or refuses in another way,
// passes Caller::Anyone and checks in its area function.
#include <string>
#include <type_traits>

#include "core/bulk_request.h"
#include "core/context.h"
#include "core/outcome.h"
#include "core/trace.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::core {

enum class Caller {
    Anyone,        // not checked here
    Online,        // checkUserIfOnline; a refusal is silent
    OnlineLogged,  // checkUserIfOnline; a refusal logs "用户<name>不在线" at information level
    SysUser,       // checkIsSysUserOnline, an administrator; a refusal is silent
};

// How the body becomes the request record.
enum class Decode {
    Whole,       // at once
    CallerFirst  // the scalar fields, the caller checked on them, then the lists (core/bulk_request.h)
};

struct Handler {
    const char* name;
    TraceTo trace;
    Caller caller = Caller::Anyone;
    Decode decode = Decode::Whole;
};

// Whether the caller named by `user` and `uuid` passes `check`, the refusal reported as it says.
bool caller_passes(const Context& ctx, Caller check, const std::string& user, const std::string& uuid);

// The reply of a refused caller.
template <class Resp>
void refuse(Resp& resp) {
    if constexpr (requires { resp.r; }) resp.r = -1;
}

// Sets an Outcome into the reply record.
template <class Resp>
void apply(const Outcome& o, Resp& resp) {
    resp.r = o.code;
    if constexpr (requires { resp.err_text; })
        if (o.message) resp.err_text = *o.message;
}

namespace detail {

template <class Req>
bool caller_of(const Context& ctx, Caller check, const Req& q) {
    if (check == Caller::Anyone) return true;
    if constexpr (requires {
                      q.opuser;
                      q.opuser_uuid;
                  })
        return caller_passes(ctx, check, q.opuser, q.opuser_uuid);
    else
        return false;  // a request that names no caller is served only unchecked
}

// Decodes the body into `q` and checks its caller; false when the request is refused.
template <class Req>
bool admit(Context& ctx, const http::Request& req, const Handler& h, Req& q) {
    if (h.decode == Decode::Whole) {
        q = json::decode<Req>(req.body);
        return caller_of(ctx, h.caller, q);
    }
    json::Staged<Req> in(req.body);
    const bool ok = decode_for_caller(ctx, h.name, in, [&](const Req& head) { return caller_of(ctx, h.caller, head); });
    q = std::move(in.record());
    return ok;
}

}  // namespace detail

namespace detail {

// The course both forms share: begin line, decode and caller check, `call(q, resp)` for an admitted
// request or the refusal, the reply, end line.
template <class Req, class Resp, class Call>
void serve_with(Context& ctx, const http::Request& req, http::Response& res, const Handler& h, Call call) {
    Trace t(ctx, h.name, h.trace);
    Req q{};
    Resp resp{};
    if (admit(ctx, req, h, q))
        call(q, resp);
    else
        refuse(resp);
    res.body = json::encode(resp);
}

}  // namespace detail

// The area function fills the reply, or answers an Outcome and may fill the reply besides.
template <class Req, class Resp, class C, class R>
void serve(Context& ctx, const http::Request& req, http::Response& res, const Handler& h,
           R (*call)(C&, const Req&, Resp&)) {
    detail::serve_with<Req, Resp>(ctx, req, res, h, [&](const Req& q, Resp& resp) {
        if constexpr (std::is_same_v<R, Outcome>)
            apply(call(ctx, q, resp), resp);
        else
            call(ctx, q, resp);
    });
}

// The area function answers an Outcome only: serve<Resp>(...).
template <class Resp, class Req, class C>
void serve(Context& ctx, const http::Request& req, http::Response& res, const Handler& h,
           Outcome (*call)(C&, const Req&)) {
    detail::serve_with<Req, Resp>(ctx, req, res, h, [&](const Req& q, Resp& resp) { apply(call(ctx, q), resp); });
}

}  // namespace tark::core
