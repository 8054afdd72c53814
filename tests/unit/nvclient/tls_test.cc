// TLS: the peer's certificate is verified, and a local CA named through the
// options or the usual environment variables is trusted. The certificate is
// made on the fly for 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nvclient/client.h"

namespace {

// Talks HTTPS to a real server on the loopback address, using a certificate made for the run. The
// fixture creates the key and certificate, writes the certificate to a file that can serve as a CA
// bundle, and starts the server on a thread. Fetch() then sends one request with the given HTTP
// options, and the tests vary where those options find their trusted CAs. The environment
// variables belong to the whole process, so tests that change them must clean up before the next
// one. Deleters like this one let unique_ptr free the OpenSSL objects.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A self-signed certificate for IP 127.0.0.1, good for one day.
Cert MakeCert(EVP_PKEY* key) {
  Cert cert(X509_new());
  // The field counts from zero, so 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starts a minute in the past, so the certificate is already valid when the client checks it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("nvclient test"), -1, -1, 0);
  // Issuer and subject are the same, which is what makes it self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // The client connects by address, so the alternative name has to be an IP entry to match.
  // CA:TRUE lets the same certificate act as the CA that vouches for it.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // Adds a copy at the end, so the extension must still be freed here.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Has to come last, because the signature covers all the fields set above.
  X509_sign(cert.get(), key, EVP_sha256());
  return cert;
}

class TlsTest : public ::testing::Test {
 protected:
  // The CA file is written before the server starts, and the port is bound before the thread runs,
  // so both are ready when a test begins.
  void SetUp() override {
    key_.reset(EVP_EC_gen("P-256"));
    ASSERT_TRUE(key_);
    cert_ = MakeCert(key_.get());
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/nvclient-tls-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ca_file_ = dir_ + "/ca.pem";
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, cert_.get());
    std::fclose(f);

    server_ = std::make_unique<httplib::SSLServer>(cert_.get(), key_.get());
    server_->Get("/objects/sshkeys/k", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"sshkey":{"name":"over tls","object_uuid":"k"}})", "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Also runs when SetUp has failed halfway, hence the checks on the server and the thread. The
  // stop must precede the join, since the thread is blocked listening, and the file must go before
  // rmdir, which removes empty folders only.
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    std::remove(ca_file_.c_str());
    rmdir(dir_.c_str());
  }

  // Builds a new client for each call. The name is written after a failure too, so look at the
  // error first.
  nv::Error Fetch(nv::nvclient::HttpOptions options, std::string* name) {
    nv::nvclient::Config cfg;
    cfg.api_url = "https://127.0.0.1:" + std::to_string(port_);
    cfg.http_client = std::make_shared<nv::nvclient::HttpClient>(std::move(options));
    nv::nvclient::Sshkey key;
    nv::Error e = nv::nvclient::NewClient(cfg)->GetSshkey("k", &key);
    *name = key.Properties.Name;
    return e;
  }

  Key key_;
  Cert cert_;
  std::string dir_;
  std::string ca_file_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(TlsTest, UntrustedPeerIsRefused) {
  nv::nvclient::HttpOptions o;  // system CAs only
  std::string name;
  nv::Error e = Fetch(o, &name);
  ASSERT_FALSE(e.ok());
  // The handshake failed before any HTTP answer came, so this is not an error reported by the API.
  EXPECT_FALSE(e.IsRequestError());
  EXPECT_NE(e.message().find("certificate"), std::string::npos) << e.message();
}

TEST_F(TlsTest, LocalCaFromOptionsOrEnvironmentIsTrusted) {
  nv::nvclient::HttpOptions o;
  // The server's own certificate is the bundle, which works because it is self-signed.
  o.ca_file = ca_file_;
  std::string name;
  ASSERT_TRUE(Fetch(o, &name).ok());
  EXPECT_EQ(name, "over tls");

  // One variable at a time, so that each is shown to be enough by itself.
  for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    setenv(var, ca_file_.c_str(), 1);
    name.clear();
    nv::Error e = Fetch(nv::nvclient::HttpOptions::FromEnvironment(), &name);
    unsetenv(var);
    EXPECT_TRUE(e.ok()) << var << ": " << e.message();
    EXPECT_EQ(name, "over tls");
  }
}

// The trust-store variables unset for one test, and put back afterwards.
class CaVariablesUnset {
 public:
  // Copies a value before unsetting its variable, because the pointer from getenv may not stay
  // valid afterwards.
  CaVariablesUnset() {
    for (const char* var : kVars) {
      const char* v = std::getenv(var);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(var);
    }
  }
  // Puts back what was set before. A variable that was absent is not touched, so a test that sets
  // one has to unset it itself.
  ~CaVariablesUnset() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) setenv(kVars[i], saved_[i]->c_str(), 1);
    }
  }

 private:
  static constexpr const char* kVars[] = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"};
  // Runs parallel to kVars. An empty optional means not set, which differs from set to an empty
  // text.
  std::vector<std::optional<std::string>> saved_;
};

// The first usable candidate wins, so the order of the list matters.
TEST_F(TlsTest, FirstReadableFileSkipsMissingPathsAndFolders) {
  const std::string missing = dir_ + "/missing.pem";
  struct Case {
    std::vector<std::string> candidates;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{missing}, ""},
      {{dir_}, ""},  // a folder is not a bundle
      {{missing, dir_, ca_file_}, ca_file_},
      {{ca_file_, missing}, ca_file_},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nv::nvclient::HttpOptions::FirstReadableFile(c.candidates), c.want)
        << ::testing::PrintToString(c.candidates);
  }
}

TEST_F(TlsTest, SystemBundleIsFoundWhenNoVariableNamesOne) {
  CaVariablesUnset unset;
  // A bundle of our own among the candidates is found and used.
  nv::nvclient::HttpOptions o =
      nv::nvclient::HttpOptions::FromEnvironment({dir_ + "/missing.pem", ca_file_});
  EXPECT_EQ(o.ca_file, ca_file_);
  // Stays empty when a bundle was found.
  EXPECT_EQ(o.ca_missing, "");
  std::string name;
  ASSERT_TRUE(Fetch(o, &name).ok());
  EXPECT_EQ(name, "over tls");

  // This machine's own store is one of the usual paths.
  o = nv::nvclient::HttpOptions::FromEnvironment();
  EXPECT_NE(o.ca_file, "");
  // Without an argument the built-in list of usual paths is searched, so the machine running this
  // needs a bundle at one of them.
  EXPECT_EQ(o.ca_file, nv::nvclient::HttpOptions::FirstReadableFile(
                           nv::nvclient::HttpOptions::SystemCaBundles()));
  EXPECT_EQ(o.ca_missing, "");
}

TEST_F(TlsTest, VariablesWinOverTheSystemBundle) {
  CaVariablesUnset unset;
  setenv("SSL_CERT_DIR", dir_.c_str(), 1);
  // The candidate file exists and would be taken if the variable were not set.
  nv::nvclient::HttpOptions o = nv::nvclient::HttpOptions::FromEnvironment({ca_file_});
  EXPECT_EQ(o.ca_path, dir_);
  EXPECT_EQ(o.ca_file, "");  // the folder alone is the trust store asked for
  unsetenv("SSL_CERT_DIR");
}

TEST_F(TlsTest, NoTrustStoreFailsHttpsNamingThePathsTried) {
  CaVariablesUnset unset;
  // Neither file is ever created, so the search comes up empty.
  const std::vector<std::string> none = {dir_ + "/a.pem", dir_ + "/b.crt"};
  nv::nvclient::HttpOptions o = nv::nvclient::HttpOptions::FromEnvironment(none);
  EXPECT_EQ(o.ca_file, "");
  std::string name;
  nv::Error e = Fetch(o, &name);
  ASSERT_FALSE(e.ok());
  EXPECT_FALSE(e.IsRequestError());
  // The message has to help the user: it names the variable to set and lists both paths, joined by
  // a comma.
  for (const std::string& want : {std::string("no CA certificates found"),
                                  std::string("SSL_CERT_FILE"), none[0] + ", " + none[1]}) {
    EXPECT_NE(e.message().find(want), std::string::npos) << e.message();
  }

  // Plain http needs no trust store: the request is tried (and fails to
  // connect to a closed port) instead of being refused for want of CAs.
  nv::nvclient::HttpClient client(o);
  nv::nvclient::HttpResponse res;
  e = client.Send({.method = "GET", .url = "http://127.0.0.1:1/"}, &res);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message().find("no CA certificates"), std::string::npos) << e.message();
}

}  // namespace
