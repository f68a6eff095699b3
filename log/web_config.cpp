#include "web_config.h"

#include "say.h"

#include <gnutls/gnutls.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace kelvo::log {

namespace {

// The headers the exporter toolkit lets a site set, with the values it allows (none listed: any).
const std::map<std::string, std::vector<std::string>>& AllowedHeaders()
{
    // An empty list accepts any value; otherwise the value must equal one entry exactly, case
    // included, since std::find compares whole strings.
    static const std::map<std::string, std::vector<std::string>> allowed = {
        {"Strict-Transport-Security", {}},
        {"X-Content-Type-Options", {"nosniff"}},
        {"X-Frame-Options", {"deny", "sameorigin"}},
        {"X-XSS-Protection", {}},
        {"Content-Security-Policy", {}},
    };
    return allowed;
}

// Go's names of the TLS versions, as the toolkit takes them.
const std::map<std::string, int>& TlsVersions()
{
    // Each number is ten plus the minor version, so subtracting 10 gives back "1.x": TLS12 becomes
    // 12, then "TLS 1.2" in VersionName and "+VERS-TLS1.2" in the gnutls priority string.
    static const std::map<std::string, int> versions = {{"TLS10", 10}, {"TLS11", 11}, {"TLS12", 12}, {"TLS13", 13}};
    return versions;
}

// The lowest version ever served: 1.0 and 1.1 are broken, whatever a file allows.
constexpr int kLowestServedVersion = 12;

const std::map<std::string, ClientAuth>& ClientAuthTypes()
{
    // The empty name maps to None, so a file with no client_auth_type asks for no client
    // certificate; ReadTls requires a client_ca_file only for VerifyClientCertIfGiven and
    // RequireAndVerifyClientCert.
    static const std::map<std::string, ClientAuth> types = {
        {"", ClientAuth::None},
        {"NoClientCert", ClientAuth::None},
        {"RequestClientCert", ClientAuth::Request},
        {"RequireAnyClientCert", ClientAuth::RequireAny},
        {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven},
        {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify},
    };
    return types;
}

// A refusal of the file: its reason, read as "<file>: <reason>".
struct Refused {
    std::string reason;
};

// Prefixes a refusal with the node's 1-based line when yaml-cpp marked it; a negative line gives
// no prefix.
std::string Where(const YAML::Node& node)
{
    const YAML::Mark mark = node.Mark();
    return mark.line >= 0 ? "line " + std::to_string(mark.line + 1) + ": " : std::string();
}

// The keys of a mapping, each once, each one of `known`.
void CheckKeys(const YAML::Node& map, const std::string& within, const std::set<std::string>& known)
{
    // Walking the entries catches a key written twice, which a lookup by name would not; an
    // unknown key is refused rather than skipped, so a misspelt setting cannot pass unnoticed.
    if (!map.IsMap())
        throw Refused{Where(map) + within + " must be a mapping"};
    std::set<std::string> seen;
    for (const auto& entry : map) {
        const std::string key = entry.first.as<std::string>();
        if (!seen.insert(key).second)
            throw Refused{Where(entry.first) + "key \"" + key + "\" appears twice in " + within};
        if (known.count(key) == 0)
            throw Refused{Where(entry.first) + "unknown key \"" + key + "\" in " + within};
    }
}

std::string Text(const YAML::Node& map, const std::string& key)
{
    const YAML::Node value = map[key];
    // Absent and null both read as empty, so "key:" with no value counts as unset.
    if (!value || value.IsNull())
        return {};
    if (!value.IsScalar())
        throw Refused{Where(value) + key + " must be a text"};
    return value.as<std::string>();
}

bool Flag(const YAML::Node& map, const std::string& key)
{
    const YAML::Node value = map[key];
    if (!value || value.IsNull())
        return false;
    bool flag = false;
    // Only what YAML::convert<bool> decodes is taken; any other scalar, sequence or mapping is
    // refused rather than read as false.
    if (!value.IsScalar() || !YAML::convert<bool>::decode(value, flag))
        throw Refused{Where(value) + key + " must be true or false"};
    return flag;
}

std::map<std::string, std::string> TextMap(const YAML::Node& map, const std::string& key)
{
    std::map<std::string, std::string> texts;
    const YAML::Node value = map[key];
    if (!value || value.IsNull())
        return texts;
    if (!value.IsMap())
        throw Refused{Where(value) + key + " must be a mapping"};
    for (const auto& entry : value) {
        const std::string name = entry.first.as<std::string>();
        if (!entry.second.IsScalar() && !entry.second.IsNull())
            throw Refused{Where(entry.second) + key + ": the value of \"" + name + "\" must be a text"};
        // emplace returns false for a name already present, which is how a doubled name is caught;
        // a null value is kept as an empty text.
        if (!texts.emplace(name, entry.second.IsNull() ? std::string() : entry.second.as<std::string>()).second)
            throw Refused{Where(entry.first) + "key \"" + name + "\" appears twice in " + key};
    }
    return texts;
}

// A relative path is the file's folder's, as the toolkit reads it.
std::string InFolderOf(const std::string& configPath, const std::string& path)
{
    // Absolute and empty paths stay as given, so an unset file stays empty; e.g. /etc/web.yml with
    // cert_file tls/c.pem gives /etc/tls/c.pem.
    if (path.empty() || path.front() == '/')
        return path;
    return (std::filesystem::path(configPath).parent_path() / path).lexically_normal().string();
}

std::string ReadWhole(const std::string& key, const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // The refusal names the key and the path of the file that could not be opened.
    if (!file)
        throw Refused{key + " " + path + ": " + std::strerror(errno)};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int Version(const YAML::Node& tls, const std::string& key, int fallback)
{
    const std::string name = Text(tls, key);
    if (name.empty())
        return fallback;
    // Only the four Go names are accepted: "TLS1.2" or "tls12" is refused.
    const auto version = TlsVersions().find(name);
    if (version == TlsVersions().end())
        throw Refused{key + ": unknown TLS version: " + name};
    return version->second;
}

std::string VersionName(int version) { return "TLS 1." + std::to_string(version - 10); }

void ReadTls(const YAML::Node& tls, const std::string& path, WebConfig& config)
{
    CheckKeys(tls, "tls_server_config",
              {"cert_file", "key_file", "client_auth_type", "client_ca_file", "cipher_suites", "curve_preferences",
               "min_version", "max_version", "prefer_server_cipher_suites"});
    // Refused rather than ignored, because the TLS library's default suites and curves would
    // silently replace whatever the file lists.
    for (const char* unsupported : {"cipher_suites", "curve_preferences"}) {
        if (tls[unsupported] && !tls[unsupported].IsNull())
            throw Refused{std::string(unsupported) + " is not supported by kelvo-log (it offers the TLS library's "
                          "default suites and curves)"};
    }
    // An unset min_version is TLS 1.2 and an unset max_version TLS 1.3.
    const int minVersion = Version(tls, "min_version", kLowestServedVersion);
    const int maxVersion = Version(tls, "max_version", 13);
    Flag(tls, "prefer_server_cipher_suites"); // checked; the TLS library always prefers its own order
    const std::string certFile = InFolderOf(path, Text(tls, "cert_file"));
    const std::string keyFile = InFolderOf(path, Text(tls, "key_file"));
    const std::string caFile = InFolderOf(path, Text(tls, "client_ca_file"));
    const std::string authName = Text(tls, "client_auth_type");
    // A tls_server_config holding only versions or flags leaves config.tls unset, so the server
    // stays on plain HTTP.
    if (certFile.empty() && keyFile.empty() && caFile.empty() && authName.empty())
        return; // versions alone: plain HTTP, as the toolkit has it
    if (certFile.empty())
        throw Refused{"tls_server_config: missing cert_file"};
    if (keyFile.empty())
        throw Refused{"tls_server_config: missing key_file"};
    const auto auth = ClientAuthTypes().find(authName);
    if (auth == ClientAuthTypes().end())
        throw Refused{"client_auth_type: invalid ClientAuth: " + authName};
    if (!caFile.empty() && auth->second == ClientAuth::None)
        throw Refused{"client_ca_file is set without a client_auth_type that asks for a client certificate"};
    if ((auth->second == ClientAuth::VerifyIfGiven || auth->second == ClientAuth::RequireAndVerify) && caFile.empty())
        throw Refused{"client_auth_type " + authName + " needs a client_ca_file to verify with"};
    // Checked before the min/max order: max_version TLS11 with no min_version gives min 12 above
    // max 11, and this message says why.
    if (maxVersion < kLowestServedVersion)
        throw Refused{"max_version " + VersionName(maxVersion) + " leaves nothing to serve: kelvo-log serves TLS 1.2 "
                      "and 1.3 only"};
    if (minVersion > maxVersion)
        throw Refused{"min_version is above max_version"};
    // Only a warning: the minimum actually passed to Load is max(minVersion, 12) below.
    if (minVersion < kLowestServedVersion)
        config.warnings.push_back("min_version " + VersionName(minVersion)
                                  + " is raised to TLS 1.2: TLS 1.0 and 1.1 are never served");
    std::string error;
    config.tls = TlsContext::Load(certFile, keyFile, caFile, auth->second, std::max(minVersion, kLowestServedVersion),
                                  maxVersion, error);
    if (!config.tls)
        throw Refused{error};
    // The files whose stamps WebConfigFile watches besides the config file itself, so replacing a
    // certificate or CA file triggers a reread.
    config.filesNamed = {certFile, keyFile};
    if (!caFile.empty())
        config.filesNamed.push_back(caFile);
}

WebConfig Read(const std::string& path)
{
    const std::string text = ReadWhole("web config file", path);
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& refused) {
        throw Refused{refused.what()};
    }
    WebConfig config;
    // An empty file, or one holding only null, gives the default WebConfig: no users, no headers
    // and no TLS.
    if (!root || root.IsNull())
        return config;
    CheckKeys(root, "the file", {"tls_server_config", "http_server_config", "basic_auth_users"});

    // TextMap has already refused a doubled user name before any hash is checked.
    for (const auto& [name, hash] : TextMap(root, "basic_auth_users")) {
        if (!IsBcryptHash(hash))
            throw Refused{"basic_auth_users: the hash of \"" + name
                          + "\" is not a bcrypt hash ($2y$, $2b$ or $2a$, as htpasswd -nBC 10 makes them)"};
        config.users.emplace(name, hash);
    }

    if (const YAML::Node http = root["http_server_config"]; http && !http.IsNull()) {
        CheckKeys(http, "http_server_config", {"http2", "headers"});
        // The flag is only validated; its value is not used.
        Flag(http, "http2"); // checked; HTTP/1.1 is what every scraper and browser speaks
        for (const auto& [name, value] : TextMap(http, "headers")) {
            const auto allowed = AllowedHeaders().find(name);
            if (allowed == AllowedHeaders().end())
                throw Refused{"http_server_config: HTTP header \"" + name + "\" can not be configured"};
            // One line of visible characters, spaces and tabs, as HTTP has a header's value: a
            // line end would be refused by the server when it answers (the header then silently
            // missing from every answer), a NUL would cut the value short.
            if (std::any_of(value.begin(), value.end(), [](char c) {
                    // e.g. "deny\r\n" holds 0x0D and is refused, while a tab inside a
                    // Content-Security-Policy value passes.
                    const unsigned char byte = static_cast<unsigned char>(c);
                    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
                }))
                throw Refused{"http_server_config: the value of " + name
                              + " holds a control character (a line end, a NUL): a header's value is one line"};
            const auto& values = allowed->second;
            // e.g. X-Frame-Options: DENY is refused, the allowed values being lowercase and the
            // comparison exact.
            if (!values.empty() && std::find(values.begin(), values.end(), value) == values.end())
                throw Refused{"http_server_config: invalid value \"" + value + "\" for " + name};
            config.headers.emplace(name, value);
        }
    }

    // TLS is read after users and headers, so the check below already sees whether config.tls was
    // set.
    if (const YAML::Node tls = root["tls_server_config"]; tls && !tls.IsNull())
        ReadTls(tls, path, config);
    if (!config.users.empty() && !config.tls)
        config.warnings.push_back("basic_auth_users without tls_server_config: passwords cross the network in the "
                                  "clear");
    return config;
}

} // namespace

bool IsBcryptHash(const std::string& text)
{
    static constexpr std::size_t kLength = 60;
    // The text[2] == '\0' test is needed because strchr also finds the terminator of "aby" and
    // would let a NUL pass as the variant.
    if (text.size() != kLength || text[0] != '$' || text[1] != '2' || std::strchr("aby", text[2]) == nullptr
        || text[2] == '\0' || text[3] != '$' || text[6] != '$')
        return false;
    if (!std::isdigit(static_cast<unsigned char>(text[4])) || !std::isdigit(static_cast<unsigned char>(text[5])))
        return false;
    // e.g. "$2y$10$..." gives cost 10; bcrypt's cost runs from 04 to 31.
    const int cost = (text[4] - '0') * 10 + (text[5] - '0');
    if (cost < 4 || cost > 31)
        return false;
    // The 53 characters after the third '$' are salt and hash in bcrypt's base64 alphabet:
    // letters, digits, '.' and '/'.
    for (std::size_t i = 7; i < kLength; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '/')
            return false;
    }
    return true;
}

std::optional<WebConfig> ReadWebConfig(const std::string& path, std::string& error)
{
    try {
        return Read(path);
    } catch (const Refused& refused) {
        // Refused reasons and yaml-cpp errors both end up as "<path>: <reason>", and the nullopt
        // tells the caller to read error.
        error = path + ": " + refused.reason;
    } catch (const YAML::Exception& refused) {
        error = path + ": " + refused.what();
    }
    return std::nullopt;
}

TlsContext::~TlsContext()
{
    // Both handles are checked because a failed Load drops a context whose gnutls objects may only
    // partly exist.
    if (priorityCache != nullptr)
        gnutls_priority_deinit(priorityCache);
    if (credentials != nullptr)
        gnutls_certificate_free_credentials(credentials);
}

std::shared_ptr<const TlsContext> TlsContext::Load(const std::string& certFile, const std::string& keyFile,
                                                   const std::string& clientCaFile, ClientAuth clientAuth,
                                                   int minVersion, int maxVersion, std::string& error)
{
    // Any early return drops this pointer, and the destructor frees whatever gnutls objects were
    // made up to then.
    std::shared_ptr<TlsContext> context(new TlsContext);
    try {
        // The PEM texts are kept in the context; the gnutls datums below point into these strings.
        context->certificatePem = ReadWhole("cert_file", certFile);
        context->keyPem = ReadWhole("key_file", keyFile);
    } catch (const Refused& refused) {
        error = refused.reason;
        return nullptr;
    }
    context->clientAuth = clientAuth;
    if (gnutls_certificate_allocate_credentials(&context->credentials) != GNUTLS_E_SUCCESS) {
        error = "no memory for the TLS credentials";
        return nullptr;
    }
    const gnutls_datum_t certificate{reinterpret_cast<unsigned char*>(context->certificatePem.data()),
                                     unsigned(context->certificatePem.size())};
    const gnutls_datum_t key{reinterpret_cast<unsigned char*>(context->keyPem.data()), unsigned(context->keyPem.size())};
    // Loads the certificate chain and key as PEM, with no password and no flags.
    if (const int status = gnutls_certificate_set_x509_key_mem2(context->credentials, &certificate, &key,
                                                                GNUTLS_X509_FMT_PEM, nullptr, 0);
        status < 0) {
        error = "cannot load the certificate " + certFile + " with the key " + keyFile + ": " + gnutls_strerror(status);
        return nullptr;
    }
    if (!clientCaFile.empty()) {
        std::string authorities;
        try {
            authorities = ReadWhole("client_ca_file", clientCaFile);
        } catch (const Refused& refused) {
            error = refused.reason;
            return nullptr;
        }
        const gnutls_datum_t ca{reinterpret_cast<unsigned char*>(authorities.data()), unsigned(authorities.size())};
        // gnutls returns the number of certificates added or a negative error; zero means the file
        // held none, and both refuse the configuration.
        const int count = gnutls_certificate_set_x509_trust_mem(context->credentials, &ca, GNUTLS_X509_FMT_PEM);
        if (count <= 0) {
            error = "client_ca_file " + clientCaFile + " holds no certificate"
                + (count < 0 ? std::string(": ") + gnutls_strerror(count) : std::string());
            return nullptr;
        }
    }
    // e.g. min 12 and max 13 give "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2": -VERS-ALL drops
    // every version NORMAL enables, so only the listed ones can be negotiated.
    context->priorities = "NORMAL:-VERS-ALL";
    for (int version = maxVersion; version >= minVersion; --version)
        context->priorities += ":+VERS-TLS1." + std::to_string(version - 10);
    if (const int status = gnutls_priority_init(&context->priorityCache, context->priorities.c_str(), nullptr);
        status < 0) {
        error = "the TLS versions cannot be set: " + std::string(gnutls_strerror(status));
        return nullptr;
    }
    return context;
}

bool TlsContext::Apply(gnutls_session_t session) const
{
    // Either failure makes the session unusable, so the caller gets false before any
    // client-certificate setting is made.
    if (gnutls_priority_set(session, priorityCache) < 0
        || gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials) < 0)
        return false;
    // Request and VerifyIfGiven only ask for a certificate; RequireAny and RequireAndVerify make
    // the handshake fail without one.
    switch (clientAuth) {
    case ClientAuth::None:
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_IGNORE);
        break;
    case ClientAuth::Request:
    case ClientAuth::VerifyIfGiven:
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUEST);
        break;
    case ClientAuth::RequireAny:
    case ClientAuth::RequireAndVerify:
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
        break;
    }
    // The handshake fails on a certificate the client CA did not sign.
    if (clientAuth == ClientAuth::VerifyIfGiven || clientAuth == ClientAuth::RequireAndVerify)
        gnutls_session_set_verify_cert(session, nullptr, 0);
    return true;
}

bool WebConfigFile::Stamp::operator==(const Stamp& other) const
{
    // Both timestamps to the nanosecond, the inode and the size are compared, so a file replaced
    // by rename counts as changed even when its times happen to match.
    return exists == other.exists && modified.tv_sec == other.modified.tv_sec
        && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
        && changed.tv_nsec == other.changed.tv_nsec && inode == other.inode && size == other.size;
}

std::vector<WebConfigFile::Stamp> WebConfigFile::StampsNow(const WebConfig& named) const
{
    std::vector<Stamp> now;
    const auto stampOf = [](const std::string& file) {
        Stamp stamp;
        struct stat status{};
        // A file that cannot be stat'ed keeps exists false, so its vanishing or reappearing counts
        // as a change.
        if (::stat(file.c_str(), &status) == 0) {
            stamp.exists = true;
            stamp.modified = status.st_mtim;
            stamp.changed = status.st_ctim;
            stamp.inode = status.st_ino;
            stamp.size = status.st_size;
        }
        return stamp;
    };
    // The config file's own stamp comes first, then one per named file in filesNamed order; the
    // vectors are compared element by element.
    now.push_back(stampOf(path));
    for (const std::string& file : named.filesNamed)
        now.push_back(stampOf(file));
    return now;
}

std::unique_ptr<WebConfigFile> WebConfigFile::Open(const std::string& path, std::string& error)
{
    std::unique_ptr<WebConfigFile> file(new WebConfigFile);
    file->path = path;
    const std::optional<WebConfig> config = ReadWebConfig(path, error);
    // A refusal at startup yields no WebConfigFile at all, with error already filled in by
    // ReadWebConfig.
    if (!config)
        return nullptr;
    file->config = std::make_shared<const WebConfig>(*config);
    file->stamps = file->StampsNow(*config);
    return file;
}

std::shared_ptr<const WebConfig> WebConfigFile::Current()
{
    const std::lock_guard<std::mutex> guard(lock);
    // Stamps are taken of the files the configuration in force names, so a renewed certificate
    // triggers a reread just as an edited config file does.
    std::vector<Stamp> now = StampsNow(*config);
    if (now == stamps)
        return config;
    std::string error;
    std::optional<WebConfig> fresh = ReadWebConfig(path, error);
    // A reread that would add or drop TLS is treated like a refused file: the old configuration
    // stays and the reason is reported.
    if (fresh && bool(fresh->tls) != bool(config->tls)) {
        fresh.reset();
        error = path + ": TLS is switched on or off only by a restart";
    }
    if (!fresh) {
        // Each refusal once; the stamps stay, so the next change is read again.
        if (error != lastRefusal)
            Say(error + "; the last good web configuration stays in force");
        // Taking the new stamps on a refusal keeps an unchanged bad file from being reread on
        // every call; only its next change is read again.
        lastRefusal = error;
        stamps = std::move(now);
        return config;
    }
    if (!lastRefusal.empty())
        Say(path + " reads again and is in force");
    lastRefusal.clear();
    config = std::make_shared<const WebConfig>(std::move(*fresh));
    // Stamps come from the fresh configuration's file list, so a new cert_file path is the one
    // watched from now on; a change made between the read and these stats goes unseen until the
    // file changes again.
    stamps = StampsNow(*config);
    return config;
}

} // namespace kelvo::log
