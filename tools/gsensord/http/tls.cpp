// Certificates with GnuTLS.
#include "http/tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "http/auth.hpp"

namespace gsensord {
namespace {

// Reads a whole file into *out. The checks use fstat() on the descriptor already open, so they
// hold for the very file that is read, even if the path is replaced meanwhile. `secret` adds the
// permission check and is set for the private key alone.
bool readFile(const std::string &path, bool secret, std::string *out, std::string *error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = path + ": not a regular file";
        return false;
    }
    // The mask covers the read, write and execute bits of group and others: 0600 & 077 is 0 and
    // passes, 0640 & 077 is 040 and is refused.
    if (secret && (st.st_mode & 077) != 0) {
        close(fd);
        *error = path + ": group or others may read the private key; chmod 600 it";
        return false;
    }
    out->clear();
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        out->append(buffer, static_cast<size_t>(n));
    close(fd);
    return true;
}

// Creates a new file and refuses to replace one: with O_EXCL an existing path fails in open(), and
// that return comes before the unlink() below, so a file that was there already is left alone.
bool writeFile(const std::string &path, const std::string &text, mode_t mode, std::string *error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // The umask takes bits away from the mode given to open(); fchmod() sets it exactly. Under
    // umask 077 the certificate would otherwise get 0600 instead of 0644.
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    // write() may take fewer bytes than asked, so each round goes on from `done`.
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // close() stands first so that it runs even when `ok` is already false; an error it reports
    // also fails the write.
    ok = close(fd) == 0 && ok;
    // A half-written file must go, or the next start would find it and try to read it instead of
    // making a new pair.
    if (!ok) {
        *error = path + ": " + std::strerror(errno);
        unlink(path.c_str());
    }
    return ok;
}

// GnuTLS reports errors as negative codes. Chained with &&, the first failing call ends the chain
// and its text is what stays in *error.
bool check(int rc, const char *what, std::string *error) {
    if (rc >= 0)
        return true;
    *error = std::string("cannot make the certificate (") + what + "): " + gnutls_strerror(rc);
    return false;
}

// Builds the key and the self-signed certificate in memory and hands both back as PEM. `ok`
// carries the first failure past the later steps down to the one cleanup at the end, so an early
// return added in between would leak the handles.
bool makeCertificate(std::string *certificatePem, std::string *keyPem, std::string *error) {
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t crt = nullptr;
    bool ok = check(gnutls_x509_privkey_init(&key), "key", error) &&
              check(gnutls_x509_privkey_generate(
                        key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
                    "key", error) &&
              check(gnutls_x509_crt_init(&crt), "certificate", error);
    // The array is zero-filled after "localhost" and gethostname() is told one byte less, so a
    // name cut short still ends in a zero byte.
    char host[256] = "localhost";
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "localhost");
    const std::string serial = randomHex(16);
    std::vector<unsigned char> serialBytes;
    // Two hex digits make one byte: "a3" becomes 0xA3.
    for (size_t i = 0; i + 1 < serial.size(); i += 2)
        serialBytes.push_back(
            static_cast<unsigned char>(std::stoi(serial.substr(i, 2), nullptr, 16)));
    // The top bit of a DER integer's first byte is its sign: 0xA3 becomes 0x23.
    serialBytes[0] &= 0x7F;  // a positive number
    const time_t now = time(nullptr);
    // Ten years, but never past what a 32-bit time_t holds (armhf's, on older systems).
    const long long tenYears = static_cast<long long>(now) + 10LL * 365 * 24 * 3600;
    // The sum is made in 64 bits and clipped before the cast. With a 32-bit time_t and a clock at
    // 2000000000, 2315360000 is cut to 2147483647 instead of wrapping to a negative time.
    const time_t expiry = static_cast<time_t>(
        std::min<long long>(tenYears, static_cast<long long>(std::numeric_limits<time_t>::max())));
    unsigned char v4[4];
    unsigned char v6[16];
    inet_pton(AF_INET, "127.0.0.1", v4);
    inet_pton(AF_INET6, "::1", v6);
    const std::string cn = host;
    // Activation lies an hour back so that a client whose clock is a little slow accepts a new
    // certificate. Clients match the host against the alternative names, hence the host name
    // appears there as well as in the common name.
    ok = ok && check(gnutls_x509_crt_set_version(crt, 3), "version", error) &&
         check(gnutls_x509_crt_set_serial(crt, serialBytes.data(), serialBytes.size()), "serial",
               error) &&
         check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "validity", error) &&
         check(gnutls_x509_crt_set_expiration_time(crt, expiry), "validity", error) &&
         check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(),
                                             static_cast<unsigned>(cn.size())),
               "name", error) &&
         check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_ORGANIZATION_NAME, 0, "gsensord",
                                             8),
               "name", error) &&
         check(gnutls_x509_crt_set_key(crt, key), "key", error) &&
         check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, cn.data(),
                                                    static_cast<unsigned>(cn.size()),
                                                    GNUTLS_FSAN_APPEND),
               "names", error) &&
         check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, "localhost", 9,
                                                    GNUTLS_FSAN_APPEND),
               "names", error) &&
         check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, v4, sizeof v4,
                                                    GNUTLS_FSAN_APPEND),
               "names", error) &&
         check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, v6, sizeof v6,
                                                    GNUTLS_FSAN_APPEND),
               "names", error) &&
         check(gnutls_x509_crt_set_basic_constraints(crt, 0, -1), "constraints", error) &&
         check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage", error) &&
         check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose",
               error);
    // The key id is computed from the public key set above. Subject and authority ids are equal
    // because the certificate is its own issuer. Signing comes last, since the signature covers
    // every field set before it.
    if (ok) {
        unsigned char id[64];
        size_t idSize = sizeof id;
        ok = check(gnutls_x509_crt_get_key_id(crt, 0, id, &idSize), "key id", error) &&
             check(gnutls_x509_crt_set_subject_key_id(crt, id, idSize), "key id", error) &&
             check(gnutls_x509_crt_set_authority_key_id(crt, id, idSize), "key id", error) &&
             check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "signature", error);
    }
    gnutls_datum_t out{};
    if (ok && check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out), "export", error)) {
        certificatePem->assign(reinterpret_cast<const char *>(out.data), out.size);
        gnutls_free(out.data);
    } else {
        ok = false;
    }
    if (ok && check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out), "export", error)) {
        keyPem->assign(reinterpret_cast<const char *>(out.data), out.size);
        // Wiped before it is freed, so that the private key does not linger in the heap.
        explicit_bzero(out.data, out.size);
        gnutls_free(out.data);
    } else {
        ok = false;
    }
    if (crt != nullptr)
        gnutls_x509_crt_deinit(crt);
    if (key != nullptr)
        gnutls_x509_privkey_deinit(key);
    return ok;
}

}  // namespace

bool readCertificateFiles(const std::string &certificatePath, const std::string &keyPath,
                          std::string *certificatePem, std::string *keyPem, std::string *error) {
    return readFile(certificatePath, false, certificatePem, error) &&
           readFile(keyPath, true, keyPem, error);
}

bool loadOrMakeCertificate(const std::string &dir, std::string *certificatePem, std::string *keyPem,
                           bool *made, std::string *error) {
    const std::string crtPath = dir + "/server.crt";
    const std::string keyPath = dir + "/server.key";
    *made = false;
    // One file of the two is enough to take this branch: a lone key or certificate gives an error
    // about the missing one, and nothing is overwritten.
    if (access(crtPath.c_str(), F_OK) == 0 || access(keyPath.c_str(), F_OK) == 0)
        return readCertificateFiles(crtPath, keyPath, certificatePem, keyPem, error);
    if (!makeCertificate(certificatePem, keyPem, error))
        return false;
    if (!writeFile(keyPath, *keyPem, 0600, error))
        return false;
    if (!writeFile(crtPath, *certificatePem, 0644, error)) {
        // Without its certificate the key would send each later start into the reading branch
        // above, which would fail; removing it lets the next start make a fresh pair.
        unlink(keyPath.c_str());
        return false;
    }
    *made = true;
    return true;
}

}  // namespace gsensord
