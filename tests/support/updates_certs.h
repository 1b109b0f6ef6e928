// Test certificates for the update and feedback peers, made with the
// openssl command: a CA that the client is told to trust (through
// SSL_CERT_FILE), a leaf it signed, and a leaf of a second CA that the
// client does not trust.
#pragma once

#include <string>

namespace testbed {

// Writes into `dir`: "ca.pem", "server.pem"/"server.key" (signed by the CA,
// subjectAltName `san`, e.g. "IP:10.77.0.2") and "untrusted.pem"/
// "untrusted.key" (same names, another CA). False with the openssl output
// in `why` on failure.
bool make_test_certificates(const std::string& dir, const std::string& san, std::string* why);

// The parts of the above, for peers that need other leaves: a CA `name`
// ("{name}.pem"/"{name}.key"), and a leaf `name` with subjectAltName `san`
// signed by the CA `signer`, valid for `days` (negative: already expired).
bool make_test_ca(const std::string& dir, const std::string& name, std::string* why);
bool make_test_leaf(const std::string& dir, const std::string& name, const std::string& san, const std::string& signer,
                    const std::string& days, std::string* why);

}  // namespace testbed
