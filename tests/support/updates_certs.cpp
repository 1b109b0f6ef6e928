/*
 * Makes throwaway keys and certificates by running openssl through Bed::run, one command after
 * another. Each CA must exist before its leaf, since signing reads the CA's .pem and .key from the
 * same folder. The steps are chained with &&, so the first failure ends the work and leaves that
 * command's output in `why`.
 */
#include "support/updates_certs.h"

#include <vector>

#include "support/netns.h"

namespace testbed {

namespace {

bool sh(const std::vector<std::string>& argv, std::string* why) {
  std::string out;
  if (Bed::run(argv, &out) == 0) return true;
  if (why) *why = out;
  return false;
}

}  // namespace

// EC P-256 keeps generation quick.
bool make_test_ca(const std::string& dir, const std::string& name, std::string* why) {
  // -x509 makes the certificate self-signed, and -nodes leaves the key without a passphrase, so no
  // step stops to ask for one.
  return sh({"openssl",
             "req",
             "-x509",
             "-newkey",
             "ec",
             "-pkeyopt",
             "ec_paramgen_curve:prime256v1",
             "-nodes",
             "-keyout",
             dir + "/" + name + ".key",
             "-out",
             dir + "/" + name + ".pem",
             "-days",
             "2",
             "-subj",
             "/CN=Survane test " + name,
             "-addext",
             "basicConstraints=critical,CA:TRUE",
             "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            why);
}

bool make_test_leaf(const std::string& dir, const std::string& name, const std::string& san, const std::string& signer,
                    const std::string& days, std::string* why) {
  // The subjectAltName goes through a file because it is given at signing, with -extfile, and not
  // in the request.
  const std::string ext = dir + "/" + name + ".ext";
  return sh({"sh", "-c", "printf 'subjectAltName=" + san + "\\n' > '" + ext + "'"}, why) &&
         sh({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr", "-subj", "/CN=" + name},
            why) &&
         sh({"openssl", "x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/" + signer + ".pem", "-CAkey",
             dir + "/" + signer + ".key", "-CAcreateserial", "-out", dir + "/" + name + ".pem", "-days", days,
             "-extfile", ext},
            why);
}

bool make_test_certificates(const std::string& dir, const std::string& san, std::string* why) {
  // Both leaves carry the same `san`, so a client that accepts one and refuses the other does so
  // over the signer, not the address.
  return make_test_ca(dir, "ca", why) && make_test_ca(dir, "rogue", why) &&
         make_test_leaf(dir, "server", san, "ca", "2", why) && make_test_leaf(dir, "untrusted", san, "rogue", "2", why);
}

}  // namespace testbed
