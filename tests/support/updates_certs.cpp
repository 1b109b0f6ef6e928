#include "support/updates_certs.h"

#include <vector>

#include "support/netns.h"

namespace testbed {

bool make_test_certificates(const std::string& dir, const std::string& san, std::string* why) {
  auto sh = [&](const std::vector<std::string>& argv) {
    std::string out;
    if (Bed::run(argv, &out) == 0) return true;
    if (why) *why = out;
    return false;
  };
  // EC P-256 keeps generation quick.
  auto ca = [&](const std::string& name) {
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
               "keyUsage=critical,keyCertSign,cRLSign"});
  };
  auto leaf = [&](const std::string& name, const std::string& signer) {
    const std::string ext = dir + "/" + name + ".ext";
    return sh({"sh", "-c", "printf 'subjectAltName=" + san + "\\n' > '" + ext + "'"}) &&
           sh({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr", "-subj", "/CN=" + name}) &&
           sh({"openssl", "x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/" + signer + ".pem",
               "-CAkey", dir + "/" + signer + ".key", "-CAcreateserial", "-out", dir + "/" + name + ".pem", "-days",
               "2", "-extfile", ext});
  };
  return ca("ca") && ca("rogue") && leaf("server", "ca") && leaf("untrusted", "rogue");
}

}  // namespace testbed
