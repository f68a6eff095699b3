// kelvo-log: watches the relays of one serial line without a desktop. It runs the program's own
// poll cycle over the same link library, writes a CSV row per relay and cycle, reports alarm
// episodes on standard error and serves the latest state to Prometheus and to a status page. One
// thread polls (poll_loop.cpp); the HTTP server's workers answer on their own; a watchdog thread
// (stop_watchdog.cpp) takes the stop signals and sees that the process ends in time even when a
// call into the line does not return.
#include "exit_codes.h"
#include "log_options.h"
#include "poll_loop.h"
#include "program_directory.h"
#include "say.h"
#include "settings_file.h"
#include "stop_watchdog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace kelvo::log;
    const ParsedCommandLine parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        Say(parsed.error);
        SayLines("Try 'kelvo-log --help'.\n");
        return kExitUsage;
    }
    if (parsed.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    if (!InstallStopWatchdog()) {
        Say(std::string("signals: ") + std::strerror(errno));
        return kExitFailure;
    }
    // Read only: Kelvo.dat belongs to the program, and this tool never writes it.
    const std::optional<std::string> programDirectory = kelvo::platform::ProgramDirectory();
    const std::string settingsDirectory = parsed.settingsDirectory
        ? *parsed.settingsDirectory
        : kelvo::SettingsDirectoryFor(programDirectory.value_or(""), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    kelvo::SettingsRecord record{};
    const bool settingsRead = kelvo::ReadSettings(record, settingsDirectory);
    LogOptions options = OptionsFromSettings(record);
    if (!settingsRead) {
        // Only news when the file's values are in use: the options may give the whole line.
        std::string defaults;
        for (const std::string& item : DefaultsInUse(parsed, options))
            defaults += (defaults.empty() ? "" : ", ") + item;
        const std::string directory = settingsDirectory.empty() ? std::string("(no settings directory)") : settingsDirectory;
        if (!defaults.empty())
            Say("no usable " + std::string(kelvo::kSettingsFileName) + " in " + directory
                + " (missing or damaged); the defaults in use: " + defaults);
    }
    ApplyOverrides(parsed, options);
    return RunPollLoop(options);
}
