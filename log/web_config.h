// The web configuration file of Prometheus exporters (`--web.config.file`), with the meaning the
// exporter toolkit gives it, so a site secures kelvo-log the way it secures node_exporter and
// checks the file with `promtool check web-config`:
//   tls_server_config:  cert_file, key_file, client_ca_file (relative to the file's folder),
//                       client_auth_type, min_version, max_version, prefer_server_cipher_suites
//   http_server_config: http2, headers
//   basic_auth_users:   user name to bcrypt hash
// A key it does not know is refused, as is anything the toolkit refuses; TLS 1.0 and 1.1 are
// never served, whatever min_version says.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct gnutls_certificate_credentials_st* gnutls_certificate_credentials_t;
typedef struct gnutls_priority_st* gnutls_priority_t;
typedef struct gnutls_session_int* gnutls_session_t;

namespace kelvo::log {

enum class ClientAuth { None, Request, RequireAny, VerifyIfGiven, RequireAndVerify };

// The server's certificate and key, the client CA and the versions, loaded into GnuTLS. Lives as
// long as the newest configuration or a connection that began under it.
class TlsContext {
public:
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    ~TlsContext();

    // Loads and checks every file; nothing with `error` naming the file and the reason.
    static std::shared_ptr<const TlsContext> Load(const std::string& certFile, const std::string& keyFile,
                                                  const std::string& clientCaFile, ClientAuth clientAuth,
                                                  int minVersion, int maxVersion, std::string& error);
    // Puts a new connection's handshake under this context.
    bool Apply(gnutls_session_t session) const;

    const std::string& CertificatePem() const { return certificatePem; }
    const std::string& KeyPem() const { return keyPem; }
    const std::string& Priorities() const { return priorities; }

private:
    TlsContext() = default;
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_priority_t priorityCache = nullptr;
    ClientAuth clientAuth = ClientAuth::None;
    std::string certificatePem, keyPem, priorities;
};

struct WebConfig {
    std::shared_ptr<const TlsContext> tls; // none: plain HTTP
    std::map<std::string, std::string> users; // name to bcrypt hash; none: no password asked
    std::map<std::string, std::string> headers; // added to every answer, over the defaults
    std::vector<std::string> filesNamed; // the certificate, key and CA files, watched for changes
    std::vector<std::string> warnings; // said at start
};

// Reads and checks the file and every file it names. Nothing, with `error` naming the file and
// the key or the reason, when anything is wrong.
std::optional<WebConfig> ReadWebConfig(const std::string& path, std::string& error);

// "$2a$", "$2b$" or "$2y$", a cost of 04 .. 31, and the 53 characters of salt and hash.
bool IsBcryptHash(const std::string& text);

// The file as it stands: read again whenever it or a file it names changes. A change that does
// not read keeps the configuration that did, and says so once on standard error.
class WebConfigFile {
public:
    // Reads the file first; nothing, with `error` set, when it does not read.
    static std::unique_ptr<WebConfigFile> Open(const std::string& path, std::string& error);

    std::shared_ptr<const WebConfig> Current();

private:
    struct Stamp {
        bool exists = false;
        timespec modified{}, changed{};
        ino_t inode = 0;
        off_t size = 0;
        bool operator==(const Stamp& other) const;
    };
    std::vector<Stamp> StampsNow(const WebConfig& config) const;

    std::string path;
    std::mutex lock;
    std::shared_ptr<const WebConfig> config;
    std::vector<Stamp> stamps; // of the file, then of each file it names
    std::string lastRefusal; // what was said about the change that did not read
};

} // namespace kelvo::log
