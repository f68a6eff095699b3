// What a password costs kelvo-log: a wrong one, a user the file does not name (which must cost the
// same, so the time of an answer tells no one which names exist), and the right one the first
// time and then remembered, as Prometheus sends it with every scrape. Hashes as htpasswd -nBC 10
// makes them. Times are the checking thread's processor time.
//
//   bench_basic_auth [tries per case, default 10]
#include "basic_auth.h"

#include <crypt.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace kelvo::log;
    const int tries = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    if (crypt_gensalt_rn("$2y$", 10, nullptr, 0, setting, sizeof setting) == nullptr) {
        std::fputs("no bcrypt salt\n", stderr);
        return 1;
    }
    const std::map<std::string, std::string> users = {{"prometheus", crypt_r("scrape secret", setting, &data)}};

    // Wrong and unknown taken in turns on one checker, as a server meets them, so that the load of
    // a shared machine falls on both alike; the first try of each (the decoy hash is made then) is
    // not counted.
    PasswordCheck check;
    check.Verify(users, "mallory", "guess");
    std::vector<double> wrong, unknown, first, again;
    // The processor time of the checking thread: what a check costs, whatever else the machine runs.
    const auto cpuMs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    const auto time = [&](std::vector<double>& into, PasswordCheck& by, const std::string& user,
                          const std::string& password) {
        const double start = cpuMs();
        const bool accepted = by.Verify(users, user, password);
        into.push_back(cpuMs() - start);
        return accepted;
    };
    bool refusedWrong = true, refusedUnknown = true, acceptedRight = true;
    for (int i = 0; i < tries; ++i) {
        refusedWrong = !time(wrong, check, "prometheus", "guess") && refusedWrong;
        refusedUnknown = !time(unknown, check, "mallory", "guess") && refusedUnknown;
        PasswordCheck fresh;
        acceptedRight = time(first, fresh, "prometheus", "scrape secret") && acceptedRight;
        acceptedRight = time(again, fresh, "prometheus", "scrape secret") && acceptedRight;
    }
    const auto report = [](const char* name, std::vector<double> ms, bool as) {
        std::sort(ms.begin(), ms.end());
        std::printf("%-36s median %8.3f ms, min %8.3f ms, max %8.3f ms (%s)\n", name, ms[ms.size() / 2], ms.front(),
                    ms.back(), as ? "as it should" : "NOT as it should");
        return ms[ms.size() / 2];
    };
    const double wrongMs = report("a wrong password", wrong, refusedWrong);
    const double unknownMs = report("a user the file does not name", unknown, refusedUnknown);
    report("the right password, the first time", first, acceptedRight);
    const double againMs = report("the right password, remembered", again, acceptedRight);
    const bool same = unknownMs > wrongMs * 0.8 && unknownMs < wrongMs * 1.25;
    std::printf("goal: an unknown user within 20 %% of a wrong password's time (median): %s\n", same ? "met" : "NOT met");
    std::printf("goal: a remembered password under 1 ms: %s\n", againMs < 1.0 ? "met" : "NOT met");
    return 0;
}
