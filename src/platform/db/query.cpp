/*
 * Prints a Query's text on the console unless it is marked Silent.
 */
#include "platform/db/query.h"

#include "platform/log.h"

namespace tark::db {

void echo(const Query& q) {
    if (q.shown()) console(q.text);
}

}  // namespace tark::db
