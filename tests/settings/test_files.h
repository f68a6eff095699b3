// Real files for the settings tests: a fresh directory per test, and a way to run a piece of a
// test as a user who cannot write where root could.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::test {

// A new directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);
bool Exists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& path);

// Runs body in a forked child and returns its exit status, -1 when it did not exit normally.
// Tests use it for what must not touch the test process: a lowered user, a resource limit.
int RunInChild(const std::function<int()>& body);

// Inside such a child: gives up root for the unprivileged user "nobody" (65534), because root
// writes into any directory and replaces any file, so failures of a plain user's save could not
// happen otherwise. Returns false when that did not work.
bool DropRoot();

// Exit statuses of a child body.
inline constexpr int kChildOk = 0;
inline constexpr int kChildFailed = 1;

} // namespace kelvo::test
