#include "core/passwords.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include <sodium.h>

#include "platform/cpu.h"
#include "platform/http/http.h"

namespace tark::core {

namespace {
// Each hash or check takes about 64 MiB for a moment: a flood of logins must not multiply that by
// every worker thread.
std::counting_semaphore<>& hashing_slots() {
    static std::counting_semaphore<> slots(std::max(2u, usable_cores()));
    return slots;
}

struct HashingSlot {
    HashingSlot() {
        // A hash takes a tenth of a second or more: another worker may serve requests meanwhile.
        http::leave_worker_turn();
        hashing_slots().acquire();
    }
    ~HashingSlot() { hashing_slots().release(); }
};

std::atomic<uint64_t> checks_run{0};

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    });
}
bool verify_hash(const std::string& hash, std::string_view plain) {
    HashingSlot slot;
    checks_run.fetch_add(1, std::memory_order_relaxed);
    return crypto_pwhash_str_verify(hash.c_str(), plain.data(), plain.size()) == 0;
}

const std::string& no_account_hash() {
    static const std::string hash = [] {
        ensure_sodium();
        unsigned char secret[32];
        randombytes_buf(secret, sizeof secret);
        return hash_password(std::string_view(reinterpret_cast<const char*>(secret), sizeof secret));
    }();
    return hash;
}
}  // namespace

std::string hash_password(std::string_view plain) {
    ensure_sodium();
    char out[crypto_pwhash_STRBYTES];
    HashingSlot slot;
    // Interactive limits keep a login well under a second while still costing an attacker.
    if (crypto_pwhash_str(out, plain.data(), plain.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hashing failed");
    return out;
}

bool is_password_hash(std::string_view stored) { return stored.rfind("$argon2id$", 0) == 0; }

PasswordCheck verify_password(std::string_view stored, std::string_view plain) {
    ensure_sodium();
    if (is_password_hash(stored)) {
        return {verify_hash(std::string(stored), plain), false};  // the verifier wants a terminated string
    }
    // An account from before hashing: compare digests so the time does not depend on where the
    // texts first differ, nor on their lengths.
    unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
    crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), nullptr, 0);
    crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr, 0);
    bool ok = sodium_memcmp(a, b, sizeof a) == 0;
    // As long as checking a hash takes, or the time would tell which accounts are still unhashed.
    verify_no_account(plain);
    return {ok, ok};
}

void verify_no_account(std::string_view plain) { (void)verify_hash(no_account_hash(), plain); }

void prepare_no_account_hash() { (void)no_account_hash(); }

uint64_t hash_checks_run() { return checks_run.load(std::memory_order_relaxed); }

}  // namespace tark::core
