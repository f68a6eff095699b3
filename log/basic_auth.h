// The passwords of basic_auth_users: each checked against its bcrypt hash by libxcrypt, compared
// in constant time. A user the file does not name costs a bcrypt like a wrong password, so the
// time of an answer tells nobody which names exist; a pair that passed is remembered (as a digest,
// with the hash it passed against), so a scrape every second does not cost a bcrypt each time.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace kelvo::log {

class PasswordCheck {
public:
    // True when `user` is in `users` (name to bcrypt hash) and `password` is theirs.
    bool Verify(const std::map<std::string, std::string>& users, const std::string& user, const std::string& password);
    // Makes the hash unknown users are checked against now, so that not even the first of them
    // costs more than a wrong password.
    void Prepare(const std::map<std::string, std::string>& users);

private:
    struct Passed {
        std::string hash;
        std::string digest; // of the password, keyed by a secret of this run
    };
    // A hash of a password nobody has, at the cost of the file's dearest, to check unknown users against.
    const std::string& DecoyFor(const std::map<std::string, std::string>& users);

    std::mutex lock;
    std::map<std::string, Passed> passed; // by user: at most one pair each
    std::map<int, std::string> decoys;   // by cost
};

// Equal texts, in a time that depends on their lengths only.
bool SameInConstantTime(const std::string& a, const std::string& b);

} // namespace kelvo::log
