// kelvo-relay-sim run as a user runs it, its standard output and error read line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

extern char** environ;

namespace kelvo::sim::testing {

inline constexpr std::chrono::milliseconds kPatience{5000};

inline std::filesystem::path ToolPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kelvo-relay-sim";
}

// The tool running with its standard output and error on one pipe.
class ToolProcess {
public:
    explicit ToolProcess(std::vector<std::string> args, std::vector<std::string> environment = {})
    {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        const std::string tool = ToolPath().string();
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        for (char** variable = environ; *variable; ++variable) envp.push_back(*variable);
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        output_ = pipeFds[0];
    }
    ~ToolProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    bool Started() const { return pid_ > 0; }

    // Output up to the first line end, or all of it if the tool ends first.
    std::string ReadLine()
    {
        std::string line;
        const Clock::time_point end = Clock::now() + kPatience;
        while (Clock::now() < end) {
            pollfd fd{output_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char c = 0;
            if (read(output_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }
    // Everything the tool writes until it closes its output (ends), or what came in kPatience.
    std::string ReadAll()
    {
        std::string text;
        const Clock::time_point end = Clock::now() + kPatience;
        while (Clock::now() < end) {
            pollfd fd{output_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, std::size_t(n));
        }
        return text;
    }
    void Signal(int signal) { kill(pid_, signal); }
    // The exit code, or -1 if the tool did not end by itself in time.
    int Wait()
    {
        const Clock::time_point end = Clock::now() + kPatience;
        while (Clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

} // namespace kelvo::sim::testing
