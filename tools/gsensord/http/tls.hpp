// The server's certificate: given as files, or made once (a self-signed ECDSA
// P-256 certificate and its key) in the state directory at first start.
#pragma once

#include <string>

namespace gsensord {

// Reads a PEM certificate and key; the key file must not be readable by group
// or others.
bool readCertificateFiles(const std::string &certificatePath, const std::string &keyPath,
                          std::string *certificatePem, std::string *keyPem, std::string *error);

// `dir`/server.crt and `dir`/server.key (mode 0600): read when there, made
// (valid ten years, for this host's name, localhost, 127.0.0.1 and ::1) when
// not. *made tells which.
bool loadOrMakeCertificate(const std::string &dir, std::string *certificatePem, std::string *keyPem,
                           bool *made, std::string *error);

}  // namespace gsensord
