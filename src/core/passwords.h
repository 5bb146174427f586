#pragma once
// Stored passwords are Argon2id hashes; a value that is not such a hash is an account from before
// hashing and is compared in constant time, then replaced by its hash at the next good login.
#include <string>
#include <string_view>

namespace tark::core {

// Throws std::runtime_error when hashing fails (out of memory).
std::string hash_password(std::string_view plain);
bool is_password_hash(std::string_view stored);

struct PasswordCheck {
    bool ok = false;
    bool needs_rehash = false;  // the stored value was kept in the clear
};
PasswordCheck verify_password(std::string_view stored, std::string_view plain);

// For a login whose name has no account: checks `plain` against the hash of a random password,
// made once per process with the limits real hashes have, so that the answer takes as long as a
// wrong password does and does not tell which names exist. Never matches.
void verify_no_account(std::string_view plain);
// Makes that hash now, at start, so that no login pays for it.
void prepare_no_account_hash();
// How many Argon2id checks this process has run.
uint64_t hash_checks_run();

}  // namespace tark::core
