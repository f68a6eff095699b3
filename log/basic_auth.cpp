#include "basic_auth.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <memory>

namespace kelvo::log {

namespace {

std::string Bcrypt(const std::string& password, const std::string& setting)
{
    auto data = std::make_unique<crypt_data>();
    const char* hashed = crypt_r(password.c_str(), setting.c_str(), data.get());
    // libxcrypt answers a failure with a text starting with '*', never equal to a hash.
    return hashed != nullptr ? std::string(hashed) : std::string("*");
}

// A keyed digest, the key drawn once a run: what is remembered of a password is worth nothing
// outside this process, not even to a table of common passwords' hashes.
std::string Digest(const std::string& text)
{
    static const std::string key = [] {
        std::string drawn(32, '\0');
        if (gnutls_rnd(GNUTLS_RND_KEY, drawn.data(), drawn.size()) < 0)
            drawn.clear();
        return drawn;
    }();
    unsigned char digest[32];
    if (key.empty() || gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.data(), key.size(), text.data(), text.size(), digest) < 0)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

int CostOf(const std::string& hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }

} // namespace

bool SameInConstantTime(const std::string& a, const std::string& b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t length = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

const std::string& PasswordCheck::DecoyFor(const std::map<std::string, std::string>& users)
{
    // Without users no password is ever asked; the cost then only has to be a valid one.
    int cost = users.empty() ? 10 : 4;
    for (const auto& entry : users)
        cost = std::max(cost, CostOf(entry.second));
    std::string& decoy = decoys[cost];
    if (decoy.empty()) {
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting) != nullptr)
            decoy = Bcrypt("", setting);
    }
    return decoy;
}

void PasswordCheck::Prepare(const std::map<std::string, std::string>& users)
{
    const std::lock_guard<std::mutex> guard(lock);
    DecoyFor(users);
}

bool PasswordCheck::Verify(const std::map<std::string, std::string>& users, const std::string& user,
                           const std::string& password)
{
    const auto found = users.find(user);
    const std::string digest = Digest(password);
    std::string hash;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (found != users.end()) {
            const auto remembered = passed.find(user);
            if (remembered != passed.end() && remembered->second.hash == found->second && !digest.empty()
                && SameInConstantTime(remembered->second.digest, digest))
                return true;
            hash = found->second;
        } else {
            hash = DecoyFor(users);
        }
    }
    // Outside the lock: a bcrypt takes tens of milliseconds, and other requests go on meanwhile.
    const bool same = SameInConstantTime(Bcrypt(password, hash), hash);
    if (found == users.end() || !same)
        return false;
    const std::lock_guard<std::mutex> guard(lock);
    passed[user] = {hash, digest};
    return true;
}

} // namespace kelvo::log
