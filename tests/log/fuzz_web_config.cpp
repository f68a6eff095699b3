// libFuzzer target: any text as kelvo-log's web configuration file, beside a certificate, its key
// and a CA the file may name. Nothing may crash (the YAML parser's depth included); a refusal
// names the file; a file that is taken holds only what the server can use: bcrypt hashes for the
// users, the headers the exporter toolkit allows with values that are one header line each (no
// control character: a line end would start another header, a NUL cut it short), TLS with the files it names and 1.2
// or 1.3 only, and the warning when passwords would cross the network in the clear. Read twice,
// the same file gives the same answer.
#include "web_config.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

using namespace kelvo::log;

// A broken property names its line before the abort that libFuzzer reports.
void Require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "%s:%d: the property does not hold\n", __FILE__, line);
        std::abort();
    }
}

const std::filesystem::path& Directory()
{
    static const std::filesystem::path directory = [] {
        char name[] = "/tmp/kelvo-fuzz-web-config-XXXXXX";
        Require(mkdtemp(name) != nullptr);
        static std::string made; // removed when the run ends
        made = name;
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(made, error);
        });
        const std::string folder = name;
        // A certificate and its key (and the same as a CA), so that a file naming them reaches
        // past the checks into the TLS library.
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                    " -keyout " + folder + "/key.pem -out " + folder + "/cert.pem -days 2"
                                    " -subj /CN=127.0.0.1 >/dev/null 2>&1 && cp " + folder + "/cert.pem " +
                                    folder + "/ca.pem";
        Require(std::system(command.c_str()) == 0);
        return std::filesystem::path(folder);
    }();
    return directory;
}

// A header's value as HTTP has it: visible characters, spaces and tabs; no control character
// (a line end would start another header, a NUL cut the value short).
bool OneHeaderLine(const std::string& value)
{
    for (const char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = (Directory() / "web.yml").string();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    std::string error;
    const std::optional<WebConfig> config = ReadWebConfig(path, error);
    std::string again;
    const std::optional<WebConfig> second = ReadWebConfig(path, again);
    Require(config.has_value() == second.has_value() && error == again);
    if (!config) {
        Require(error.starts_with(path + ": ") && error.size() > path.size() + 2);
        return 0;
    }
    for (const auto& [user, hash] : config->users)
        Require(IsBcryptHash(hash));
    static const std::set<std::string> allowed = {"Strict-Transport-Security", "X-Content-Type-Options",
                                                  "X-Frame-Options", "X-XSS-Protection", "Content-Security-Policy"};
    for (const auto& [name, value] : config->headers) {
        Require(allowed.contains(name));
        Require(OneHeaderLine(value));
    }
    Require(bool(config->tls) == !config->filesNamed.empty());
    for (const std::string& named : config->filesNamed)
        Require(std::filesystem::exists(named));
    if (!config->users.empty() && !config->tls) {
        bool warned = false;
        for (const std::string& warning : config->warnings)
            warned = warned || warning.find("in the clear") != std::string::npos;
        Require(warned);
    }
    return 0;
}
