#pragma once
// Stored passwords are Argon2id hashes; a value that is not such a hash is an account from before
// hashing and is compared in constant time, then replaced by its hash at the next good login.
#include <string>
#include <string_view>

namespace tark {

// Throws std::runtime_error when hashing fails (out of memory).
std::string hash_password(std::string_view plain);
bool is_password_hash(std::string_view stored);

struct PasswordCheck {
    bool ok = false;
    bool needs_rehash = false;  // the stored value was kept in the clear
};
PasswordCheck verify_password(std::string_view stored, std::string_view plain);

}  // namespace tark
