/*
 * Maps each Caller value to its session check. Of the three checks, only OnlineLogged logs its
 * refusal, at information level, with the user's name.
 */
#include "core/handler.h"

#include "core/sessions.h"
#include "platform/log.h"

namespace tark::core {

bool caller_passes(const Context& ctx, Caller check, const std::string& user, const std::string& uuid) {
    switch (check) {
        case Caller::Anyone:
            return true;
        case Caller::Online:
            return checkUserIfOnline(ctx, user, uuid);
        case Caller::OnlineLogged:
            if (checkUserIfOnline(ctx, user, uuid)) return true;
            ctx.log->info("用户" + shown_text(user) + "不在线");
            return false;
        case Caller::SysUser:
            return checkIsSysUserOnline(ctx, user, uuid);
    }
    // This is reached only for a value outside the enum, which is refused.
    return false;
}

}  // namespace tark::core
